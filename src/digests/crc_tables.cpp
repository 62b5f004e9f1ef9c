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

// Table k advances a byte's contribution by k more bytes: slicing by 16 looks up each of sixteen
// bytes by how far it still has to travel, and XORs the entries. Sixteen bytes a step rather than
// eight halve the chain of dependent loads per byte.
inline constexpr std::size_t slices = 16;

template <typename Register>
using SlicingTables = std::array<std::array<Register, 256>, slices>;

// Built from the polynomial rather than from the exported byte-wise table: a constinit variable's
// value may not be read in a constant expression (clang holds to that).
template <typename Register>
constexpr SlicingTables<Register> make_slicing_tables(Register reflected_polynomial) {
    const std::array<Register, 256> table = make_reflected_table<Register>(reflected_polynomial);
    SlicingTables<Register> tables{};
    tables[0] = table;
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t index = 0; index < 256; ++index) {
            const Register previous = tables[k - 1][index];
            tables[k][index] = (previous >> 8) ^ table[previous & 0xFF];
        }
    }
    return tables;
}

template <typename Register>
Register reflected_update(const std::array<Register, 256>& table, Register crc,
                          const unsigned char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    }
    return crc;
}

std::uint64_t load_little_endian_64(const unsigned char* data) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        word |= std::uint64_t{data[i]} << (8 * i);
    }
    return word;
}

// The eight bytes of word, the first of them still `farthest` bytes from the end of the step.
template <typename Register>
Register look_up_word(const SlicingTables<Register>& tables, std::uint64_t word,
                      std::size_t farthest) {
    Register crc = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        crc ^= tables[farthest - i][(word >> (8 * i)) & 0xFF];
    }
    return crc;
}

// The register, at most 64 bits wide, joins the first eight bytes of each step; after the step,
// nothing of it is left but what the tables carry forward.
template <typename Register>
Register slicing_update(const SlicingTables<Register>& tables, Register crc,
                        const unsigned char* data, std::size_t count) {
    for (; count >= slices; data += slices, count -= slices) {
        crc = look_up_word(tables, load_little_endian_64(data) ^ crc, slices - 1) ^
              look_up_word(tables, load_little_endian_64(data + 8), slices - 9);
    }
    return reflected_update(tables[0], crc, data, count);
}

}  // namespace

constinit const std::array<std::uint32_t, 256> crc32_table =
    make_reflected_table<std::uint32_t>(crc32_reflected_polynomial);
constinit const std::array<std::uint64_t, 256> crc64_table =
    make_reflected_table<std::uint64_t>(crc64_reflected_polynomial);

namespace {

constinit const SlicingTables<std::uint32_t> crc32_slicing_tables =
    make_slicing_tables(crc32_reflected_polynomial);
constinit const SlicingTables<std::uint64_t> crc64_slicing_tables =
    make_slicing_tables(crc64_reflected_polynomial);

}  // namespace

std::uint32_t crc32_update_bytewise(std::uint32_t crc, const unsigned char* data,
                                    std::size_t count) {
    return reflected_update(crc32_table, crc, data, count);
}

std::uint64_t crc64_update_bytewise(std::uint64_t crc, const unsigned char* data,
                                    std::size_t count) {
    return reflected_update(crc64_table, crc, data, count);
}

std::uint32_t crc32_update_slicing16(std::uint32_t crc, const unsigned char* data,
                                     std::size_t count) {
    return slicing_update(crc32_slicing_tables, crc, data, count);
}

std::uint64_t crc64_update_slicing16(std::uint64_t crc, const unsigned char* data,
                                     std::size_t count) {
    return slicing_update(crc64_slicing_tables, crc, data, count);
}

}  // namespace filedigest::digests
