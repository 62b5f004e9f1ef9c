/*
 * Checks parse_path_list, which splits NUL-separated text into paths; accepted lists come back
 * sorted. A refusal's message numbers the path from 1 and quotes it with control bytes escaped,
 * and a duplicate is reported at its first position.
 */
#include "output/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filedigest::output {
namespace {

using namespace std::string_literals;

TEST(ParsePathList, NulSeparatedPathsSortedWithOrWithoutAFinalNul) {
    // Empty text gives no paths, and a path may hold any byte but NUL, 0xFF and a line feed
    // included.
    const struct {
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {"", {}},
        {"a"s, {"a"}},
        {"b\0a\0"s, {"a", "b"}},
        {"dir/x\0dir/\xFF\nname\0"s, {"dir/x", "dir/\xFF\nname"}},
    };
    for (const auto& c : cases) {
        const auto paths = parse_path_list(c.text);
        ASSERT_TRUE(paths) << paths.error().message;
        EXPECT_EQ(*paths, c.paths);
    }
}

TEST(ParsePathList, RefusesAPathOutsideTheRootOrGivenTwice) {
    // In the last case the path is refused for its final "..", and the message writes the escape
    // byte as \x1B.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"a\0\0b"s, "path 2 (\"\") is empty"},
        {"../x"s, "path 1 (\"../x\") leaves the root through \"..\""},
        {"a\0/abs"s, "path 2 (\"/abs\") is absolute"},
        {"a/./b"s, "path 1 (\"a/./b\") has an empty or \".\" component"},
        {"x\0a\0x\0"s, "path 1 (\"x\") is given twice"},
        {"a\0\x1B[2J/..\0"s, "path 2 (\"\\x1B[2J/..\") leaves the root through \"..\""},
    };
    for (const auto& c : cases) {
        const auto paths = parse_path_list(c.text);
        ASSERT_FALSE(paths) << c.message;
        EXPECT_EQ(paths.error().message, c.message);
    }
}

}  // namespace
}  // namespace filedigest::output
