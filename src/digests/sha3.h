// The SHA-3 sponge over Keccak-f[1600]: absorb and finish steps over a caller-owned state. Nothing
// here allocates or fails.
#pragma once

#include <cstddef>

#include "digests/keccak.h"

namespace filedigest::digests {

struct Sha3State {
    KeccakLanes lanes{};
    std::size_t position = 0;  // next byte of the block to absorb into; always below rate
    std::size_t rate = 0;      // block size in bytes: 200 - 2 * digest_length
    std::size_t digest_length = 0;
};

void sha3_state_init(Sha3State& state, std::size_t digest_length);
void sha3_state_absorb(Sha3State& state, const unsigned char* data, std::size_t count);
// Writes digest_length bytes to out. The state is spent afterwards.
void sha3_state_finish(Sha3State& state, unsigned char* out);

}  // namespace filedigest::digests
