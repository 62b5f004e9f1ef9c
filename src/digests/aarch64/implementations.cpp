// What 64-bit Arm CPUs choose from, best first.
#include "digests/aarch64/kernels.h"
#include "digests/crc_internal.h"
#include "digests/keccak_internal.h"
#include "platform/arm64_cpu.h"

namespace filedigest::digests {
namespace {

// Each probe reads one flag from platform::arm64_features; best_supported calls them in list order
// and stops at the first that answers true.
bool cpu_has_crc32() {
    return platform::arm64_features().crc32;
}

bool cpu_has_pmull() {
    return platform::arm64_features().pmull;
}

bool cpu_has_sha3() {
    return platform::arm64_features().sha3;
}

// The CRC32-instruction kernel comes first, then the portable forms, which report support on every
// CPU.
constexpr CrcImplementation<std::uint32_t> crc32_choices[] = {
    {"armv8-crc32", cpu_has_crc32, crc32_update_armv8},
    crc32_slicing16,
    crc32_bytewise,
};

constexpr CrcImplementation<std::uint64_t> crc64_choices[] = {
    {"armv8-pmull", cpu_has_pmull, crc64_update_pmull},
    crc64_slicing16,
    crc64_bytewise,
};

// The absorb of the SHA-3 entry is the block loop built on this permutation, so absorption and
// keccak_f1600 run on the same kernel.
constexpr KeccakImplementation keccak_choices[] = {
    {"armv8-sha3", cpu_has_sha3, keccak_f1600_sha3, keccak_absorb_with<keccak_f1600_sha3>},
    keccak_unrolled,
    keccak_reference,
};

}  // namespace

// Each array converts to a span over its whole length; the arrays have static storage, so the
// spans stay valid.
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
