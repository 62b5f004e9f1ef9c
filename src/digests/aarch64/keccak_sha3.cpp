// Keccak-f[1600] with the Armv8.2 SHA-3 extension: each lane in the low half of a vector register,
// where EOR3 takes a column's parity two lanes at a time, RAX1 makes theta's D, XAR applies D and
// rho's rotation together, and BCAX is chi. The round is the shared unrolled one.
#include <arm_neon.h>

#include "digests/aarch64/kernels.h"
#include "digests/keccak_internal.h"

namespace filedigest::digests {
namespace {

#define FILEDIGEST_TARGET_SHA3 __attribute__((target("arch=armv8.2-a+sha3")))

struct Sha3Lanes {
    using Lane = uint64x2_t;
    static inline FILEDIGEST_TARGET_SHA3 Lane load(std::uint64_t value) {
        return vdupq_n_u64(value);
    }
    static inline FILEDIGEST_TARGET_SHA3 std::uint64_t store(Lane lane) {
        return vgetq_lane_u64(lane, 0);
    }
    static inline FILEDIGEST_TARGET_SHA3 Lane xor5(Lane a, Lane b, Lane c, Lane d, Lane e) {
        return veor3q_u64(veor3q_u64(a, b, c), d, e);
    }
    static inline FILEDIGEST_TARGET_SHA3 Lane xor_rotl1(Lane a, Lane b) { return vrax1q_u64(a, b); }
    // XAR rotates right.
    template <int rotation>
    static inline FILEDIGEST_TARGET_SHA3 Lane xor_rotl(Lane a, Lane d) {
        return vxarq_u64(a, d, (64 - rotation) % 64);
    }
    // BCAX is a ^ (b & ~c).
    static inline FILEDIGEST_TARGET_SHA3 Lane chi(Lane a, Lane b, Lane c) {
        return vbcaxq_u64(a, c, b);
    }
    static inline FILEDIGEST_TARGET_SHA3 Lane xor_constant(Lane a, std::uint64_t constant) {
        return veorq_u64(a, vdupq_n_u64(constant));
    }
};

}  // namespace

// The shared round carries no target of its own, so it cannot take these lane operations inlined
// by itself; flatten inlines it, and them into it, here, where the target allows them.
__attribute__((flatten)) FILEDIGEST_TARGET_SHA3 void keccak_f1600_sha3(KeccakLanes& lanes) {
    keccak_unrolled_permutation<Sha3Lanes>(lanes);
}

}  // namespace filedigest::digests
