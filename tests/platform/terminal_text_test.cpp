#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace filedigest::platform {
namespace {

TEST(EscapeForTerminal, ShowsEveryByteOnOneVisibleLine) {
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"printable ASCII", "SHA-256 {\"a\":1} ~", "SHA-256 {\"a\":1} ~"},
        {"backslash doubled", "a\\b", "a\\\\b"},
        {"tab, line feed, carriage return", "\t\n\r", "\\t\\n\\r"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"other C0 controls and DEL", "\x01\x1B\x1F\x7F", "\\x01\\x1B\\x1F\\x7F"},
        {"a terminal title and clear", "\x1B]0;pwned\x07\x1B[2J", "\\x1B]0;pwned\\x07\\x1B[2J"},
        {"two-byte UTF-8", "\xC3\xA9", "\xC3\xA9"},
        {"three-byte UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four-byte UTF-8, the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"C1 controls", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u{0080}\\u{009B}\\u{009F}"},
        {"C1's neighbour", "\xC2\xA0", "\xC2\xA0"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},
        {"marks LRM, RLM", "\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}"},
        {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}"},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
        {"neighbours of the bidirectional controls", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA",
         "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"},
        {"lone continuation byte", "\x80", "\\x80"},
        {"truncated sequence", "\xE2\x82", "\\xE2\\x82"},
        {"truncated sequence before ASCII", "\xE2\x82x", "\\xE2\\x82x"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"bytes that never start UTF-8", "\xF5\xFF", "\\xF5\\xFF"},
        {"Latin-1 name", "caf\xE9.json", "caf\\xE9.json"},
    };
    for (const auto& c : cases) {
        // In "truncated sequence before ASCII", E2 82 lacks its third byte, so each byte is
        // escaped on its own and the x after them is kept.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escape_for_terminal(c.input), c.expected);
    }
}

}  // namespace
}  // namespace filedigest::platform
