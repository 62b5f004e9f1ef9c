// The Keccak sponge behind SHA3-256: the permutation keccak_f1600 and the absorb and finish steps
// over a caller-owned state. Nothing here allocates or fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace filedigest::digests {

using KeccakLanes = std::array<std::uint64_t, 25>;

struct Sha3State {
    // Lane i is A[x, y] with i = x + 5y; its bytes are state bytes 8i..8i+7, least significant
    // first.
    KeccakLanes lanes{};
    std::int32_t position = 0;  // next byte of the block to absorb into; always below rate
    std::int32_t rate = 0;      // block size in bytes: 200 - 2 * digest_length
    std::int32_t digest_length = 0;
};

void sha3_state_init(Sha3State& state, std::int32_t digest_length);
void sha3_state_absorb(Sha3State& state, const unsigned char* data, std::size_t count);
// Writes digest_length bytes to out. The state is spent afterwards.
void sha3_state_finish(Sha3State& state, unsigned char* out);

// Keccak-f[1600]: 24 rounds in place, by the best implementation this CPU supports.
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

void keccak_f1600_reference(KeccakLanes& lanes);

}  // namespace filedigest::digests
