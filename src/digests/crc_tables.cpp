#include "digests/crc.h"

namespace filedigest::digests {
namespace {

template <typename Register>
constexpr std::array<Register, 256> make_reflected_table(Register polynomial) {
    std::array<Register, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        Register value = index;
        for (int step = 0; step < 8; ++step) {
            value = (value & 1) != 0 ? (value >> 1) ^ polynomial : value >> 1;
        }
        table[index] = value;
    }
    return table;
}

template <typename Register>
Register reflected_update(const std::array<Register, 256>& table, Register crc,
                          const unsigned char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    }
    return crc;
}

}  // namespace

constinit const std::array<std::uint32_t, 256> crc32_table =
    make_reflected_table<std::uint32_t>(crc32_reflected_polynomial);
constinit const std::array<std::uint64_t, 256> crc64_table =
    make_reflected_table<std::uint64_t>(crc64_reflected_polynomial);

std::uint32_t crc32_update_bytewise(std::uint32_t crc, const unsigned char* data,
                                    std::size_t count) {
    return reflected_update(crc32_table, crc, data, count);
}

std::uint64_t crc64_update_bytewise(std::uint64_t crc, const unsigned char* data,
                                    std::size_t count) {
    return reflected_update(crc64_table, crc, data, count);
}

}  // namespace filedigest::digests
