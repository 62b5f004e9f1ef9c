/*
 * Checks that append_big_endian adds the low `width` bytes of a value to the end of a vector, most
 * significant byte first, without touching bytes already there.
 */
#include "hashing/integer_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace filedigest::hashing {
namespace {

struct BigEndianCase {
    std::uint64_t value;
    // Width is a count of bytes taken from the low end of the value.
    int width;
    std::vector<std::uint8_t> expected;  // after the 0xAA already in the vector
};

TEST(AppendBigEndian, AppendsTheLowBytesMostSignificantFirst) {
    // A width of 4 on a 64-bit value drops the high half: 0x1122334455667788 gives 55 66 77 88.
    const BigEndianCase cases[] = {
        {0xCBF43926u, 4, {0xCB, 0xF4, 0x39, 0x26}},
        {0x1122334455667788u, 4, {0x55, 0x66, 0x77, 0x88}},
        {0x00000001u, 4, {0x00, 0x00, 0x00, 0x01}},
        {0x995DC9BBDF1939FAu, 8, {0x99, 0x5D, 0xC9, 0xBB, 0xDF, 0x19, 0x39, 0xFA}},
        {0x00000000000000FFu, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
        {0xFF00000000000000u, 8, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const BigEndianCase& test : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << test.value << " width " << test.width);
        // The leading 0xAA must stay in front, so the call has to append, not overwrite or clear.
        std::vector<std::uint8_t> digest = {0xAA};
        append_big_endian(digest, test.value, test.width);
        std::vector<std::uint8_t> expected = {0xAA};
        expected.insert(expected.end(), test.expected.begin(), test.expected.end());
        EXPECT_EQ(digest, expected);
    }
}

}  // namespace
}  // namespace filedigest::hashing
