// What the Keccak implementations share: the round constants and rotation offsets, derived once
// from their definitions; whole-block absorption around any one permutation; the unrolled round,
// written once for any lane type; and the portable entries of the implementation lists.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "digests/dispatch.h"
#include "digests/keccak.h"

namespace filedigest::digests {

inline constexpr std::size_t keccak_rounds = 24;

// Lane (x, y), coordinates taken mod 5.
constexpr std::size_t keccak_position(std::size_t x, std::size_t y) {
    return x % 5 + 5 * (y % 5);
}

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

constexpr std::array<std::uint64_t, keccak_rounds> make_round_constants() {
    std::array<std::uint64_t, keccak_rounds> constants{};
    for (std::size_t round = 0; round < constants.size(); ++round) {
        for (std::size_t j = 0; j <= 6; ++j) {
            if (round_constant_bit(j + 7 * round)) {
                constants[round] |= std::uint64_t{1} << ((std::size_t{1} << j) - 1);
            }
        }
    }
    return constants;
}

// rho's rotation of every lane, from the walk that defines them: starting at (1, 0), step t
// rotates the lane at (x, y) by (t + 1)(t + 2) / 2 and moves on to (y, 2x + 3y). Lane (0, 0),
// which the walk never reaches, is not rotated.
constexpr std::array<int, 25> make_rho_offsets() {
    std::array<int, 25> offsets{};
    std::size_t x = 1;
    std::size_t y = 0;
    for (std::size_t t = 0; t < keccak_rounds; ++t) {
        offsets[keccak_position(x, y)] = static_cast<int>(((t + 1) * (t + 2) / 2) % 64);
        const std::size_t next_y = (2 * x + 3 * y) % 5;
        x = y;
        y = next_y;
    }
    return offsets;
}

}  // namespace detail

inline constexpr auto keccak_round_constants = detail::make_round_constants();
inline constexpr auto keccak_rho_offsets = detail::make_rho_offsets();

static_assert(keccak_round_constants.front() == 0x0000000000000001u);
static_assert(keccak_round_constants.back() == 0x8000000080008008u);
static_assert(keccak_rho_offsets[keccak_position(1, 1)] == 44);
static_assert(keccak_rho_offsets[keccak_position(4, 4)] == 14);

// pi moves lane (x, y) to (y, 2x + 3y), so lane (x, y) after pi is lane (x + 3y, x) before it.
constexpr std::size_t keccak_pi_source(std::size_t x, std::size_t y) {
    return keccak_position(x + 3 * y, x);
}

// XORs each block into the first `rate` bytes of the state and permutes it.
void keccak_absorb_blocks_with(void (*permute)(KeccakLanes&), KeccakLanes& lanes,
                               const unsigned char* data, std::size_t blocks, std::size_t rate);

template <void (*permute)(KeccakLanes&)>
void keccak_absorb_with(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                        std::size_t rate) {
    keccak_absorb_blocks_with(permute, lanes, data, blocks, rate);
}

// --- The unrolled permutation: every lane in a local, every index known at compile time.

#define FILEDIGEST_ALWAYS_INLINE inline __attribute__((always_inline))

template <std::size_t... index, typename Body>
FILEDIGEST_ALWAYS_INLINE void keccak_each_index(std::index_sequence<index...>, Body&& body) {
    (body(std::integral_constant<std::size_t, index>{}), ...);
}

// body(i) for i = 0..4, written out.
template <typename Body>
FILEDIGEST_ALWAYS_INLINE void keccak_five_times(Body&& body) {
    keccak_each_index(std::make_index_sequence<5>{}, body);
}

