#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace filedigest::platform {
namespace {

TEST(EscapeForTerminal, ShowsEveryByteOnOneVisibleLine) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"back\\slash", "back\\\\slash"},
        {"tab\tfeed\nreturn\r", "tab\\tfeed\\nreturn\\r"},
        {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
        {"esc\x1B[2Jdel\x7F", "esc\\x1B[2Jdel\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC2\x85next line", "\\u{0085}next line"},  // C1 control
        {"\xC2\x9F", "\\u{009F}"},
        {"\xC2\xA0", "\xC2\xA0"},  // the first character after the C1 controls
        {"a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u{2028}z\\u{2029}"},
        {"\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}"},
        {"\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}"},
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
        {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // a joiner is no bidirectional control
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xC3", "\\xC3"},                             // cut off
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // overlong in three bytes
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF itself
        {"\x80z", "\\x80z"},                           // a stray continuation byte
        {"\xE2\x82z", "\\xE2\\x82z"},                  // a sequence broken by ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(escape_for_terminal(c.bytes), c.shown);
    }
}

}  // namespace
}  // namespace filedigest::platform
