/*
 * Sends each CRC update to the first implementation in its list that the CPU supports, chosen once
 * per CRC.
 */
#include "digests/crc.h"
#include "digests/dispatch.h"

namespace filedigest::digests {

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t count) {
    // The function-local static runs the probes once on the first call, even with several threads,
    // and keeps only the update pointer.
    static const auto chosen = best_supported(crc32_implementations()).update;
    return chosen(crc, data, count);
}

std::uint64_t crc64_update(std::uint64_t crc, const unsigned char* data, std::size_t count) {
    static const auto chosen = best_supported(crc64_implementations()).update;
    return chosen(crc, data, count);
}

}  // namespace filedigest::digests