// The operations the unrolled round needs, on lanes held as 64-bit integers. Another lane type
// (a vector register whose instructions fuse some of these) provides the same members.
struct KeccakScalarLanes {
    using Lane = std::uint64_t;
    static FILEDIGEST_ALWAYS_INLINE Lane load(std::uint64_t value) { return value; }
    static FILEDIGEST_ALWAYS_INLINE std::uint64_t store(Lane lane) { return lane; }
    static FILEDIGEST_ALWAYS_INLINE Lane xor5(Lane a, Lane b, Lane c, Lane d, Lane e) {
        return a ^ b ^ c ^ d ^ e;
    }
    // theta's D[x] from the parities of columns x - 1 and x + 1
    static FILEDIGEST_ALWAYS_INLINE Lane xor_rotl1(Lane a, Lane b) { return a ^ std::rotl(b, 1); }
    // theta's D applied, then rho
    template <int rotation>
    static FILEDIGEST_ALWAYS_INLINE Lane xor_rotl(Lane a, Lane d) {
        return std::rotl(a ^ d, rotation);
    }
    static FILEDIGEST_ALWAYS_INLINE Lane chi(Lane a, Lane b, Lane c) { return a ^ (~b & c); }
    static FILEDIGEST_ALWAYS_INLINE Lane xor_constant(Lane a, std::uint64_t constant) {
        return a ^ constant;
    }
};

// One round, rho and pi folded into where each lane is read from. out may not alias in.
template <typename Ops, typename Lane>
FILEDIGEST_ALWAYS_INLINE void keccak_unrolled_round(const Lane (&in)[25], Lane (&out)[25],
                                                    std::uint64_t round_constant) {
    Lane parity[5];
    keccak_five_times([&](auto x) __attribute__((always_inline)) {
        parity[x] = Ops::xor5(in[x], in[x + 5], in[x + 10], in[x + 15], in[x + 20]);
    });
    Lane d[5];
    keccak_five_times([&](auto x) __attribute__((always_inline)) {
        d[x] = Ops::xor_rotl1(parity[(x + 4) % 5], parity[(x + 1) % 5]);
    });
    keccak_five_times([&](auto y) __attribute__((always_inline)) {
        // Row y after pi, each lane through theta and rho on the way.
        Lane row[5];
        keccak_five_times([&](auto x) __attribute__((always_inline)) {
            constexpr std::size_t source = keccak_pi_source(decltype(x)::value, decltype(y)::value);
            row[x] = Ops::template xor_rotl<keccak_rho_offsets[source]>(in[source], d[source % 5]);
        });
        keccak_five_times([&](auto x) __attribute__((always_inline)) {
            out[5 * y + x] = Ops::chi(row[x], row[(x + 1) % 5], row[(x + 2) % 5]);
        });
    });
    out[0] = Ops::xor_constant(out[0], round_constant);
}

// Two rounds per step, ping-ponging between two sets of locals so that no lane is copied.
template <typename Ops>
FILEDIGEST_ALWAYS_INLINE void keccak_unrolled_permutation(KeccakLanes& lanes) {
    using Lane = typename Ops::Lane;
    Lane a[25];
    Lane e[25];
    for (std::size_t i = 0; i < 25; ++i) {
        a[i] = Ops::load(lanes[i]);
    }
    for (std::size_t round = 0; round < keccak_rounds; round += 2) {
        keccak_unrolled_round<Ops>(a, e, keccak_round_constants[round]);
        keccak_unrolled_round<Ops>(e, a, keccak_round_constants[round + 1]);
    }
    for (std::size_t i = 0; i < 25; ++i) {
        lanes[i] = Ops::store(a[i]);
    }
}

// --- The portable implementations, at the end of every architecture's list.

void keccak_f1600_unrolled(KeccakLanes& lanes);

inline constexpr KeccakImplementation keccak_unrolled = {"unrolled", supported_everywhere,
                                                         keccak_f1600_unrolled,
                                                         keccak_absorb_with<keccak_f1600_unrolled>};
inline constexpr KeccakImplementation keccak_reference = {
    "reference", supported_everywhere, keccak_f1600_reference,
    keccak_absorb_with<keccak_f1600_reference>};

}  // namespace filedigest::digests
