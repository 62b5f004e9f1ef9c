/*
 * Tests parse_tree_command_line, parse_shard and change_line. A tree command line names its action
 * right after the program path, then takes flag-and-value pairs in any order. record and check
 * each require --root and --manifest and accept only their own optional flags. merge instead takes
 * --manifest and positional shard manifests. --help and --version stand alone. The last test fixes
 * the tab-separated, escaped form of each reported change.
 */
#include "cli/tree_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/tree_run.h"

namespace filedigest::cli {
namespace {

using Arguments = std::vector<std::string>;
using hashing::HashAlgorithm;

// Every case shares root "d" and manifest "m"; what varies is the action, the optional flags and
// their defaults: Sha256, lower case, not quiet.
TEST(ParseTreeCommandLine, TakesEachActionsOptionsInAnyOrder) {
    const struct {
        Arguments arguments;
        TreeAction action;
        std::vector<HashAlgorithm> algorithms;
        output::HexCase hex_case;
        bool quiet;
    } cases[] = {
        {{"t", "record", "--root", "d", "--manifest", "m"},
         TreeAction::record,
         {HashAlgorithm::Sha256},
         output::HexCase::Lower,
         false},
        {{"t", "record", "--case", "upper", "--manifest", "m", "--algorithms", "crc32, SHA256",
          "--root", "d"},
         TreeAction::record,
         {HashAlgorithm::Sha256, HashAlgorithm::Crc32},
         output::HexCase::Upper,
         false},
        {{"t", "record", "--quiet", "--root", "d", "--manifest", "m"},
         TreeAction::record,
         {HashAlgorithm::Sha256},
         output::HexCase::Lower,
         true},
        {{"t", "check", "--manifest", "m", "--quiet", "--root", "d"},
         TreeAction::check,
         {HashAlgorithm::Sha256},
         output::HexCase::Lower,
         true},
        {{"t", "check", "--root", "d", "--manifest", "m"},
         TreeAction::check,
         {HashAlgorithm::Sha256},
         output::HexCase::Lower,
         false},
    };
    for (const auto& c : cases) {
        const auto request = parse_tree_command_line(c.arguments);
        // arguments[1] is the action word, enough to tell the cases apart in a failure.
        ASSERT_TRUE(request) << c.arguments[1];
        EXPECT_EQ(request->action, c.action);
        EXPECT_EQ(request->root, "d");
        EXPECT_EQ(request->manifest_path, "m");
        EXPECT_EQ(request->algorithms, c.algorithms);
        EXPECT_EQ(request->hex_case, c.hex_case);
        EXPECT_EQ(request->quiet, c.quiet);
    }
    const auto update = parse_tree_command_line(
        {"t", "record", "--update", "old", "--root", "d", "--manifest", "m"});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->earlier_manifest_path, "old");
    // Without --update the earlier manifest path is the empty string, which the refused forms
    // below never let through as a given value.
    EXPECT_EQ(parse_tree_command_line({"t", "record", "--root", "d", "--manifest", "m"})
                  ->earlier_manifest_path,
              "");
    const auto results = parse_tree_command_line(
        {"t", "record", "--root", "d", "--results", "r", "--manifest", "m"});
    ASSERT_TRUE(results);
    EXPECT_EQ(results->results_folder, "r");
    // update was parsed without --results, so this checks that results_folder defaults to empty.
    EXPECT_EQ(update->results_folder, "");
    // --list is the one optional path flag that both record and check accept.
    for (const char* action : {"record", "check"}) {
        const auto listed =
            parse_tree_command_line({"t", action, "--list", "l", "--root", "d", "--manifest", "m"});
        ASSERT_TRUE(listed) << action;
        EXPECT_EQ(listed->list_path, "l");
    }
    // The dereference assumes each of these is accepted; either word alone, with nothing else
    // after the program path, picks its action.
    EXPECT_EQ(parse_tree_command_line({"t", "--help"})->action, TreeAction::show_help);
    EXPECT_EQ(parse_tree_command_line({"t", "--version"})->action, TreeAction::show_version);
}

// Refused forms include: either required flag missing or valueless, and an empty value for --root,
// --update, --results or --list. Any flag may appear only once, --quiet included. check takes no
// --update, --results or --algorithms. The "--flag=value" form, an unknown action, an action
// omitted, and --help or --version combined with anything are refused as well.
TEST(ParseTreeCommandLine, RefusesEveryOtherForm) {
    const Arguments refused[] = {
        {"t"},
        {"t", "record"},
        {"t", "record", "--root", "d"},
        {"t", "record", "--manifest", "m"},
        {"t", "record", "--root", "d", "--manifest"},
        {"t", "record", "--root", "", "--manifest", "m"},
        {"t", "record", "--root", "d", "--manifest", "m", "--root", "e"},
        {"t", "record", "--root", "d", "--manifest", "m", "--quiet", "--quiet"},
        {"t", "merge", "--manifest", "m", "--quiet", "s"},
        {"t", "record", "--root", "d", "--manifest", "m", "--algorithms", "md5"},
        {"t", "record", "--root", "d", "--manifest", "m", "--case", "Lower"},
        {"t", "record", "--root", "d", "--manifest", "m", "--update", ""},
        {"t", "check", "--root", "d", "--manifest", "m", "--update", "old"},
        {"t", "check", "--root", "d", "--manifest", "m", "--results", "r"},
        {"t", "record", "--root", "d", "--manifest", "m", "--results", ""},
        {"t", "record", "--root", "d", "--manifest", "m", "--results", "r", "--results", "r"},
        {"t", "record", "--root", "d", "--manifest", "m", "--list", ""},
        {"t", "check", "--root", "d", "--manifest", "m", "--list", "l", "--list", "l"},
        {"t", "check", "--root", "d", "--manifest", "m", "--algorithms", "crc32"},
        {"t", "check", "--root", "d", "--manifest", "m", "--quiet", "--quiet"},
        {"t", "check", "--root=d", "--manifest=m"},
        {"t", "verify", "--root", "d", "--manifest", "m"},
        {"t", "--root", "d", "--manifest", "m"},
        {"t", "--help", "--version"},
        {"t", "record", "--help"},
        {"t", "-h"},
    };
    for (const auto& arguments : refused) {
        // The argument count is the only label; cases with equal counts must be told apart from
        // the printed expectation.
        EXPECT_FALSE(parse_tree_command_line(arguments)) << arguments.size();
    }
}

TEST(ParseTreeCommandLine, ShardsAndTheirMerge) {
    const auto recorded = parse_tree_command_line(
        {"t", "record", "--shard", "3/8", "--root", "d", "--manifest", "m"});
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->shard, (output::Shard{3, 8}));
    const auto checked =
        parse_tree_command_line({"t", "check", "--root", "d", "--manifest", "m", "--shard", "0/1"});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->shard, (output::Shard{0, 1}));
    EXPECT_FALSE(parse_tree_command_line({"t", "record", "--root", "d", "--manifest", "m"})->shard);
    // Positional shard manifests may sit before and after --manifest, and they are kept in the
    // order given.
    const auto merged = parse_tree_command_line({"t", "merge", "s0", "--manifest", "m", "s1"});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->action, TreeAction::merge);
    EXPECT_EQ(merged->manifest_path, "m");
    EXPECT_EQ(merged->shard_manifest_paths, (Arguments{"s0", "s1"}));

    // merge needs at least one shard manifest as well as --manifest, and refuses --root, --shard
    // and "-" as a path. record refuses a second --shard and any positional argument.
    const Arguments refused[] = {
        {"t", "merge", "--manifest", "m"},
        {"t", "merge", "s0", "s1"},
        {"t", "merge", "--manifest", "m", "s0", "--root", "d"},
        {"t", "merge", "--manifest", "m", "s0", "--shard", "0/2"},
        {"t", "merge", "--manifest", "m", "-", "s0"},
        {"t", "record", "--root", "d", "--manifest", "m", "--shard", "0/2", "--shard", "1/2"},
        {"t", "record", "--root", "d", "--manifest", "m", "s0"},
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(parse_tree_command_line(arguments)) << arguments.size();
    }
}

