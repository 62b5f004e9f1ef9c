#include <bit>
#include <cstring>

#include "digests/keccak_common.h"

namespace filedigest::digests {
namespace {

constexpr std::size_t rounds = 24;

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

constexpr auto rho_pi_walk = make_rho_pi_walk();

static_assert(rho_pi_walk.lane.front() == 10 && rho_pi_walk.lane.back() == 1);
static_assert(rho_pi_walk.rotation.back() == 44);

#define FILEDIGEST_ALWAYS_INLINE inline __attribute__((always_inline))

// One round with every lane in a local, rho and pi folded into where each lane is read from.
// out may not alias in.
FILEDIGEST_ALWAYS_INLINE void unrolled_round(const std::uint64_t (&a)[25], std::uint64_t (&e)[25],
                                             std::uint64_t round_constant) {
    const std::uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const std::uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const std::uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const std::uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const std::uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);

    // Output row y takes, for x = 0..4, the lane that pi moves to (x, y), rotated by its rho
    // offset.
    auto chi_row = [&e](std::size_t row, std::uint64_t b0, std::uint64_t b1, std::uint64_t b2,
                        std::uint64_t b3, std::uint64_t b4) __attribute__((always_inline)) {
        e[row + 0] = b0 ^ (~b1 & b2);
        e[row + 1] = b1 ^ (~b2 & b3);
        e[row + 2] = b2 ^ (~b3 & b4);
        e[row + 3] = b3 ^ (~b4 & b0);
        e[row + 4] = b4 ^ (~b0 & b1);
    };
    chi_row(0, a[0] ^ d0, std::rotl(a[6] ^ d1, 44), std::rotl(a[12] ^ d2, 43),
            std::rotl(a[18] ^ d3, 21), std::rotl(a[24] ^ d4, 14));
    chi_row(5, std::rotl(a[3] ^ d3, 28), std::rotl(a[9] ^ d4, 20), std::rotl(a[10] ^ d0, 3),
            std::rotl(a[16] ^ d1, 45), std::rotl(a[22] ^ d2, 61));
    chi_row(10, std::rotl(a[1] ^ d1, 1), std::rotl(a[7] ^ d2, 6), std::rotl(a[13] ^ d3, 25),
            std::rotl(a[19] ^ d4, 8), std::rotl(a[20] ^ d0, 18));
    chi_row(15, std::rotl(a[4] ^ d4, 27), std::rotl(a[5] ^ d0, 36), std::rotl(a[11] ^ d1, 10),
            std::rotl(a[17] ^ d2, 15), std::rotl(a[23] ^ d3, 56));
    chi_row(20, std::rotl(a[2] ^ d2, 62), std::rotl(a[8] ^ d3, 55), std::rotl(a[14] ^ d4, 39),
            std::rotl(a[15] ^ d0, 41), std::rotl(a[21] ^ d1, 2));
    e[0] ^= round_constant;
}

// Two rounds per step, ping-ponging between two sets of locals so that no lane is copied.
FILEDIGEST_ALWAYS_INLINE void unrolled_permutation(KeccakLanes& lanes) {
    std::uint64_t a[25];
    std::uint64_t e[25];
    for (std::size_t i = 0; i < 25; ++i) {
        a[i] = lanes[i];
    }
    for (std::size_t round = 0; round < rounds; round += 2) {
        unrolled_round(a, e, keccak_round_constants[round]);
        unrolled_round(e, a, keccak_round_constants[round + 1]);
    }
    for (std::size_t i = 0; i < 25; ++i) {
        lanes[i] = a[i];
    }
}

void keccak_f1600_unrolled(KeccakLanes& lanes) {
    unrolled_permutation(lanes);
}

#if defined(__x86_64__)
// BMI1's andn does chi's and-not in one instruction, BMI2's rorx rotates without touching flags.
__attribute__((target("bmi,bmi2"))) void keccak_f1600_bmi2(KeccakLanes& lanes) {
    unrolled_permutation(lanes);
}

bool cpu_has_bmi2() {
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

bool always_supported() {
    return true;
}

template <void (*permute)(KeccakLanes&)>
void absorb_with(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                 std::size_t rate) {
    keccak_absorb_blocks_with(permute, lanes, data, blocks, rate);
}

constexpr KeccakImplementation keccak_choices[] = {
#if defined(FILEDIGEST_KECCAK_AVX512)
    {"avx512", keccak_avx512_supported, keccak_f1600_avx512, keccak_absorb_avx512},
#endif
#if defined(__x86_64__)
    {"unrolled-bmi2", cpu_has_bmi2, keccak_f1600_bmi2, absorb_with<keccak_f1600_bmi2>},
#endif
    {"unrolled", always_supported, keccak_f1600_unrolled, absorb_with<keccak_f1600_unrolled>},
    {"reference", always_supported, keccak_f1600_reference, absorb_with<keccak_f1600_reference>},
};

const KeccakImplementation& best_supported() {
    for (const auto& choice : keccak_choices) {
        if (choice.supported()) {
            return choice;
        }
    }
    return keccak_choices[std::size(keccak_choices) - 1];
}

const KeccakImplementation& chosen() {
    static const KeccakImplementation& best = best_supported();
    return best;
}

}  // namespace

void keccak_f1600_reference(KeccakLanes& lanes) {
    for (const std::uint64_t round_constant : keccak_round_constants) {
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

void keccak_f1600(KeccakLanes& lanes) {
    chosen().permute(lanes);
}

void keccak_absorb_blocks(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                          std::size_t rate) {
    chosen().absorb(lanes, data, blocks, rate);
}

void keccak_absorb_blocks_with(void (*permute)(KeccakLanes&), KeccakLanes& lanes,
                               const unsigned char* data, std::size_t blocks, std::size_t rate) {
    static_assert(std::endian::native == std::endian::little,
                  "the state's byte view relies on little-endian lanes");
    auto* bytes = reinterpret_cast<unsigned char*>(lanes.data());
    const std::size_t whole_lanes = rate / sizeof(std::uint64_t);
    for (std::size_t block = 0; block < blocks; ++block, data += rate) {
        for (std::size_t lane = 0; lane < whole_lanes; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + lane * sizeof word, sizeof word);
            lanes[lane] ^= word;
        }
        for (std::size_t i = whole_lanes * sizeof(std::uint64_t); i < rate; ++i) {
            bytes[i] ^= data[i];
        }
        permute(lanes);
    }
}

std::span<const KeccakImplementation> keccak_implementations() {
    return keccak_choices;
}

}  // namespace filedigest::digests
