// What x86-64 CPUs choose from, best first.
#include "digests/crc_internal.h"
#include "digests/keccak_internal.h"
#include "digests/x86_64/kernels.h"

namespace filedigest::digests {
namespace {

// Entries run best first. Each vector entry's check covers the features its kernel's target
// attribute asks for, and the 256-bit entry, whose check includes pclmul's, comes before the
// 128-bit one.
constexpr CrcImplementation<std::uint32_t> crc32_choices[] = {
    {"vpclmulqdq-256", cpu_has_vpclmul256, crc32_update_vpclmul256},
    {"pclmulqdq", cpu_has_pclmul, crc32_update_pclmul},
    crc32_slicing16,
    crc32_bytewise,
};

constexpr CrcImplementation<std::uint64_t> crc64_choices[] = {
    {"vpclmulqdq-256", cpu_has_vpclmul256, crc64_update_vpclmul256},
    {"pclmulqdq", cpu_has_pclmul, crc64_update_pclmul},
    crc64_slicing16,
    crc64_bytewise,
};

// Only the avx512 entry brings its own block absorption, which keeps the state in registers
// between blocks. The bmi2 entry absorbs through the shared loop around its own permutation.
constexpr KeccakImplementation keccak_choices[] = {
// The build leaves the AVX-512 permutation out where the compiler cannot keep its spills aligned.
#if defined(FILEDIGEST_KECCAK_AVX512)
    {"avx512", cpu_has_avx512f, keccak_f1600_avx512, keccak_absorb_avx512},
#endif
    {"unrolled-bmi2", cpu_has_bmi2, keccak_f1600_bmi2, keccak_absorb_with<keccak_f1600_bmi2>},
    keccak_unrolled,
    keccak_reference,
};

}  // namespace

std::span<const CrcImplementation<std::uint32_t>> crc32_implementations() {
    return crc32_choices;
}

std::span<const CrcImplementation<std::uint64_t>> crc64_implementations() {
    return crc64_choices;
}

std::span<const KeccakImplementation> keccak_implementations() {
    return keccak_choices;
}

}  // namespace filedigest::digests
