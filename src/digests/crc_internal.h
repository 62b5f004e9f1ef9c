// The portable CRC implementations, at the end of every architecture's lists.
#pragma once

#include <cstdint>

#include "digests/crc.h"
#include "digests/dispatch.h"

namespace filedigest::digests {

// Both portable entries answer true on every CPU, so whichever of them comes first in a list ends
// the search there.
inline constexpr CrcImplementation<std::uint32_t> crc32_slicing16 = {
    "slicing-by-16", supported_everywhere, crc32_update_slicing16};
inline constexpr CrcImplementation<std::uint64_t> crc64_slicing16 = {
    "slicing-by-16", supported_everywhere, crc64_update_slicing16};
// The byte-wise entries are the reference form at the end of the lists, which best_supported
// returns when nothing earlier answers true.
inline constexpr CrcImplementation<std::uint32_t> crc32_bytewise = {
    "bytewise", supported_everywhere, crc32_update_bytewise};
inline constexpr CrcImplementation<std::uint64_t> crc64_bytewise = {
    "bytewise", supported_everywhere, crc64_update_bytewise};

}  // namespace filedigest::digests
