// The written form of an integer checksum (CRC-32, CRC-64, XXH64): its bytes, most significant
// first.
#pragma once

#include <cstdint>
#include <vector>

namespace filedigest::hashing {

// Appends the low width bytes of value, most significant first.
inline void append_big_endian(std::vector<std::uint8_t>& digest, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        digest.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

}  // namespace filedigest::hashing
