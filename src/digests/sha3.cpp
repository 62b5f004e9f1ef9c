#include "digests/sha3.h"

#include <bit>
#include <cstring>

namespace filedigest::digests {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the state's byte view relies on little-endian lanes");

constexpr std::size_t rounds = 24;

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

constexpr std::array<std::uint64_t, rounds> make_round_constants() {
    std::array<std::uint64_t, rounds> constants{};
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t j = 0; j <= 6; ++j) {
            if (round_constant_bit(j + 7 * round)) {
                constants[round] |= std::uint64_t{1} << ((std::size_t{1} << j) - 1);
            }
        }
    }
    return constants;
}

// rho and pi walk the single 24-lane cycle of pi, starting from lane 1 = (1, 0); lane t's rotation
// is the rho offset of the lane whose value is being carried.
struct RhoPiWalk {
    std::array<std::size_t, rounds> lane{};
    std::array<int, rounds> rotation{};
};

constexpr RhoPiWalk make_rho_pi_walk() {
    RhoPiWalk walk;
    std::size_t x = 1;
    std::size_t y = 0;
    for (std::size_t t = 0; t < rounds; ++t) {
        const std::size_t next_x = y;
        const std::size_t next_y = (2 * x + 3 * y) % 5;
        x = next_x;
        y = next_y;
        walk.lane[t] = x + 5 * y;
        walk.rotation[t] = static_cast<int>(((t + 1) * (t + 2) / 2) % 64);
    }
    return walk;
}

constexpr auto round_constants = make_round_constants();
constexpr auto rho_pi_walk = make_rho_pi_walk();

static_assert(round_constants.front() == 0x0000000000000001u);
static_assert(round_constants.back() == 0x8000000080008008u);
static_assert(rho_pi_walk.lane.front() == 10 && rho_pi_walk.lane.back() == 1);
static_assert(rho_pi_walk.rotation.back() == 44);

unsigned char* state_bytes(Sha3State& state) {
    return reinterpret_cast<unsigned char*>(state.lanes.data());
}

}  // namespace

void keccak_f1600(KeccakLanes& lanes) {
    for (const std::uint64_t round_constant : round_constants) {
        std::uint64_t column[5];
        for (std::size_t x = 0; x < 5; ++x) {
            column[x] = lanes[x] ^ lanes[x + 5] ^ lanes[x + 10] ^ lanes[x + 15] ^ lanes[x + 20];
        }
        for (std::size_t x = 0; x < 5; ++x) {
            const std::uint64_t d = column[(x + 4) % 5] ^ std::rotl(column[(x + 1) % 5], 1);
            for (std::size_t y = 0; y < 25; y += 5) {
                lanes[x + y] ^= d;
            }
        }

        std::uint64_t carried = lanes[1];
        for (std::size_t t = 0; t < rounds; ++t) {
            const std::size_t j = rho_pi_walk.lane[t];
            const std::uint64_t set_aside = lanes[j];
            lanes[j] = std::rotl(carried, rho_pi_walk.rotation[t]);
            carried = set_aside;
        }

        for (std::size_t y = 0; y < 25; y += 5) {
            const std::uint64_t row[5] = {lanes[y], lanes[y + 1], lanes[y + 2], lanes[y + 3],
                                          lanes[y + 4]};
            for (std::size_t x = 0; x < 5; ++x) {
                lanes[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
            }
        }

        lanes[0] ^= round_constant;
    }
}

void sha3_state_init(Sha3State& state, std::int32_t digest_length) {
    state.lanes.fill(0);
    state.position = 0;
    state.rate = 200 - 2 * digest_length;
    state.digest_length = digest_length;
}

void sha3_state_absorb(Sha3State& state, const unsigned char* data, std::size_t count) {
    unsigned char* bytes = state_bytes(state);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[state.position] ^= data[i];
        if (++state.position >= state.rate) {
            keccak_f1600(state.lanes);
            state.position = 0;
        }
    }
}

void sha3_state_finish(Sha3State& state, unsigned char* out) {
    unsigned char* bytes = state_bytes(state);
    bytes[state.position] ^= 0x06;
    bytes[state.rate - 1] ^= 0x80;
    keccak_f1600(state.lanes);
    std::memcpy(out, bytes, static_cast<std::size_t>(state.digest_length));
}

}  // namespace filedigest::digests
