// CRC-64/XZ by carry-less-multiplication folding with PMULL, from the same multipliers as the
// x86-64 folding (scripts/gen-crc-fold-constants.py): four 16-byte accumulators folded forward 64
// bytes a round, then into one, which slicing by 16 reduces with the tail.
#include <arm_neon.h>

#include "digests/aarch64/kernels.h"
#include "digests/crc.h"
#include "digests/crc_fold_constants.h"

namespace filedigest::digests {
namespace {

// Below this the set-up of the vector registers costs more than the table loop.
constexpr std::size_t minimum_folding_length = 256;

// GCC 12 declares the 64-bit polynomial multiplies under +crypto (AES and SHA-2 as well); only
// PMULL is used here, which HWCAP_PMULL announces.
#define FILEDIGEST_TARGET_PMULL __attribute__((target("+crypto")))

FILEDIGEST_TARGET_PMULL uint64x2_t multipliers(const fold::FoldConstants& constants) {
    return vcombine_u64(vcreate_u64(constants.for_low), vcreate_u64(constants.for_high));
}

// The low quadwords multiplied together, XOR the high ones.
FILEDIGEST_TARGET_PMULL uint64x2_t fold_128(uint64x2_t chunk, uint64x2_t multiplier) {
    const poly64x2_t a = vreinterpretq_p64_u64(chunk);
    const poly64x2_t b = vreinterpretq_p64_u64(multiplier);
    const poly128_t low = vmull_p64(vgetq_lane_p64(a, 0), vgetq_lane_p64(b, 0));
    const poly128_t high = vmull_high_p64(a, b);
    return veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high));
}

FILEDIGEST_TARGET_PMULL uint64x2_t load_128(const unsigned char* data) {
    return vreinterpretq_u64_u8(vld1q_u8(data));
}

// Folds whatever whole 16-byte chunks remain into chunk, then reduces it with the table loop (a
// CRC from 0 over the chunk's bytes is the chunk's polynomial times x^64 mod P) and finishes the
// tail the same way.
FILEDIGEST_TARGET_PMULL std::uint64_t finish(uint64x2_t chunk, const unsigned char* data,
                                             std::size_t count) {
    const uint64x2_t by_128 = multipliers(fold::crc64_by_128);
    for (; count >= 16; data += 16, count -= 16) {
        chunk = veorq_u64(fold_128(chunk, by_128), load_128(data));
    }
    unsigned char bytes[16];
    vst1q_u8(bytes, vreinterpretq_u8_u64(chunk));
    return crc64_update_slicing16(crc64_update_slicing16(0, bytes, sizeof bytes), data, count);
}

}  // namespace

FILEDIGEST_TARGET_PMULL std::uint64_t crc64_update_pmull(std::uint64_t crc,
                                                         const unsigned char* data,
                                                         std::size_t count) {
    if (count < minimum_folding_length) {
        return crc64_update_slicing16(crc, data, count);
    }
    // The register joins the message: XORed into its first bytes, the CRC then starts from 0.
    uint64x2_t a0 = veorq_u64(load_128(data), vcombine_u64(vcreate_u64(crc), vcreate_u64(0)));
    uint64x2_t a1 = load_128(data + 16);
    uint64x2_t a2 = load_128(data + 32);
    uint64x2_t a3 = load_128(data + 48);
    data += 64;
    count -= 64;

    const uint64x2_t by_512 = multipliers(fold::crc64_by_512);
    for (; count >= 64; data += 64, count -= 64) {
        a0 = veorq_u64(fold_128(a0, by_512), load_128(data));
        a1 = veorq_u64(fold_128(a1, by_512), load_128(data + 16));
        a2 = veorq_u64(fold_128(a2, by_512), load_128(data + 32));
        a3 = veorq_u64(fold_128(a3, by_512), load_128(data + 48));
    }
    a3 = veorq_u64(a3, fold_128(a0, multipliers(fold::crc64_by_384)));
    a3 = veorq_u64(a3, fold_128(a1, multipliers(fold::crc64_by_256)));
    a3 = veorq_u64(a3, fold_128(a2, multipliers(fold::crc64_by_128)));
    return finish(a3, data, count);
}

}  // namespace filedigest::digests
