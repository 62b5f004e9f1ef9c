#include "digests/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filedigest::digests {
namespace {

template <typename Register>
using UpdateFn = Register (*)(Register crc, const unsigned char* data, std::size_t count);

// One way of computing a CRC's register update. Every one must agree with the bit-at-a-time
// reference on every input, however it is split.
template <typename Register>
struct UpdateFunction {
    std::string name;
    UpdateFn<Register> update;
};

template <typename Register>
struct CheckValue {
    std::string_view input;
    Register value;  // after the final complement
};

template <typename Register>
struct TableEntry {
    std::size_t index;
    Register value;
};

// CRC-32/ISO-HDLC: polynomial 0x04C11DB7, reflected in and out, start and final XOR all ones.
struct Crc32 {
    using Register = std::uint32_t;
    static constexpr Register polynomial = 0x04C11DB7u;
    static constexpr std::array<TableEntry<Register>, 3> published_entries = {
        {{1, 0x77073096u}, {128, 0xEDB88320u}, {255, 0x2D02EF8Du}}};
    static constexpr std::array<CheckValue<Register>, 5> check_values = {{
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    }};
    static const std::array<Register, 256>& table() { return crc32_table; }
    static std::span<const CrcImplementation<Register>> implementations() {
        return crc32_implementations();
    }
    static constexpr UpdateFn<Register> chosen = &crc32_update;
};

// CRC-64/XZ: the ECMA-182 polynomial, reflected in and out, start and final XOR all ones.
struct Crc64 {
    using Register = std::uint64_t;
    static constexpr Register polynomial = 0x42F0E1EBA9EA3693u;
    static constexpr std::array<TableEntry<Register>, 3> published_entries = {
        {{1, 0xB32E4CBE03A75F6Fu}, {128, 0xC96C5795D7870F42u}, {255, 0xE0ADA17364673F59u}}};
    static constexpr std::array<CheckValue<Register>, 4> check_values = {{
        {"", 0x0000000000000000u},
        {"a", 0x330284772E652B05u},
        {"abc", 0x2CD8094A1A277627u},
        {"123456789", 0x995DC9BBDF1939FAu},
    }};
    static const std::array<Register, 256>& table() { return crc64_table; }
    static std::span<const CrcImplementation<Register>> implementations() {
        return crc64_implementations();
    }
    static constexpr UpdateFn<Register> chosen = &crc64_update;
};

template <typename Register>
constexpr Register all_ones = std::numeric_limits<Register>::max();

template <typename Register>
Register reflect(Register value, int bits) {
    Register reflected = 0;
    for (int bit = 0; bit < bits; ++bit) {
        reflected = static_cast<Register>((reflected << 1) | ((value >> bit) & 1u));
    }
    return reflected;
}

// The textbook CRC, one bit at a time, most significant bit first, with the polynomial in its
// normal form: each input byte is bit-reversed on the way in, and the register is bit-reversed on
// the way in and out so that it has the same form as the one the table-driven code carries.
template <typename Model>
typename Model::Register bitwise_update(typename Model::Register crc, const unsigned char* data,
                                        std::size_t count) {
    using Register = typename Model::Register;
    constexpr int width = std::numeric_limits<Register>::digits;
    constexpr Register top_bit = Register{1} << (width - 1);
    Register reg = reflect(crc, width);
    for (std::size_t i = 0; i < count; ++i) {
        reg ^= static_cast<Register>(reflect<Register>(data[i], 8) << (width - 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (reg & top_bit) != 0;
            reg = static_cast<Register>(reg << 1);
            if (carry) {
                reg ^= Model::polynomial;
            }
        }
    }
    return reflect(reg, width);
}

template <typename Register>
Register checksum(UpdateFn<Register> update, std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    return static_cast<Register>(update(all_ones<Register>, data, text.size()) ^
                                 all_ones<Register>);
}

std::vector<unsigned char> random_bytes(std::mt19937_64& random, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// What is under test: every implementation this CPU can run, and the one chosen for the sinks.
template <typename Model>
std::vector<UpdateFunction<typename Model::Register>> update_functions() {
    std::vector<UpdateFunction<typename Model::Register>> functions;
    for (const auto& implementation : Model::implementations()) {
        if (implementation.supported()) {
            functions.push_back({implementation.name, implementation.update});
        } else {
            ::testing::Test::RecordProperty(std::string("unsupported_") + implementation.name,
                                            "skipped on this CPU");
        }
    }
    functions.push_back({"chosen", Model::chosen});
    return functions;
}

template <typename Model>
class CrcModelTest : public ::testing::Test {};

template <typename Model>
class CrcUpdateTest : public ::testing::Test {};

class CrcNames {
  public:
    template <typename Model>
    static std::string GetName(int) {
        return std::numeric_limits<typename Model::Register>::digits == 32 ? "Crc32" : "Crc64";
    }
};

using CrcModels = ::testing::Types<Crc32, Crc64>;
TYPED_TEST_SUITE(CrcModelTest, CrcModels, CrcNames);
TYPED_TEST_SUITE(CrcUpdateTest, CrcModels, CrcNames);

TYPED_TEST(CrcModelTest, TableHoldsThePublishedEntries) {
    for (const auto& entry : TypeParam::published_entries) {
        SCOPED_TRACE(entry.index);
        EXPECT_EQ(TypeParam::table()[entry.index], entry.value);
    }
}

// From a zero register, one byte b leaves exactly table[b] behind.
TYPED_TEST(CrcModelTest, EveryTableEntryIsTheBitwiseRegisterOfItsIndex) {
    for (std::size_t index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        const auto byte = static_cast<unsigned char>(index);
        EXPECT_EQ(TypeParam::table()[index], bitwise_update<TypeParam>(0, &byte, 1));
    }
}

// The reference itself must be right before anything is compared with it.
TYPED_TEST(CrcModelTest, BitwiseReferenceGivesTheCatalogueCheckValues) {
    for (const auto& check : TypeParam::check_values) {
        SCOPED_TRACE(check.input);
        EXPECT_EQ(checksum(&bitwise_update<TypeParam>, check.input), check.value);
    }
}

TYPED_TEST(CrcUpdateTest, GivesTheCatalogueCheckValues) {
    for (const auto& function : update_functions<TypeParam>()) {
        SCOPED_TRACE(function.name);
        for (const auto& check : TypeParam::check_values) {
            SCOPED_TRACE(check.input);
            EXPECT_EQ(checksum(function.update, check.input), check.value);
        }
    }
}

// Any start register, any length, any alignment of the data.
TYPED_TEST(CrcUpdateTest, MatchesTheBitwiseReference) {
    using Register = typename TypeParam::Register;
    std::mt19937_64 random(0x5EEDC0DEu);
    std::vector<std::size_t> lengths = {
        0,  1,   2,   3,   7,   8,   9,   15,  16,  17,  31,   32,   33,   63,   64,
        65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 4103, 65536 + 13};
    std::uniform_int_distribution<std::size_t> random_length(0, 3000);
    for (int i = 0; i < 200; ++i) {
        lengths.push_back(random_length(random));
    }
    std::uniform_int_distribution<std::size_t> random_offset(0, 63);
    for (const auto& function : update_functions<TypeParam>()) {
        SCOPED_TRACE(function.name);
        for (const std::size_t length : lengths) {
            const std::size_t offset = random_offset(random);
            const std::vector<unsigned char> buffer = random_bytes(random, offset + length);
            const auto start = static_cast<Register>(random());
            SCOPED_TRACE("length " + std::to_string(length) + " at offset " +
                         std::to_string(offset));
            EXPECT_EQ(function.update(start, buffer.data() + offset, length),
                      bitwise_update<TypeParam>(start, buffer.data() + offset, length));
        }
    }
}

// The register handed back by one call carries the input over into the next.
TYPED_TEST(CrcUpdateTest, SplitInputGivesTheSameRegister) {
    using Register = typename TypeParam::Register;
    std::mt19937_64 random(0xC4A11u);
    std::uniform_int_distribution<std::size_t> random_length(0, 5000);
    for (const auto& function : update_functions<TypeParam>()) {
        SCOPED_TRACE(function.name);
        for (int round = 0; round < 50; ++round) {
            const std::vector<unsigned char> data = random_bytes(random, random_length(random));
            const Register whole =
                bitwise_update<TypeParam>(all_ones<Register>, data.data(), data.size());
            // Pieces from empty up to a few hundred bytes, so that they both fall short of and
            // straddle any block size an implementation may work in.
            std::uniform_int_distribution<std::size_t> random_piece(0, round % 2 == 0 ? 40 : 700);
            Register crc = all_ones<Register>;
            std::size_t done = 0;
            while (done < data.size()) {
                const std::size_t piece = std::min(random_piece(random), data.size() - done);
                crc = function.update(crc, data.data() + done, piece);
                done += piece;
            }
            SCOPED_TRACE("length " + std::to_string(data.size()));
            EXPECT_EQ(crc, whole);
        }
    }
}

}  // namespace
}  // namespace filedigest::digests
