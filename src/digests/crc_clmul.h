// CRC-32 and CRC-64/XZ by carry-less-multiplication folding, for x86-64 CPUs that have it. Same
// contract as the byte-wise loops in crc.h, which these fall back to for short inputs and tails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filedigest::digests {

bool cpu_has_pclmul();
bool cpu_has_vpclmul256();

std::uint32_t crc32_update_pclmul(std::uint32_t crc, const unsigned char* data, std::size_t count);
std::uint32_t crc32_update_vpclmul256(std::uint32_t crc, const unsigned char* data,
                                      std::size_t count);
std::uint64_t crc64_update_pclmul(std::uint64_t crc, const unsigned char* data, std::size_t count);
std::uint64_t crc64_update_vpclmul256(std::uint64_t crc, const unsigned char* data,
                                      std::size_t count);

}  // namespace filedigest::digests
