// The x86-64 fast paths, each with the check of the CPU features it needs. Same contracts as the
// portable forms in crc.h and keccak.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digests/keccak.h"

namespace filedigest::digests {

// CRC-32 and CRC-64/XZ by carry-less-multiplication folding.
bool cpu_has_pclmul();
bool cpu_has_vpclmul256();
std::uint32_t crc32_update_pclmul(std::uint32_t crc, const unsigned char* data, std::size_t count);
std::uint32_t crc32_update_vpclmul256(std::uint32_t crc, const unsigned char* data,
                                      std::size_t count);
std::uint64_t crc64_update_pclmul(std::uint64_t crc, const unsigned char* data, std::size_t count);
std::uint64_t crc64_update_vpclmul256(std::uint64_t crc, const unsigned char* data,
                                      std::size_t count);

// The unrolled permutation with BMI1's and-not and BMI2's flag-free rotations.
bool cpu_has_bmi2();
void keccak_f1600_bmi2(KeccakLanes& lanes);

// The permutation in five AVX-512 registers, and block absorption that keeps it there.
bool cpu_has_avx512f();
void keccak_f1600_avx512(KeccakLanes& lanes);
void keccak_absorb_avx512(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                          std::size_t rate);

}  // namespace filedigest::digests
