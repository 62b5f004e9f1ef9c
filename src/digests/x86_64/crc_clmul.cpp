// CRC-32 and CRC-64/XZ by carry-less-multiplication folding. Short inputs and tails go to the
// byte-wise loops.
#include <immintrin.h>

#include "digests/crc.h"
#include "digests/crc_fold_constants.h"
#include "digests/x86_64/kernels.h"

namespace filedigest::digests {
namespace {

using ByteLoop = std::uint64_t (*)(std::uint64_t crc, const unsigned char* data, std::size_t count);

// Holds the byte-wise loop and the fold multipliers for one CRC. Each by_N carries a 16-byte chunk
// forward over N bits of later data, as by_512 does across the 64 bytes of the four-register loop.
struct ReflectedCrc {
    ByteLoop byte_loop;
    fold::FoldConstants by_128;
    fold::FoldConstants by_256;
    fold::FoldConstants by_384;
    fold::FoldConstants by_512;
    fold::FoldConstants by_768;
    fold::FoldConstants by_1024;
};

// Adapts the 32-bit byte loop to the ByteLoop signature; the upper 32 bits of the register are
// dropped.
std::uint64_t crc32_byte_loop(std::uint64_t crc, const unsigned char* data, std::size_t count) {
    return crc32_update_bytewise(static_cast<std::uint32_t>(crc), data, count);
}

constexpr ReflectedCrc crc32_folding = {crc32_byte_loop,    fold::crc32_by_128, fold::crc32_by_256,
                                        fold::crc32_by_384, fold::crc32_by_512, fold::crc32_by_768,
                                        fold::crc32_by_1024};
constexpr ReflectedCrc crc64_folding = {
    crc64_update_bytewise, fold::crc64_by_128, fold::crc64_by_256, fold::crc64_by_384,
    fold::crc64_by_512,    fold::crc64_by_768, fold::crc64_by_1024};

// Below this the set-up of the vector registers costs more than the byte loop.
constexpr std::size_t minimum_folding_length = 256;

#define FILEDIGEST_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define FILEDIGEST_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

// for_low goes in the low 64 bits and for_high in the high 64 bits. This matches fold_128, which
// multiplies the low half by the low constant (0x00) and the high half by the high one (0x11).
FILEDIGEST_TARGET_PCLMUL __m128i multipliers(const fold::FoldConstants& constants) {
    return _mm_set_epi64x(static_cast<long long>(constants.for_high),
                          static_cast<long long>(constants.for_low));
}

FILEDIGEST_TARGET_PCLMUL __m128i fold_128(__m128i chunk, __m128i multiplier) {
    return _mm_xor_si128(_mm_clmulepi64_si128(chunk, multiplier, 0x00),
                         _mm_clmulepi64_si128(chunk, multiplier, 0x11));
}

FILEDIGEST_TARGET_PCLMUL __m128i load_128(const unsigned char* data) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// Folds whatever whole 16-byte chunks remain into chunk, then reduces it with the byte loop
// (a CRC from 0 over the chunk's bytes is the chunk's polynomial times x^width mod P) and
// finishes the tail the same way.
FILEDIGEST_TARGET_PCLMUL std::uint64_t finish(const ReflectedCrc& crc_kind, __m128i chunk,
                                              const unsigned char* data, std::size_t count) {
    const __m128i by_128 = multipliers(crc_kind.by_128);
    // The 64-byte loop leaves at most 48 bytes, so this runs up to three times; after the 256-bit
    // path it runs up to seven.
    while (count >= 16) {
        chunk = _mm_xor_si128(fold_128(chunk, by_128), load_128(data));
        data += 16;
        count -= 16;
    }
    unsigned char bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), chunk);
    return crc_kind.byte_loop(crc_kind.byte_loop(0, bytes, sizeof bytes), data, count);
}

FILEDIGEST_TARGET_PCLMUL std::uint64_t update_pclmul(const ReflectedCrc& crc_kind,
                                                     std::uint64_t crc, const unsigned char* data,
                                                     std::size_t count) {
    // The threshold also guarantees the 64 bytes read before the loop (128 in the 256-bit form).
    // Inputs shorter than 256 bytes never touch the vector registers.
    if (count < minimum_folding_length) {
        return crc_kind.byte_loop(crc, data, count);
    }
    // The register joins the message: XORed into its first bytes, the CRC then starts from 0.
    __m128i a0 = _mm_xor_si128(load_128(data), _mm_cvtsi64_si128(static_cast<long long>(crc)));
    __m128i a1 = load_128(data + 16);
    __m128i a2 = load_128(data + 32);
    __m128i a3 = load_128(data + 48);
    data += 64;
    count -= 64;

    const __m128i by_512 = multipliers(crc_kind.by_512);
    // Each pass folds every register 64 bytes forward and adds the next block. With count 300, 236
    // bytes remain after the first loads; three passes take 192, and finish gets 44: two more
    // 16-byte folds and a 12-byte tail.
    while (count >= 64) {
        a0 = _mm_xor_si128(fold_128(a0, by_512), load_128(data));
        a1 = _mm_xor_si128(fold_128(a1, by_512), load_128(data + 16));
        a2 = _mm_xor_si128(fold_128(a2, by_512), load_128(data + 32));
        a3 = _mm_xor_si128(fold_128(a3, by_512), load_128(data + 48));
        data += 64;
        count -= 64;
    }
    // a0, a1 and a2 lie 48, 32 and 16 bytes before a3. Folding them by 384, 256 and 128 bits lines
    // each one up with a3 before the XOR.
    a3 = _mm_xor_si128(a3, fold_128(a0, multipliers(crc_kind.by_384)));
    a3 = _mm_xor_si128(a3, fold_128(a1, multipliers(crc_kind.by_256)));
    a3 = _mm_xor_si128(a3, fold_128(a2, multipliers(crc_kind.by_128)));
    return finish(crc_kind, a3, data, count);
}

