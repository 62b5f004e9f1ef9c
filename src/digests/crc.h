// The reflected table-driven CRCs: CRC-32/ISO-HDLC and CRC-64/XZ. The byte-at-a-time loops here are
// the reference forms, and slicing by 16 the portable fast one; the register is handed in and out
// so that a caller can keep it between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace filedigest::digests {

inline constexpr std::uint32_t crc32_reflected_polynomial = 0xEDB88320u;
inline constexpr std::uint64_t crc64_reflected_polynomial = 0xC96C5795D7870F42u;

extern const std::array<std::uint32_t, 256> crc32_table;
extern const std::array<std::uint64_t, 256> crc64_table;

std::uint32_t crc32_update_bytewise(std::uint32_t crc, const unsigned char* data,
                                    std::size_t count);
std::uint64_t crc64_update_bytewise(std::uint64_t crc, const unsigned char* data,
                                    std::size_t count);

// Sixteen bytes a step through sixteen tables; the byte-wise loop finishes what is left.
std::uint32_t crc32_update_slicing16(std::uint32_t crc, const unsigned char* data,
                                     std::size_t count);
std::uint64_t crc64_update_slicing16(std::uint64_t crc, const unsigned char* data,
                                     std::size_t count);

// Every implementation of one CRC on this architecture, best first; the last is the byte-wise
// reference, which every CPU supports. They all give the same register for the same input, however
// it is split.
template <typename Register>
struct CrcImplementation {
    const char* name;
    bool (*supported)();
    Register (*update)(Register crc, const unsigned char* data, std::size_t count);
};

std::span<const CrcImplementation<std::uint32_t>> crc32_implementations();
std::span<const CrcImplementation<std::uint64_t>> crc64_implementations();

// The best implementation this CPU supports, chosen on the first call.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t count);
std::uint64_t crc64_update(std::uint64_t crc, const unsigned char* data, std::size_t count);

}  // namespace filedigest::digests
