/*
 * Tests text_from_utf16 and utf16_from_text together. A table of pairs must convert both ways,
 * including lone surrogates, which become the three-byte form of their own value. Every single
 * unit and every pair of chosen edge values must round-trip. Bytes that text_from_utf16 never
 * writes must become one U+FFFD each, and two separately encoded surrogate halves must join into
 * one pair.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace filedigest::platform {
namespace {

struct PairCase {
    const char* label;
    std::u16string units;
    std::string text;
};

// Each pair converts both ways: units to text and text back to the same units.
const PairCase pair_cases[] = {
    {"empty", u"", ""},
    {"ASCII", u"C:\\results/out.json", "C:\\results/out.json"},
    {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"two-byte forms", u"\u00E9\u07FF\u0080", "\xC3\xA9\xDF\xBF\xC2\x80"},
    {"three-byte forms", u"\u0800\u20AC\uFFFD\uFFFF",
     "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBF"},
    {"last unit before the surrogates", u"\uD7FF", "\xED\x9F\xBF"},
    {"first unit after the surrogates", u"\uE000", "\xEE\x80\x80"},
    {"astral pair, lowest", u"\U00010000", "\xF0\x90\x80\x80"},
    {"astral pair, emoji", u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
    {"astral pair, highest", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"lone high surrogate", {0xD800}, "\xED\xA0\x80"},
    {"lone high surrogate, highest", {0xDBFF}, "\xED\xAF\xBF"},
    {"lone low surrogate", {0xDC00}, "\xED\xB0\x80"},
    {"lone low surrogate, highest", {0xDFFF}, "\xED\xBF\xBF"},
    {"high surrogate then ASCII", {0xD83D, u'a'}, "\xED\xA0\xBD\x61"},
    {"low surrogate before a high one", {0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
    {"two high surrogates then a low", {0xD83D, 0xD83D, 0xDE00}, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
    {"high surrogate at the end", {u'n', u'a', u'm', u'e', 0xDBFF}, "name\xED\xAF\xBF"},
    {"mixed path", u"dir\\\u00FCber/\U0001F600.json",
     "dir\\\xC3\xBC\x62\x65r/\xF0\x9F\x98\x80.json"},
};

TEST(Utf16Text, EveryPairConvertsBothWays) {
    for (const auto& c : pair_cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text_from_utf16(c.units), c.text);
        EXPECT_EQ(utf16_from_text(c.text), c.units);
    }
}

// Every sequence of one or two units, lone surrogates and pairs included, comes back unchanged.
TEST(Utf16Text, EveryOneAndTwoUnitSequenceRoundTrips) {
    // Edges of each UTF-8 length class (0x7F/0x80, 0x7FF/0x800) and of the high and low surrogate
    // ranges, so the pair loop meets every order of surrogates, for example 0xD800 then 0xDC00
    // forming a pair.
    const char16_t interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                                    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    // A char32_t counter, because a char16_t one would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string one(1, static_cast<char16_t>(unit));
        // ASSERT stops at the first failing unit, so one fault does not give 65,536 failures; the
        // streamed number names that unit.
        ASSERT_EQ(utf16_from_text(text_from_utf16(one)), one) << static_cast<unsigned>(unit);
    }
    // 14 × 14 = 196 two-unit sequences.
    for (const char16_t first : interesting) {
        for (const char16_t second : interesting) {
            const std::u16string two{first, second};
            ASSERT_EQ(utf16_from_text(text_from_utf16(two)), two)
                << static_cast<unsigned>(first) << ' ' << static_cast<unsigned>(second);
        }
    }
}

struct InvalidCase {
    const char* label;
    std::string text;
    std::u16string units;
};

// Bytes that text_from_utf16 never writes: each offending byte stands for one U+FFFD.
const InvalidCase invalid_cases[] = {
    {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
    {"lead byte that never starts a sequence", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong two-byte NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four-byte form", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"sequence cut off at the end", "ok\xE2\x82", u"ok\uFFFD\uFFFD"},
    {"sequence cut off by ASCII", "\xF0\x9F\x61", u"\uFFFD\uFFFDa"},
    {"Latin-1 byte", "\xFFname", u"\uFFFDname"},
};

// Each offending byte counts on its own: in F0 9F 61, F0 9F starts a four-byte sequence that the a
// cuts off, so the result is two U+FFFD and then a.
TEST(Utf16Text, BytesNoUtf16GivesBecomeReplacementCharacters) {
    for (const auto& c : invalid_cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(utf16_from_text(c.text), c.units);
    }
}

// ED A0 BD and ED B8 80 are D83D and DE00 written separately; they join into one pair, and
// converting that pair back gives the four-byte form F0 9F 98 80, not the six bytes read.
TEST(Utf16Text, SeparatelyEncodedSurrogatesOfAPairJoin) {
    const std::u16string pair{0xD83D, 0xDE00};
    EXPECT_EQ(utf16_from_text("\xED\xA0\xBD\xED\xB8\x80"), pair);
    EXPECT_EQ(text_from_utf16(pair), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace filedigest::platform
