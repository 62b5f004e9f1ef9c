// Keccak-f[1600], the permutation under every SHA-3 function, and whole-block absorption around it,
// each by the best implementation this CPU supports. Nothing here allocates or fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace filedigest::digests {

// Lane i is A[x, y] with i = x + 5y; its bytes are state bytes 8i..8i+7, least significant first.
using KeccakLanes = std::array<std::uint64_t, 25>;

// 24 rounds in place.
void keccak_f1600(KeccakLanes& lanes);

// For each of `blocks` blocks of `rate` bytes at data: XOR it into the first `rate` bytes of the
// state, then permute. By the same implementation as keccak_f1600.
void keccak_absorb_blocks(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                          std::size_t rate);

// Every implementation of the permutation, best first; the last is the plain reference form,
// which every CPU supports.
struct KeccakImplementation {
    const char* name;
    bool (*supported)();
    void (*permute)(KeccakLanes& lanes);
    void (*absorb)(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                   std::size_t rate);
};
std::span<const KeccakImplementation> keccak_implementations();

// The permutation as the standard writes it, step by step: what the others are checked against.
void keccak_f1600_reference(KeccakLanes& lanes);

}  // namespace filedigest::digests
