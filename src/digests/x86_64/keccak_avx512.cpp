// Keccak-f[1600] with the state in five AVX-512 registers.
//
// Each register holds five lanes that lie on one line of the 5x5 plane. pi maps lines to lines, so
// it never moves a lane to another register: it only renames where each lane sits, and the cost
// moves into slot permutations inside registers. The lines change direction every round and come
// back after six, so the six rounds are planned once, at compile time: which slots hold which
// lanes, and the permutations and rotation counts that follow from that.
//
// theta needs each column's parity. Where every register holds one lane of each column, the
// parities are the XOR of the five registers after a permutation that puts columns in the same
// slots; where each register is one column, they are a register's five slots folded together.
// chi needs the next two lanes of each row in the same slots of two other registers; before rho,
// each register's slots are reordered so that this holds, except in the round whose lines are rows,
// where chi rotates slots inside the register instead.

#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "digests/keccak_internal.h"
#include "digests/x86_64/kernels.h"

// GCC 12's own avx512fintrin.h initialises its "undefined" vectors from themselves, which
// -Wuninitialized and -Wmaybe-uninitialized report at every inlined use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace filedigest::digests {
namespace {

// --- The plan, computed at compile time. A lane's position is x + 5y.

constexpr int column_of(int position) {
    return position % 5;
}
constexpr int row_of(int position) {
    return position / 5;
}
constexpr int position_at(int x, int y) {
    return (x % 5 + 5) % 5 + 5 * ((y % 5 + 5) % 5);
}
constexpr int after_pi(int position) {
    return position_at(row_of(position), 2 * column_of(position) + 3 * row_of(position));
}
constexpr int before_pi(int position) {
    for (int source = 0; source < 25; ++source) {
        if (after_pi(source) == position) {
            return source;
        }
    }
    return -1;
}
// The lane next along the row after pi, which chi combines with this one; both before pi.
constexpr int chi_neighbour(int position_before_pi) {
    const int position = after_pi(position_before_pi);
    return before_pi(position_at(column_of(position) + 1, row_of(position)));
}

using Register = std::array<int, 5>;          // slot -> position
using Layout = std::array<Register, 5>;       // register -> its slots
using Vector = std::array<std::uint64_t, 8>;  // a permutation index or rotation counts

constexpr Vector unchanged = {0, 1, 2, 3, 4, 5, 6, 7};

constexpr Vector slots_turned(int by) {
    Vector turned = unchanged;
    for (std::size_t slot = 0; slot < 5; ++slot) {
        turned[slot] = static_cast<std::uint64_t>((static_cast<int>(slot) + by) % 5);
    }
    return turned;
}
constexpr std::array<Vector, 5> turns = {slots_turned(0), slots_turned(1), slots_turned(2),
                                         slots_turned(3), slots_turned(4)};

constexpr std::size_t slot_where(const Register& lanes, auto&& matches) {
    for (std::size_t slot = 0; slot < 5; ++slot) {
        if (matches(lanes[slot])) {
            return slot;
        }
    }
    return 5;
}
constexpr std::size_t slot_of(const Register& lanes, int position) {
    return slot_where(lanes, [position](int p) { return p == position; });
}
constexpr std::size_t slot_of_column(const Register& lanes, int column) {
    return slot_where(lanes, [column](int p) { return column_of(p) == column; });
}
constexpr std::size_t register_of(const Layout& layout, int position) {
    for (std::size_t index = 0; index < 5; ++index) {
        if (slot_of(layout[index], position) < 5) {
            return index;
        }
    }
    return 5;
}

enum class ThetaShape { one_lane_per_column, one_column_per_register };
enum class ChiShape { neighbours_in_other_registers, neighbours_in_the_same_register };

struct RoundPlan {
    ThetaShape theta{};
    // one lane per column: the parities are kept in register 0's column order; gather[r] brings
    // register r's lanes into that order.
    std::array<Vector, 5> gather{};
    std::array<bool, 5> gathers{};
    // one column per register
    std::array<std::size_t, 5> column_of_register{};
    std::array<std::size_t, 5> register_of_column{};

