#include "digests/keccak_internal.h"
#include "digests/x86_64/kernels.h"

namespace filedigest::digests {

// BMI1's andn does chi's and-not in one instruction, BMI2's rorx rotates without touching flags.
__attribute__((target("bmi,bmi2"))) void keccak_f1600_bmi2(KeccakLanes& lanes) {
    keccak_unrolled_permutation<KeccakScalarLanes>(lanes);
}

bool cpu_has_bmi2() {
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace filedigest::digests
