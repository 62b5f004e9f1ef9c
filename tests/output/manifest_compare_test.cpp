/*
 * Checks how compare_trees sets a recorded manifest against a current one, and when can_carry_over
 * lets a recorded entry stand for a file that is not read again. file() gives an entry a CRC32
 * digest built from one content byte, typed_entry gives the kinds with no digests, and tree() puts
 * them under an upper-case CRC32 header. Each comparison gives changes in path order plus a count
 * of unchanged entries.
 */
#include "output/manifest_compare.h"
#include "manifest_entries.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace filedigest::output {
namespace {

using hashing::HashAlgorithm;

// The digest puts content at both ends, so content 2 prints as 02000002; two entries share a
// digest only when their content agrees, and the default size of 4 lets a move match on size as
// well.
ManifestEntry file(std::string path, std::uint8_t content, std::uint64_t size = 4) {
    ManifestEntry entry;
    entry.path = std::move(path);
    entry.size = size;
    entry.digests = {{HashAlgorithm::Crc32, {content, 0, 0, content}}};
    return entry;
}

// Every manifest here records CRC32 alone, so each digest list has one entry.
Manifest tree(std::vector<ManifestEntry> entries) {
    return Manifest{{{HashAlgorithm::Crc32}, HexCase::Upper, {}}, std::move(entries)};
}

// new_path is set only for a move, and detail only where a digest, a kind change or a failure is
// told.
struct ExpectedChange {
    ChangeKind kind;
    std::string path;
    std::string new_path;
    std::string detail;
};

TEST(CompareTrees, TellsEveryKindOfChangeInPathOrder) {
    const Manifest recorded = tree({
        file("a-same", 1),
        file("b-changed", 2),
        file("c-gone", 3),
        file("d-moved-from", 4),
        file("e-now-unreadable", 5),
        typed_entry("f-was-unreadable", EntryType::failed, "ReadFile failed: Input/output error"),
        typed_entry("g-link", EntryType::link),
        typed_entry("h-link-now-file", EntryType::link),
        typed_entry("i-fifo-gone", EntryType::special),
        file("j-same-content-twice", 9),
        file("k-same-content-twice", 9),
    });
    const Manifest current = tree({
        file("a-same", 1),
        file("b-changed", 7),
        typed_entry("e-now-unreadable", EntryType::failed, "CreateFileW failed: Permission denied"),
        file("f-was-unreadable", 6),
        typed_entry("g-link", EntryType::link),
        file("h-link-now-file", 8),
        file("j-same-content-twice", 9),
        file("k-same-content-twice", 9),
        file("x-added", 3, 5),  // c-gone's digest, another size: no move
        file("z-moved-to", 4),
    });
    // Changes come sorted by path, a move under its old path. d-moved-from's digest and size turn
    // up again only at z-moved-to, so it is one moved change. x-added has c-gone's digest at size
    // 5, so they stay a missing and an added. unreadable carries the current failure, unrecorded
    // the recorded one.
    const ExpectedChange expected[] = {
        {ChangeKind::changed, "b-changed", "",
         "CRC32 differs: recorded 02000002, computed 07000007"},
        {ChangeKind::missing, "c-gone", "", ""},
        {ChangeKind::moved, "d-moved-from", "z-moved-to", ""},
        {ChangeKind::unreadable, "e-now-unreadable", "", "CreateFileW failed: Permission denied"},
        {ChangeKind::unrecorded, "f-was-unreadable", "", "ReadFile failed: Input/output error"},
        {ChangeKind::changed, "h-link-now-file", "", "recorded as a link, now a file"},
        {ChangeKind::missing, "i-fifo-gone", "", ""},
        {ChangeKind::added, "x-added", "", ""},
    };
    const TreeComparison comparison = compare_trees(recorded, current);
    ASSERT_EQ(comparison.changes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(comparison.changes[i].kind, expected[i].kind);
        EXPECT_EQ(comparison.changes[i].path, expected[i].path);
        EXPECT_EQ(comparison.changes[i].new_path, expected[i].new_path);
        EXPECT_EQ(comparison.changes[i].detail, expected[i].detail);
    }
    EXPECT_EQ(comparison.same, 4U);  // a, g, j, k
}

// Each recorded copy pairs with a different current path, in path order, a to c and b to d; e is
// left over and counts as added.
TEST(CompareTrees, TwoCopiesOfOneFileMovedPairOneToOne) {
    const TreeComparison comparison = compare_trees(
        tree({file("a", 1), file("b", 1)}), tree({file("c", 1), file("d", 1), file("e", 1)}));
    ASSERT_EQ(comparison.changes.size(), 3U);
    EXPECT_EQ(comparison.changes[0].kind, ChangeKind::moved);
    EXPECT_EQ(comparison.changes[0].new_path, "c");
    EXPECT_EQ(comparison.changes[1].kind, ChangeKind::moved);
    EXPECT_EQ(comparison.changes[1].new_path, "d");
    EXPECT_EQ(comparison.changes[2].kind, ChangeKind::added);
    EXPECT_EQ(comparison.changes[2].path, "e");
}

// The manifest was written at {1000, 500}, and a file carries over only if its time is more than
// two seconds earlier: {998, 499} is carried, {998, 500} is not. Its size and time must also match
// the recorded entry exactly.
TEST(CanCarryOver, OnlyAFileOfTheSameSizeAndTimeWrittenWellBeforeTheManifest) {
    const Timestamp manifest_written{1000, 500};
    const struct {
        const char* label;
        Timestamp recorded;
        std::uint64_t size;
        Timestamp modified;
        bool carried;
    } cases[] = {
        {"as recorded, long before", {990, 0}, 4, {990, 0}, true},
        {"another size", {990, 0}, 5, {990, 0}, false},
        {"another time", {990, 0}, 4, {990, 1}, false},
        {"just past the margin before the manifest", {998, 499}, 4, {998, 499}, true},
        {"at the margin", {998, 500}, 4, {998, 500}, false},
        {"within the margin", {999, 0}, 4, {999, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ManifestEntry recorded = file("a", 1);
        recorded.modified = c.recorded;
        EXPECT_EQ(can_carry_over(recorded, manifest_written, c.size, c.modified), c.carried);
    }
    // Failed and link entries have no digests to carry, so neither carries over.
    EXPECT_FALSE(can_carry_over(typed_entry("a", EntryType::failed, "x"), manifest_written, 0, {}));
    EXPECT_FALSE(can_carry_over(typed_entry("a", EntryType::link), manifest_written, 0, {}));
    // A manifest file may carry the earliest time there is: nothing was written well before it.
    const Timestamp earliest{std::numeric_limits<std::int64_t>::min(), 0};
    ManifestEntry oldest = file("a", 1);
    oldest.modified = earliest;
    // Here the written time is the lowest int64 seconds value, so two seconds before it lies below
    // the range; the answer must still be false.
    EXPECT_FALSE(can_carry_over(oldest, {earliest.seconds, 0}, 4, earliest));
}

}  // namespace
}  // namespace filedigest::output