    std::array<Vector, 5> reorder{};  // slot order for chi, applied before rho
    std::array<bool, 5> reorders{};
    std::array<Vector, 5> parity_left{};   // one lane per column: where column x - 1's parity is
    std::array<Vector, 5> parity_right{};  // ... and column x + 1's
    std::array<Vector, 5> rho{};
    std::array<Vector, 5> rho_plus_one{};  // for column x + 1's parity, which theta rotates by 1

    ChiShape chi{};
    std::array<std::size_t, 5> next{};  // the register holding each lane's row neighbour
    std::array<std::size_t, 5> destination{};

    std::size_t iota_register = 0;
    std::size_t iota_slot = 0;
    Layout after{};
    bool valid = true;
};

constexpr Vector index_vector(auto&& slot_for) {
    Vector vector = unchanged;
    for (std::size_t slot = 0; slot < 5; ++slot) {
        vector[slot] = static_cast<std::uint64_t>(slot_for(slot));
    }
    return vector;
}

// chi's lanes one step along the rows must sit in the same slots of one other register. Register
// 0 keeps its order; each register after it in that chain takes the order that lines up.
constexpr bool line_up_for_chi(const Layout& before, Layout& chosen, RoundPlan& plan) {
    chosen[0] = before[0];
    std::size_t current = 0;
    for (int step = 0; step < 5; ++step) {
        Register neighbours{};
        for (std::size_t slot = 0; slot < 5; ++slot) {
            neighbours[slot] = chi_neighbour(chosen[current][slot]);
        }
        const std::size_t next = register_of(before, neighbours[0]);
        plan.next[current] = next;
        if (next == 0) {
            // the chain must visit all five registers and close on register 0's own order
            return step == 4 && neighbours == chosen[0];
        }
        chosen[next] = neighbours;
        current = next;
    }
    return false;
}

constexpr RoundPlan plan_round(const Layout& before) {
    RoundPlan plan;
    const bool columns = column_of(before[0][0]) == column_of(before[0][1]);
    plan.theta = columns ? ThetaShape::one_column_per_register : ThetaShape::one_lane_per_column;
    for (std::size_t r = 0; r < 5; ++r) {
        if (columns) {
            const auto column = static_cast<std::size_t>(column_of(before[r][0]));
            plan.column_of_register[r] = column;
            plan.register_of_column[column] = r;
        } else {
            plan.gather[r] = index_vector([&](std::size_t slot) {
                return slot_of_column(before[r], column_of(before[0][slot]));
            });
            plan.gathers[r] = plan.gather[r] != unchanged;
        }
    }

    Layout chosen{};
    const bool rows_after_pi = row_of(after_pi(before[0][0])) == row_of(after_pi(before[0][1]));
    if (rows_after_pi) {
        plan.chi = ChiShape::neighbours_in_the_same_register;
        for (std::size_t r = 0; r < 5; ++r) {
            const int row = row_of(after_pi(before[r][0]));
            for (std::size_t slot = 0; slot < 5; ++slot) {
                chosen[r][slot] = before_pi(position_at(static_cast<int>(slot), row));
            }
            // Row y goes back to register y, so that six rounds end where they began.
            plan.destination[r] = static_cast<std::size_t>(row);
        }
    } else {
        plan.chi = ChiShape::neighbours_in_other_registers;
        plan.valid = line_up_for_chi(before, chosen, plan);
        plan.destination = {0, 1, 2, 3, 4};
    }

    for (std::size_t r = 0; r < 5; ++r) {
        plan.reorder[r] =
            index_vector([&](std::size_t slot) { return slot_of(before[r], chosen[r][slot]); });
        plan.reorders[r] = plan.reorder[r] != unchanged;
        plan.parity_left[r] = index_vector([&](std::size_t slot) {
            return slot_of_column(before[0], (column_of(chosen[r][slot]) + 4) % 5);
        });
        plan.parity_right[r] = index_vector([&](std::size_t slot) {
            return slot_of_column(before[0], (column_of(chosen[r][slot]) + 1) % 5);
        });
        plan.rho[r] = index_vector([&](std::size_t slot) {
            return keccak_rho_offsets[static_cast<std::size_t>(chosen[r][slot])];
        });
        plan.rho_plus_one[r] = index_vector([&](std::size_t slot) {
            return (keccak_rho_offsets[static_cast<std::size_t>(chosen[r][slot])] + 1) % 64;
        });
        for (std::size_t slot = 0; slot < 5; ++slot) {
            plan.after[plan.destination[r]][slot] = after_pi(chosen[r][slot]);
        }
    }
    plan.iota_register = register_of(plan.after, 0);
    plan.iota_slot = slot_of(plan.after[plan.iota_register], 0);
    return plan;
}

constexpr Layout rows() {
    Layout layout{};
    for (std::size_t y = 0; y < 5; ++y) {
        for (std::size_t x = 0; x < 5; ++x) {
            layout[y][x] = position_at(static_cast<int>(x), static_cast<int>(y));
        }
    }
    return layout;
}

constexpr std::size_t rounds_in_plan = 6;

constexpr std::array<RoundPlan, rounds_in_plan> make_plan() {
    std::array<RoundPlan, rounds_in_plan> plan{};
    Layout layout = rows();
    for (auto& round : plan) {
        round = plan_round(layout);
        layout = round.after;
    }
    return plan;
}
constexpr auto plan = make_plan();

constexpr bool plan_is_sound() {
    for (const auto& round : plan) {
        if (!round.valid) {
            return false;
        }
    }
    return plan.back().after == rows();
}
static_assert(plan_is_sound(), "six planned rounds must line chi up and end on rows again");
static_assert(24 % rounds_in_plan == 0);

// --- The rounds.

#define FILEDIGEST_AVX512 __attribute__((target("avx512f")))
#define FILEDIGEST_AVX512_INLINE inline __attribute__((always_inline, target("avx512f")))

template <std::size_t... index, class Body>
FILEDIGEST_AVX512_INLINE void for_each_register(std::index_sequence<index...>, Body&& body) {
    (body(std::integral_constant<std::size_t, index>{}), ...);
}
#define FILEDIGEST_EACH_REGISTER(body)                                           \
    for_each_register(std::make_index_sequence<5>{}, [&](auto r) __attribute__(( \
                                                         always_inline, target("avx512f"))) body)

FILEDIGEST_AVX512_INLINE __m512i load(const Vector& vector) {
    return _mm512_loadu_si512(vector.data());
}
FILEDIGEST_AVX512_INLINE __m512i permute(const Vector& index, __m512i value) {
    return _mm512_permutexvar_epi64(load(index), value);
}
FILEDIGEST_AVX512_INLINE __m512i rotate(__m512i value, const Vector& counts) {
    return _mm512_rolv_epi64(value, load(counts));
}
FILEDIGEST_AVX512_INLINE __m512i xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}
// a ^ (~b & c)
FILEDIGEST_AVX512_INLINE __m512i chi(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0xD2);
}
// Every slot holds the XOR of the register's five lanes.
FILEDIGEST_AVX512_INLINE __m512i fold_slots(__m512i value) {
    return xor3(xor3(value, permute(turns[1], value), permute(turns[2], value)),
                permute(turns[3], value), permute(turns[4], value));
}

