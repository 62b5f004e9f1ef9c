// The 64-bit Arm fast paths. Same contracts as the portable forms in crc.h and keccak.h; each
// needs the instructions its comment names, which the implementation lists check before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digests/keccak.h"

namespace filedigest::digests {

// CRC-32 with the CRC32 instructions, three streams at once (CRC32).
std::uint32_t crc32_update_armv8(std::uint32_t crc, const unsigned char* data, std::size_t count);

// CRC-64/XZ by carry-less-multiplication folding (PMULL).
std::uint64_t crc64_update_pmull(std::uint64_t crc, const unsigned char* data, std::size_t count);

// The unrolled permutation with the SHA-3 extension's fused instructions (SHA3).
void keccak_f1600_sha3(KeccakLanes& lanes);

}  // namespace filedigest::digests
