/*
 * Checks json_output_path and the parent-directory functions against tables of an input and its
 * expected result. windows_cases and posix_cases set out the two grammars, and parent_directory
 * must follow windows_cases on _WIN32 and posix_cases elsewhere.
 */
#include "output/output_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace filedigest::output {
namespace {

struct PathCase {
    std::string path;
    std::string expected;
};

// Only an exact trailing ".json" counts, in any ASCII case. So "out.jsonx" and "outjson" gain the
// ending, and "" becomes ".json".
TEST(JsonOutputPath, AddsTheEndingUnlessPresentInAnyAsciiCase) {
    const PathCase cases[] = {
        {"out.json", "out.json"},
        {"out.JSON", "out.JSON"},
        {"out.Json", "out.Json"},
        {"results/out.jSoN", "results/out.jSoN"},
        {".json", ".json"},
        {"out", "out.json"},
        {"results/out", "results/out.json"},
        {"out.json.txt", "out.json.txt.json"},
        {"out.jsonx", "out.jsonx.json"},
        {"out_json", "out_json.json"},
        {"outjson", "outjson.json"},
        {"json", "json.json"},
        {"", ".json"},
        {"dir/", "dir/.json"},
        {"out.\xC4\xB5son", "out.\xC4\xB5son.json"},  // non-ASCII j is not folded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(json_output_path(c.path), c.expected);
    }
}

std::string with_backslashes(std::string text) {
    // Every slash is replaced, so each Windows case also runs with backslashes alone.
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Written with slashes; every case holds with backslashes as well.
const PathCase windows_cases[] = {
    {"out.json", ""},
    {"results/out.json", "results"},
    {"results//out.json", "results"},
    {"a/b/c.json", "a/b"},
    {"dir/.json", "dir"},
    {"a/b/", "a/b"},
    {"", ""},
    {"a", ""},
    // Drives.
    {"C:/out.json", "C:/"},
    {"C://out.json", "C://"},
    {"C:out.json", "C:"},
    {"c:/x/out.json", "c:/x"},
    {"C:", "C:"},
    {"C:/", "C:/"},
    {"1:/out.json", "1:"},  // not a drive letter
    // Rooted without a drive.
    {"/out.json", "/"},
    {"/", "/"},
    {"//", "//"},
    {"///out.json", "///"},
    // Servers.
    {"//server/share/out.json", "//server/share"},
    {"//server/share", "//server/"},
    {"//server/share/", "//server/share"},
    {"//server/out.json", "//server/"},
    {"//server", "//server"},
    {"//server/", "//server/"},
    // Device prefixes.
    {"//?/C:/x/out.json", "//?/C:/x"},
    {"//./C:/x/out.json", "//./C:/x"},
    {"/?\?/C:/x/out.json", "/?\?/C:/x"},
    {"//?/C:/out.json", "//?/C:"},
    {"//./pipe/out.json", "//./pipe"},
    {"//?/", "//?/"},
    {"//?/out.json", "//?/"},
};

TEST(ParentDirectoryWindows, BothSeparatorsFollowTheSameGrammar) {
    for (const auto& c : windows_cases) {
        SCOPED_TRACE(c.path);
        // A root keeps its separators: "C:/out.json" gives "C:/", and "C:out.json" gives "C:".
        // "1:" is an ordinary name, so "1:/out.json" gives "1:".
        EXPECT_EQ(parent_directory_windows(c.path), c.expected);
        const std::string back = with_backslashes(c.path);
        SCOPED_TRACE(back);
        // The expected result is converted the same way, since the grammar treats either separator
        // alike.
        EXPECT_EQ(parent_directory_windows(back), with_backslashes(c.expected));
    }
}

TEST(ParentDirectoryWindows, MixedSeparatorsCount) {
    const PathCase cases[] = {
        {"results\\/out.json", "results"},
        {"\\/server\\share/out.json", "\\/server\\share"},
        {"/\\?/C:\\x/out.json", "/\\?/C:\\x"},
        {"C:\\dir/out.json", "C:\\dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_directory_windows(c.path), c.expected);
    }
}

// A leading run of slashes is the root and stays whole, as in "///out.json" giving "///". Other
// repeated or trailing slashes are dropped, and a path with no parent gives "".
const PathCase posix_cases[] = {
    {"out.json", ""},
    {"results/out.json", "results"},
    {"results//out.json", "results"},
    {"a/b/c.json", "a/b"},
    {"dir/.json", "dir"},
    {"a/b/", "a/b"},
    {"/out.json", "/"},
    {"//out.json", "//"},
    {"///out.json", "///"},
    {"/", "/"},
    {"", ""},
    {"C:/out.json", "C:"},  // no drives
    {"C:out.json", ""},
    {"a\\b.json", ""},  // a backslash is an ordinary character
    {"dir\\sub/out.json", "dir\\sub"},
    {"//server/share/out.json", "//server/share"},  // no servers
    {"//?/C:/x/out.json", "//?/C:/x"},
    {"/x/out.json", "/x"},
};

TEST(ParentDirectoryPosix, OnlySlashSeparatesAndLeadingSlashesAreTheRoot) {
    for (const auto& c : posix_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_directory_posix(c.path), c.expected);
    }
}

// The grammar is chosen at compile time, so each build checks only its own table.
TEST(ParentDirectory, UsesThisPlatformsGrammar) {
#ifdef _WIN32
    for (const auto& c : windows_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_directory(c.path), c.expected);
    }
#else
    for (const auto& c : posix_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_directory(c.path), c.expected);
    }
#endif
}

}  // namespace
}  // namespace filedigest::output
