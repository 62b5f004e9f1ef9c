/*
 * Runs the SHA-3 sponge over Keccak-f[1600]. Init sets the rate from the digest length. Absorb
 * tops up a partial block byte by byte, passes whole blocks to keccak_absorb_blocks, then takes
 * the tail byte by byte. Finish pads the block and copies the digest from the first state bytes.
 * position carries a partial block from one absorb call to the next, so the order is init, any
 * number of absorbs, then one finish.
 */
#include "digests/sha3.h"

#include <bit>
#include <cstring>

namespace filedigest::digests {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the state's byte view relies on little-endian lanes");

unsigned char* state_bytes(Sha3State& state) {
    return reinterpret_cast<unsigned char*>(state.lanes.data());
}

// The byte-at-a-time form: every input byte XORed in at position, the block permuted when full.
std::size_t absorb_bytes(Sha3State& state, const unsigned char* data, std::size_t count) {
    unsigned char* bytes = state_bytes(state);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[state.position] ^= data[i];
        if (++state.position >= state.rate) {
            keccak_f1600(state.lanes);
            state.position = 0;
        }
    }
    return count;
}

}  // namespace

void sha3_state_init(Sha3State& state, std::size_t digest_length) {
    state.lanes.fill(0);
    state.position = 0;
    state.rate = 200 - 2 * digest_length;
    state.digest_length = digest_length;
}

void sha3_state_absorb(Sha3State& state, const unsigned char* data, std::size_t count) {
    // Only a partly filled block is topped up first. With rate 136, position 100 and count 300, it
    // takes 36 bytes and permutes, leaving one whole block and a 128-byte tail.
    if (state.position != 0) {
        const std::size_t to_boundary = state.rate - state.position;
        const std::size_t taken =
            absorb_bytes(state, data, count < to_boundary ? count : to_boundary);
        data += taken;
        count -= taken;
    }
    // At a block boundary, whole blocks go in a lane at a time.
    const std::size_t blocks = count / state.rate;
    keccak_absorb_blocks(state.lanes, data, blocks, state.rate);
    data += blocks * state.rate;
    count -= blocks * state.rate;
    absorb_bytes(state, data, count);
}

void sha3_state_finish(Sha3State& state, unsigned char* out) {
    unsigned char* bytes = state_bytes(state);
    // Padding puts 0x06 after the last byte and 0x80 in the block's last byte; when position is
    // rate - 1, both land in one byte.
    bytes[state.position] ^= 0x06;
    bytes[state.rate - 1] ^= 0x80;
    keccak_f1600(state.lanes);
    std::memcpy(out, bytes, state.digest_length);
}

}  // namespace filedigest::digests
