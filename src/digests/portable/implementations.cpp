// What CPUs of an architecture without fast paths of its own choose from: the portable forms.
#include "digests/crc_internal.h"
#include "digests/keccak_internal.h"

namespace filedigest::digests {
namespace {

constexpr CrcImplementation<std::uint32_t> crc32_choices[] = {crc32_slicing16, crc32_bytewise};
constexpr CrcImplementation<std::uint64_t> crc64_choices[] = {crc64_slicing16, crc64_bytewise};
constexpr KeccakImplementation keccak_choices[] = {keccak_unrolled, keccak_reference};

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
