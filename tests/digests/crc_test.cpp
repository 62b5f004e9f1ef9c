#include "digests/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../support/guarded_pages.h"

namespace filedigest::digests {
namespace {

struct CheckValue {
    std::string_view input;
    std::uint64_t value;  // after the final complement
};

struct TableEntry {
    std::size_t index;
    std::uint64_t value;
};

// A reflected CRC as the catalogues describe it: input and output reflected, start value and final
// XOR all ones.
struct CrcModel {
    std::string_view name;
    int width;
    std::uint64_t polynomial;  // in its normal form, without the top term
    std::vector<TableEntry> published_entries;
    std::vector<CheckValue> check_values;
    std::uint64_t (*table_entry)(std::size_t index);
    // The plain form: the last of the kernel's implementations, and the reference of the others.
    std::uint64_t (*plain)(std::uint64_t crc, const unsigned char* data, std::size_t count);

    std::uint64_t all_ones() const { return ~std::uint64_t{0} >> (64 - width); }
};

void PrintTo(const CrcModel* model, std::ostream* out) {
    *out << model->name;
}

// CRC-32/ISO-HDLC.
const CrcModel crc32_model = {
    "Crc32",
    32,
    0x04C11DB7u,
    {{1, 0x77073096u}, {128, 0xEDB88320u}, {255, 0x2D02EF8Du}},
    {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    },
    [](std::size_t index) -> std::uint64_t { return crc32_table[index]; },
    [](std::uint64_t crc, const unsigned char* data, std::size_t count) -> std::uint64_t {
        return crc32_update_bytewise(static_cast<std::uint32_t>(crc), data, count);
    },
};

// CRC-64/XZ: the ECMA-182 polynomial.
const CrcModel crc64_model = {
    "Crc64",
    64,
    0x42F0E1EBA9EA3693u,
    {{1, 0xB32E4CBE03A75F6Fu}, {128, 0xC96C5795D7870F42u}, {255, 0xE0ADA17364673F59u}},
    {
        {"", 0x0000000000000000u},
        {"a", 0x330284772E652B05u},
        {"abc", 0x2CD8094A1A277627u},
        {"123456789", 0x995DC9BBDF1939FAu},
    },
    [](std::size_t index) -> std::uint64_t { return crc64_table[index]; },
    crc64_update_bytewise,
};

std::uint64_t reflect(std::uint64_t value, int bits) {
    std::uint64_t reflected = 0;
    for (int bit = 0; bit < bits; ++bit) {
        reflected = (reflected << 1) | ((value >> bit) & 1u);
    }
    return reflected;
}

// The textbook CRC, one bit at a time, most significant bit first, with the polynomial in its
// normal form: each input byte is bit-reversed on the way in, and the register is bit-reversed on
// the way in and out so that it has the same form as the one the table-driven code carries.
std::uint64_t bitwise_update(const CrcModel& model, std::uint64_t crc, const unsigned char* data,
                             std::size_t count) {
    const std::uint64_t top_bit = std::uint64_t{1} << (model.width - 1);
    std::uint64_t reg = reflect(crc, model.width);
    for (std::size_t i = 0; i < count; ++i) {
        reg ^= reflect(data[i], 8) << (model.width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (reg & top_bit) != 0;
            reg = (reg << 1) & model.all_ones();
            if (carry) {
                reg ^= model.polynomial;
            }
        }
    }
    return reflect(reg, model.width);
}

using Update =
    std::function<std::uint64_t(std::uint64_t crc, const unsigned char* data, std::size_t count)>;

std::uint64_t checksum(const CrcModel& model, const Update& update, std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    return update(model.all_ones(), data, text.size()) ^ model.all_ones();
}

std::vector<unsigned char> random_bytes(std::mt19937_64& random, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// --- The model and the byte-wise table, checked against published values.

class CrcModelTest : public ::testing::TestWithParam<const CrcModel*> {};

TEST_P(CrcModelTest, TableHoldsThePublishedEntries) {
    for (const auto& entry : GetParam()->published_entries) {
        SCOPED_TRACE(entry.index);
        EXPECT_EQ(GetParam()->table_entry(entry.index), entry.value);
    }
}

// From a zero register, one byte b leaves exactly table[b] behind.
TEST_P(CrcModelTest, EveryTableEntryIsTheBitwiseRegisterOfItsIndex) {
    for (std::size_t index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        const auto byte = static_cast<unsigned char>(index);
        EXPECT_EQ(GetParam()->table_entry(index), bitwise_update(*GetParam(), 0, &byte, 1));
    }
}

// The reference itself must be right before anything is compared with it.
TEST_P(CrcModelTest, BitwiseReferenceGivesTheCatalogueCheckValues) {
    const CrcModel& model = *GetParam();
    const Update reference = [&model](std::uint64_t crc, const unsigned char* data,
                                      std::size_t count) {
        return bitwise_update(model, crc, data, count);
    };
    for (const auto& check : model.check_values) {
        SCOPED_TRACE(check.input);
        EXPECT_EQ(checksum(model, reference, check.input), check.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CrcModelTest, ::testing::Values(&crc32_model, &crc64_model),
                         [](const auto& param_info) {
                             return std::string(param_info.param->name);
                         });

// --- Every implementation of each CRC, and the one chosen for the sinks, against the reference.

struct CrcUnderTest {
    const CrcModel* model;
    std::string name;
    bool (*supported)();
    Update update;
};

void PrintTo(const CrcUnderTest& crc, std::ostream* out) {
    *out << crc.model->name << " " << crc.name;
}

template <typename Register>
void add_implementations(std::vector<CrcUnderTest>& all, const CrcModel& model,
                         std::span<const CrcImplementation<Register>> implementations,
                         Register (*chosen)(Register, const unsigned char*, std::size_t)) {
    const auto wrap = [](Register (*update)(Register, const unsigned char*, std::size_t)) {
        return [update](std::uint64_t crc, const unsigned char* data, std::size_t count) {
            return std::uint64_t{update(static_cast<Register>(crc), data, count)};
        };
    };
    for (const auto& implementation : implementations) {
        all.push_back(
            {&model, implementation.name, implementation.supported, wrap(implementation.update)});
    }
    all.push_back({&model, "chosen", [] { return true; }, wrap(chosen)});
}

std::vector<CrcUnderTest> crcs_under_test() {
    std::vector<CrcUnderTest> all;
    add_implementations(all, crc32_model, crc32_implementations(), &crc32_update);
    add_implementations(all, crc64_model, crc64_implementations(), &crc64_update);
    return all;
}

class CrcImplementationTest : public ::testing::TestWithParam<CrcUnderTest> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
};

TEST_P(CrcImplementationTest, GivesTheCatalogueCheckValues) {
    const CrcModel& model = *GetParam().model;
    for (const auto& check : model.check_values) {
        SCOPED_TRACE(check.input);
        EXPECT_EQ(checksum(model, GetParam().update, check.input), check.value);
    }
}

// Any start register, any length, any alignment of the data.
TEST_P(CrcImplementationTest, MatchesTheBitwiseReference) {
    const CrcModel& model = *GetParam().model;
    std::mt19937_64 random(0x5EEDC0DEu);
    // Around the block sizes the implementations work in: 8 and 16 bytes, 64 to 256 bytes of
    // folding, three 1 KiB streams.
    std::vector<std::size_t> lengths = {0,    1,    2,    3,    7,    8,    9,    15,        16,
                                        17,   31,   32,   33,   63,   64,   65,   127,       128,
                                        129,  255,  256,  257,  511,  512,  513,  1023,      1024,
                                        1025, 3071, 3072, 3073, 4103, 6144, 6151, 65536 + 13};
    std::uniform_int_distribution<std::size_t> random_length(0, 3000);
    for (int i = 0; i < 200; ++i) {
        lengths.push_back(random_length(random));
    }
    std::uniform_int_distribution<std::size_t> random_offset(0, 63);
    for (const std::size_t length : lengths) {
        const std::size_t offset = random_offset(random);
        const std::vector<unsigned char> buffer = random_bytes(random, offset + length);
        const std::uint64_t start = random() & model.all_ones();
        SCOPED_TRACE("length " + std::to_string(length) + " at offset " + std::to_string(offset));
        EXPECT_EQ(GetParam().update(start, buffer.data() + offset, length),
                  bitwise_update(model, start, buffer.data() + offset, length));
    }
}

// The register handed back by one call carries the input over into the next.
TEST_P(CrcImplementationTest, SplitInputGivesTheSameRegister) {
    const CrcModel& model = *GetParam().model;
    std::mt19937_64 random(0xC4A11u);
    std::uniform_int_distribution<std::size_t> random_length(0, 5000);
    for (int round = 0; round < 50; ++round) {
        const std::vector<unsigned char> data = random_bytes(random, random_length(random));
        const std::uint64_t whole =
            bitwise_update(model, model.all_ones(), data.data(), data.size());
        // Pieces from empty up to a few hundred bytes, so that they both fall short of and
        // straddle any block size an implementation may work in.
        std::uniform_int_distribution<std::size_t> random_piece(0, round % 2 == 0 ? 40 : 700);
        std::uint64_t crc = model.all_ones();
        std::size_t done = 0;
        while (done < data.size()) {
            const std::size_t piece = std::min(random_piece(random), data.size() - done);
            crc = GetParam().update(crc, data.data() + done, piece);
            done += piece;
        }
        SCOPED_TRACE("length " + std::to_string(data.size()));
        EXPECT_EQ(crc, whole);
    }
}

// The widest stride of any implementation: aarch64's CRC32 instructions take three 1 KiB streams a
// round. Every length up to three of those is run right against each guard page, which places its
// start at every alignment as the length goes by; up to four of the x86-64 folding's 256-byte
// minimum, every length also starts and ends at every alignment against each guard.
constexpr std::size_t widest_stride = 3 * 1024;
constexpr std::size_t longest_guarded = 3 * widest_stride;
constexpr std::size_t every_alignment_up_to = 4 * 256;
constexpr std::size_t alignments = 64;

// A read before the first byte or after the last one faults at once; any other difference from
// the plain form shows in the register. The plain form's register for each length carries on from
// the one before it.
TEST_P(CrcImplementationTest, ReadsNothingBeyondEitherEndOfItsInput) {
    const CrcModel& model = *GetParam().model;
    const auto pages = test::GuardedPages::map(longest_guarded + alignments);
    ASSERT_NE(pages, nullptr) << std::strerror(errno);
    std::mt19937_64 random(0x6A4D);
    const std::vector<unsigned char> data = random_bytes(random, longest_guarded);
    const std::uint64_t start = random() & model.all_ones();
    std::uint64_t expected = start;
    for (std::size_t length = 0; length <= longest_guarded; ++length) {
        const std::span<const unsigned char> input(data.data(), length);
        if (length > 0) {
            expected = model.plain(expected, &data[length - 1], 1);
        }
        const std::size_t gaps = length <= every_alignment_up_to ? alignments : 1;
        test::at_each_guard(*pages, input, gaps, [&](auto placed, const char* where) {
            ASSERT_EQ(GetParam().update(start, placed.data(), length), expected)
                << length << " bytes at " << static_cast<const void*>(placed.data()) << ", "
                << where;
        });
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, CrcImplementationTest,
                         ::testing::ValuesIn(crcs_under_test()), [](const auto& param_info) {
                             std::string name = std::string(param_info.param.model->name) + "_" +
                                                param_info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace filedigest::digests