template <std::size_t round_in_plan>
FILEDIGEST_AVX512_INLINE void round(__m512i (&state)[5], std::uint64_t round_constant) {
    constexpr const RoundPlan& step = plan[round_in_plan];
    // rho distributes over theta's XOR, so the register's own lanes are reordered and rotated
    // while the column parities are still being computed.
    __m512i own[5];
    FILEDIGEST_EACH_REGISTER({
        __m512i value = state[r];
        if constexpr (step.reorders[r]) {
            value = permute(step.reorder[r], value);
        }
        own[r] = rotate(value, step.rho[r]);
    });

    __m512i lanes[5];
    if constexpr (step.theta == ThetaShape::one_lane_per_column) {
        __m512i gathered[5];
        FILEDIGEST_EACH_REGISTER(
            { gathered[r] = step.gathers[r] ? permute(step.gather[r], state[r]) : state[r]; });
        const __m512i parity =
            xor3(xor3(gathered[0], gathered[1], gathered[2]), gathered[3], gathered[4]);
        FILEDIGEST_EACH_REGISTER({
            lanes[r] = xor3(own[r], rotate(permute(step.parity_left[r], parity), step.rho[r]),
                            rotate(permute(step.parity_right[r], parity), step.rho_plus_one[r]));
        });
    } else {
        __m512i parity[5];
        FILEDIGEST_EACH_REGISTER({ parity[r] = fold_slots(state[step.register_of_column[r]]); });
        FILEDIGEST_EACH_REGISTER({
            constexpr std::size_t x = step.column_of_register[r];
            lanes[r] = xor3(own[r], rotate(parity[(x + 4) % 5], step.rho[r]),
                            rotate(parity[(x + 1) % 5], step.rho_plus_one[r]));
        });
    }

    if constexpr (step.chi == ChiShape::neighbours_in_other_registers) {
        FILEDIGEST_EACH_REGISTER({
            state[step.destination[r]] =
                chi(lanes[r], lanes[step.next[r]], lanes[step.next[step.next[r]]]);
        });
    } else {
        FILEDIGEST_EACH_REGISTER({
            state[step.destination[r]] =
                chi(lanes[r], permute(turns[1], lanes[r]), permute(turns[2], lanes[r]));
        });
    }
    __m512i& iota = state[step.iota_register];
    iota = _mm512_mask_xor_epi64(iota, static_cast<__mmask8>(1u << step.iota_slot), iota,
                                 _mm512_set1_epi64(static_cast<long long>(round_constant)));
}