// A shard is "k/n" with k below n, both plain decimal with no sign, blank or leading zero. The
// cases put the ceiling on n between 1000000, accepted, and 1000001, refused; "1/99999999999" is
// refused as well.
TEST(ParseShard, KBelowNDecimalWithoutSignOrLeadingZero) {
    const struct {
        const char* text;
        std::optional<output::Shard> shard;
    } cases[] = {
        {"0/1", output::Shard{0, 1}},
        {"7/8", output::Shard{7, 8}},
        {"999999/1000000", output::Shard{999999, 1000000}},
        {"8/8", std::nullopt},
        {"0/0", std::nullopt},
        {"0/1000001", std::nullopt},
        {"1/99999999999", std::nullopt},
        {"01/8", std::nullopt},
        {"+1/8", std::nullopt},
        {"-1/8", std::nullopt},
        {" 1/8", std::nullopt},
        {"1/8/9", std::nullopt},
        {"1", std::nullopt},
        {"/8", std::nullopt},
        {"1/", std::nullopt},
        {"1of8", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_shard(c.text), c.shard) << c.text;
    }
}

// A line is the kind, a tab, the escaped path, then, when present, a tab and either the second
// path or the detail; empty fields add nothing. Tab, newline, ESC and the non-UTF-8 byte 0xFF are
// written as backslash escapes, so a path cannot add a field or a line.
TEST(TreeChangeLine, TabsBetweenFieldsAndEveryPathEscaped) {
    using output::ChangeKind;
    const struct {
        output::TreeChange change;
        std::string line;
    } cases[] = {
        {{ChangeKind::missing, "a b", {}, {}}, "missing\ta b"},
        {{ChangeKind::added, "new\nline\t\xFF", {}, {}}, "added\tnew\\nline\\t\\xFF"},
        {{ChangeKind::moved, "old", "dir/new", {}}, "moved\told\tdir/new"},
        {{ChangeKind::changed, "x", {}, "CRC32 differs: recorded 00000000, computed 352441c2"},
         "changed\tx\tCRC32 differs: recorded 00000000, computed 352441c2"},
        {{ChangeKind::unreadable, "\x1B[2J", {}, "CreateFileW failed: Permission denied"},
         "unreadable\t\\x1B[2J\tCreateFileW failed: Permission denied"},
        {{ChangeKind::unrecorded, "y", {}, "ReadFile failed: Input/output error"},
         "unrecorded\ty\tReadFile failed: Input/output error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change_line(c.change), c.line);
    }
}

}  // namespace
}  // namespace filedigest::cli
