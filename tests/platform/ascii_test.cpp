#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace filedigest::platform {
namespace {

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"ABCXYZ", "abcxyz"},
        {"MiXeD-256_x", "mixed-256_x"},
        {"@[`{", "@[`{"},  // the neighbours of the letter ranges stay
        {"already lower 123", "already lower 123"},
        {"\xC3\x84Z", "\xC3\x84z"},  // UTF-8 capital A-umlaut kept
        {"\xEF\xBC\xB3\xEF\xBC\xA8\xEF\xBC\xA1",
         "\xEF\xBC\xB3\xEF\xBC\xA8\xEF\xBC\xA1"},  // full-width SHA
        {"\xC0\xC1\xDA\xDE", "\xC0\xC1\xDA\xDE"},  // Latin-1 capitals are not ASCII
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(ascii_lower(c.input), c.expected);
    }
}

}  // namespace
}  // namespace filedigest::platform
