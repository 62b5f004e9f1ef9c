// CRC-32 with the ARMv8 CRC32 instructions, which implement exactly this polynomial on the raw
// register. One CRC32X takes eight bytes but waits for the one before it, so long inputs go in
// rounds of three streams side by side whose registers are joined at the end of each round.
//
// By instruction count this beats folding with PMULL: a CRC32X per eight bytes against two
// PMULLs and two EORs per sixteen, with the same loads; and it needs only the CRC32 extension,
// which some CPUs (Cortex-A72 without the cryptography extension) have alone.
#include <arm_acle.h>

#include <array>
#include <cstring>

#include "digests/aarch64/kernels.h"
#include "digests/crc.h"

namespace filedigest::digests {
namespace {

constexpr std::size_t stream_length = 1024;  // bytes per stream and round

// In the reflected register, bit 31 is the coefficient of x^0.
constexpr std::uint32_t x_to_the_0 = 0x80000000u;

constexpr std::uint32_t times_x(std::uint32_t value) {
    return (value & 1) != 0 ? (value >> 1) ^ crc32_reflected_polynomial : value >> 1;
}

// a * b mod P, both reflected.
constexpr std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = x_to_the_0; bit != 0; bit >>= 1, b = times_x(b)) {
        if ((a & bit) != 0) {
            product ^= b;
        }
    }
    return product;
}

constexpr std::uint32_t x_to_the(std::size_t exponent) {
    std::uint32_t value = x_to_the_0;
    for (std::size_t i = 0; i < exponent; ++i) {
        value = times_x(value);
    }
    return value;
}

// Moving a register past n zero bytes multiplies it by x^(8n) mod P, which is linear: table k
// holds the moved register of each value of its byte k.
using ShiftTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr ShiftTables make_shift_tables(std::size_t bytes) {
    const std::uint32_t multiplier = x_to_the(8 * bytes);
    ShiftTables tables{};
    for (std::size_t k = 0; k < tables.size(); ++k) {
        for (std::uint32_t value = 0; value < 256; ++value) {
            tables[k][value] = multiply_mod_p(value << (8 * k), multiplier);
        }
    }
    return tables;
}

constinit const ShiftTables past_one_stream = make_shift_tables(stream_length);

std::uint32_t shift_past_one_stream(std::uint32_t crc) {
    return past_one_stream[0][crc & 0xFF] ^ past_one_stream[1][(crc >> 8) & 0xFF] ^
           past_one_stream[2][(crc >> 16) & 0xFF] ^ past_one_stream[3][crc >> 24];
}

std::uint64_t load_64(const unsigned char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

#define FILEDIGEST_TARGET_CRC __attribute__((target("+crc")))

FILEDIGEST_TARGET_CRC std::uint32_t one_stream(std::uint32_t crc, const unsigned char* data,
                                               std::size_t count) {
    for (; count >= 8; data += 8, count -= 8) {
        crc = __crc32d(crc, load_64(data));
    }
    for (; count != 0; ++data, --count) {
        crc = __crc32b(crc, *data);
    }
    return crc;
}

}  // namespace

// The register of A B C is that of A moved past B and C, XOR that of B from zero moved past C, XOR
// that of C from zero.
FILEDIGEST_TARGET_CRC std::uint32_t crc32_update_armv8(std::uint32_t crc, const unsigned char* data,
                                                       std::size_t count) {
    for (; count >= 3 * stream_length; data += 3 * stream_length, count -= 3 * stream_length) {
        std::uint32_t second = 0;
        std::uint32_t third = 0;
        for (std::size_t i = 0; i < stream_length; i += 8) {
            crc = __crc32d(crc, load_64(data + i));
            second = __crc32d(second, load_64(data + stream_length + i));
            third = __crc32d(third, load_64(data + 2 * stream_length + i));
        }
        crc = shift_past_one_stream(shift_past_one_stream(crc) ^ second) ^ third;
    }
    return one_stream(crc, data, count);
}

}  // namespace filedigest::digests