FILEDIGEST_AVX512_INLINE void permutation(__m512i (&state)[5]) {
    for (std::size_t first = 0; first < keccak_round_constants.size(); first += rounds_in_plan) {
        round<0>(state, keccak_round_constants[first]);
        round<1>(state, keccak_round_constants[first + 1]);
        round<2>(state, keccak_round_constants[first + 2]);
        round<3>(state, keccak_round_constants[first + 3]);
        round<4>(state, keccak_round_constants[first + 4]);
        round<5>(state, keccak_round_constants[first + 5]);
    }
}

// Row y of the state is lanes 5y..5y+4: one register each, slots 5 to 7 left at zero.
constexpr __mmask8 row_mask = 0x1f;

FILEDIGEST_AVX512_INLINE void load_rows(const KeccakLanes& lanes, __m512i (&state)[5]) {
    for (std::size_t y = 0; y < 5; ++y) {
        state[y] = _mm512_maskz_loadu_epi64(row_mask, lanes.data() + 5 * y);
    }
}

FILEDIGEST_AVX512_INLINE void store_rows(const __m512i (&state)[5], KeccakLanes& lanes) {
    for (std::size_t y = 0; y < 5; ++y) {
        _mm512_mask_storeu_epi64(lanes.data() + 5 * y, row_mask, state[y]);
    }
}

// The mask of the lanes of row y that a block of `block_lanes` lanes covers.
constexpr __mmask8 block_mask(std::size_t y, std::size_t block_lanes) {
    const std::size_t first = 5 * y;
    if (block_lanes <= first) {
        return 0;
    }
    const std::size_t count = block_lanes - first < 5 ? block_lanes - first : 5;
    return static_cast<__mmask8>((1u << count) - 1);
}

}  // namespace

FILEDIGEST_AVX512 void keccak_f1600_avx512(KeccakLanes& lanes) {
    __m512i state[5];
    load_rows(lanes, state);
    permutation(state);
    store_rows(state, lanes);
}

// The state stays in registers from block to block; each block is XORed in a row at a time.
FILEDIGEST_AVX512 void keccak_absorb_avx512(KeccakLanes& lanes, const unsigned char* data,
                                            std::size_t blocks, std::size_t rate) {
    if (rate % 8 != 0) {
        keccak_absorb_blocks_with(keccak_f1600_avx512, lanes, data, blocks, rate);
        return;
    }
    const std::size_t block_lanes = rate / 8;
    __mmask8 masks[5];
    for (std::size_t y = 0; y < 5; ++y) {
        masks[y] = block_mask(y, block_lanes);
    }
    __m512i state[5];
    load_rows(lanes, state);
    for (std::size_t block = 0; block < blocks; ++block, data += rate) {
        for (std::size_t y = 0; y < 5; ++y) {
            state[y] =
                _mm512_xor_si512(state[y], _mm512_maskz_loadu_epi64(masks[y], data + 40 * y));
        }
        permutation(state);
    }
    store_rows(state, lanes);
}

bool cpu_has_avx512f() {
    return __builtin_cpu_supports("avx512f");
}

}  // namespace filedigest::digests
