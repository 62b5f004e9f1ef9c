// What the Keccak implementations share: the round constants and whole-block absorption around any
// one permutation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "digests/sha3.h"

namespace filedigest::digests {

namespace detail {

// The round constants come from the degree-8 LFSR that defines them, not from a typed-in list.
constexpr bool round_constant_bit(std::size_t t) {
    unsigned r = 1;
    for (std::size_t i = 0; i < t % 255; ++i) {
        r <<= 1;
        if ((r & 0x100) != 0) {
            r ^= 0x171;
        }
    }
    return (r & 1) != 0;
}

constexpr std::array<std::uint64_t, 24> make_round_constants() {
    std::array<std::uint64_t, 24> constants{};
    for (std::size_t round = 0; round < constants.size(); ++round) {
        for (std::size_t j = 0; j <= 6; ++j) {
            if (round_constant_bit(j + 7 * round)) {
                constants[round] |= std::uint64_t{1} << ((std::size_t{1} << j) - 1);
            }
        }
    }
    return constants;
}

}  // namespace detail

inline constexpr auto keccak_round_constants = detail::make_round_constants();

static_assert(keccak_round_constants.front() == 0x0000000000000001u);
static_assert(keccak_round_constants.back() == 0x8000000080008008u);

// XORs each block into the first `rate` bytes of the state and permutes it.
void keccak_absorb_blocks_with(void (*permute)(KeccakLanes&), KeccakLanes& lanes,
                               const unsigned char* data, std::size_t blocks, std::size_t rate);

// Not in the Windows build: mingw-w64's GCC does not realign the stack for 64-byte vectors it
// spills there.
#if defined(__x86_64__) && !defined(_WIN32)
#define FILEDIGEST_KECCAK_AVX512 1
void keccak_f1600_avx512(KeccakLanes& lanes);
void keccak_absorb_avx512(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                          std::size_t rate);
bool keccak_avx512_supported();
#endif

}  // namespace filedigest::digests
