// Differential digests. Random data, cut at random points into update calls, must give:
//   - from every CRC-32 and CRC-64 implementation this CPU supports, the register of the byte-wise
//     reference (the last in each list) run over the whole data in one call, from any start value;
//   - from every Keccak-f[1600] implementation this CPU supports, the state of the reference form;
//   - from the SHA3-256 sink of the factory, OpenSSL's one-shot SHA3-256 of the data.
//
// Input layout (FuzzedDataProvider): the payload comes from the front; the start registers, a
// repeat count (so that short inputs still reach the folding loops of the vector CRCs, which begin
// at 256 bytes) and the cut points come from the back.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "digests/crc.h"
#include "digests/keccak_internal.h"
#include "digests/sha3.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"

namespace {

namespace digests = filedigest::digests;
namespace hashing = filedigest::hashing;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Lengths of consecutive update calls covering size bytes; zero-length calls included.
std::vector<std::size_t> cut_points(FuzzedDataProvider& provider, std::size_t size) {
    std::vector<std::size_t> lengths;
    std::size_t left = size;
    while (left != 0 && provider.remaining_bytes() != 0 && lengths.size() < 64) {
        const std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(0, left);
        lengths.push_back(length);
        left -= length;
    }
    lengths.push_back(left);
    return lengths;
}

template <typename Register, typename Implementations>
void check_crc(Implementations implementations, Register start,
               const std::vector<unsigned char>& data, const std::vector<std::size_t>& lengths) {
    const auto& reference = implementations.back();
    const Register expected = reference.update(start, data.data(), data.size());
    for (const auto& implementation : implementations) {
        if (!implementation.supported()) {
            continue;
        }
        Register crc = start;
        std::size_t offset = 0;
        for (const std::size_t length : lengths) {
            crc = implementation.update(crc, data.data() + offset, length);
            offset += length;
        }
        require(crc == expected);
    }
}

void check_keccak(const digests::KeccakLanes& start, unsigned repetitions) {
    digests::KeccakLanes expected = start;
    for (unsigned i = 0; i < repetitions; ++i) {
        digests::keccak_f1600_reference(expected);
    }
    for (const auto& implementation : digests::keccak_implementations()) {
        if (!implementation.supported()) {
            continue;
        }
        digests::KeccakLanes lanes = start;
        for (unsigned i = 0; i < repetitions; ++i) {
            implementation.permute(lanes);
        }
        require(lanes == expected);
    }
}

// Every implementation's whole-block absorption against the reference permutation, at SHA3-256's
// rate, over as many whole blocks as the data holds.
void check_keccak_absorb(const digests::KeccakLanes& start,
                         const std::vector<unsigned char>& data) {
    constexpr std::size_t rate = 136;
    const std::size_t blocks = data.size() / rate;
    digests::KeccakLanes expected = start;
    digests::keccak_absorb_blocks_with(digests::keccak_f1600_reference, expected, data.data(),
                                       blocks, rate);
    for (const auto& implementation : digests::keccak_implementations()) {
        if (!implementation.supported()) {
            continue;
        }
        digests::KeccakLanes lanes = start;
        implementation.absorb(lanes, data.data(), blocks, rate);
        require(lanes == expected);
    }
}

void check_sha3_sink(const std::vector<unsigned char>& data,
                     const std::vector<std::size_t>& lengths) {
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expected_length = 0;
    require(EVP_Digest(data.data(), data.size(), expected, &expected_length, EVP_sha3_256(),
                       nullptr) == 1);

    auto sink = hashing::create_hash_sink(hashing::HashAlgorithm::Sha3_256);
    require(sink.has_value());
    std::size_t offset = 0;
    for (const std::size_t length : lengths) {
        require((*sink)->update(std::span(data).subspan(offset, length)).has_value());
        offset += length;
    }
    const auto digest = (*sink)->finalize();
    require(digest.has_value() && digest->size() == expected_length &&
            std::memcmp(digest->data(), expected, expected_length) == 0);
}

template <typename Implementations>
void list_supported(const char* what, Implementations implementations) {
    std::fprintf(stderr, "%s:", what);
    for (const auto& implementation : implementations) {
        if (implementation.supported()) {
            std::fprintf(stderr, " %s", implementation.name);
        }
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

// Says which implementations this CPU lets the run compare, for the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    list_supported("compared CRC-32 implementations", digests::crc32_implementations());
    list_supported("compared CRC-64 implementations", digests::crc64_implementations());
    list_supported("compared Keccak implementations", digests::keccak_implementations());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    FuzzedDataProvider provider(input, size);
    const auto crc32_start = provider.ConsumeIntegral<std::uint32_t>();
    const auto crc64_start = provider.ConsumeIntegral<std::uint64_t>();
    const auto repeat = provider.ConsumeIntegralInRange<unsigned>(1, 64);
    const std::vector<unsigned char> unit = provider.ConsumeBytes<unsigned char>(
        provider.ConsumeIntegralInRange<std::size_t>(0, provider.remaining_bytes()));
    std::vector<unsigned char> data;
    data.reserve(unit.size() * repeat);
    for (unsigned i = 0; i < repeat; ++i) {
        data.insert(data.end(), unit.begin(), unit.end());
    }
    const std::vector<std::size_t> lengths = cut_points(provider, data.size());

    check_crc<std::uint32_t>(digests::crc32_implementations(), crc32_start, data, lengths);
    check_crc<std::uint64_t>(digests::crc64_implementations(), crc64_start, data, lengths);

    // The permutation from a state made of the first 200 bytes (zeros beyond the data).
    digests::KeccakLanes lanes{};
    if (!data.empty()) {
        std::memcpy(lanes.data(), data.data(), std::min(data.size(), sizeof lanes));
    }
    check_keccak(lanes, 1 + repeat % 3);
    check_keccak_absorb(lanes, data);

    check_sha3_sink(data, lengths);
    return 0;
}