FILEDIGEST_TARGET_VPCLMUL __m256i multipliers_256(const fold::FoldConstants& constants) {
    return _mm256_broadcastsi128_si256(multipliers(constants));
}

FILEDIGEST_TARGET_VPCLMUL __m256i fold_256(__m256i chunks, __m256i multiplier) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(chunks, multiplier, 0x00),
                            _mm256_clmulepi64_epi128(chunks, multiplier, 0x11));
}

FILEDIGEST_TARGET_VPCLMUL __m256i load_256(const unsigned char* data) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}

// The same folding with two chunks per register: four registers cover 128 bytes a round.
FILEDIGEST_TARGET_VPCLMUL std::uint64_t update_vpclmul256(const ReflectedCrc& crc_kind,
                                                          std::uint64_t crc,
                                                          const unsigned char* data,
                                                          std::size_t count) {
    if (count < minimum_folding_length) {
        return crc_kind.byte_loop(crc, data, count);
    }
    // The CRC is XORed only into the first 8 bytes of the 32-byte block; the rest of the register
    // is zero-extended.
    __m256i a0 = _mm256_xor_si256(
        load_256(data), _mm256_zextsi128_si256(_mm_cvtsi64_si128(static_cast<long long>(crc))));
    __m256i a1 = load_256(data + 32);
    __m256i a2 = load_256(data + 64);
    __m256i a3 = load_256(data + 96);
    data += 128;
    count -= 128;

    const __m256i by_1024 = multipliers_256(crc_kind.by_1024);
    // Each pass moves every register 128 bytes forward, hence by_1024.
    while (count >= 128) {
        a0 = _mm256_xor_si256(fold_256(a0, by_1024), load_256(data));
        a1 = _mm256_xor_si256(fold_256(a1, by_1024), load_256(data + 32));
        a2 = _mm256_xor_si256(fold_256(a2, by_1024), load_256(data + 64));
        a3 = _mm256_xor_si256(fold_256(a3, by_1024), load_256(data + 96));
        data += 128;
        count -= 128;
    }
    // Each half of a0 lies 96 bytes before the matching half of a3, which is 768 bits; a1 and a2
    // follow with 512 and 256.
    a3 = _mm256_xor_si256(a3, fold_256(a0, multipliers_256(crc_kind.by_768)));
    a3 = _mm256_xor_si256(a3, fold_256(a1, multipliers_256(crc_kind.by_512)));
    a3 = _mm256_xor_si256(a3, fold_256(a2, multipliers_256(crc_kind.by_256)));
    // The low 16 bytes of a3 come before its high 16 bytes. The low half is therefore folded by
    // 128 bits into the high one, leaving a single chunk for finish.
    const __m128i last =
        _mm_xor_si128(fold_128(_mm256_castsi256_si128(a3), multipliers(crc_kind.by_128)),
                      _mm256_extracti128_si256(a3, 1));
    return finish(crc_kind, last, data, count);
}

}  // namespace

// Both features named in the pclmul target attribute must be present.
bool cpu_has_pclmul() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// The pclmul checks are included because the 256-bit kernel also calls the 128-bit helpers.
bool cpu_has_vpclmul256() {
    return cpu_has_pclmul() && __builtin_cpu_supports("vpclmulqdq") &&
           __builtin_cpu_supports("avx2");
}

// Both paths end in the 32-bit byte loop, so the 64-bit result fits in 32 bits and the cast loses
// nothing.
std::uint32_t crc32_update_pclmul(std::uint32_t crc, const unsigned char* data, std::size_t count) {
    return static_cast<std::uint32_t>(update_pclmul(crc32_folding, crc, data, count));
}

std::uint32_t crc32_update_vpclmul256(std::uint32_t crc, const unsigned char* data,
                                      std::size_t count) {
    return static_cast<std::uint32_t>(update_vpclmul256(crc32_folding, crc, data, count));
}

std::uint64_t crc64_update_pclmul(std::uint64_t crc, const unsigned char* data, std::size_t count) {
    return update_pclmul(crc64_folding, crc, data, count);
}

std::uint64_t crc64_update_vpclmul256(std::uint64_t crc, const unsigned char* data,
                                      std::size_t count) {
    return update_vpclmul256(crc64_folding, crc, data, count);
}

}  // namespace filedigest::digests
