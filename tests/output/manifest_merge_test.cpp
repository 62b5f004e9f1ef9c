/*
 * Checks that shard manifests of one record, merged by merged_header and write_merged, give back
 * exactly the text build_manifest gives for the whole record, and that merged_header refuses sets
 * that are not each shard once. whole_tree builds a 70-entry record of every kind and awkward
 * name, shard_of_tree splits it with shard_of, and named renders and indexes each part. merged
 * runs the header check, then streams the merge into a TextSink.
 */
#include "output/manifest_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filedigest::output {
namespace {

using hashing::AlgorithmDigest;
using hashing::HashAlgorithm;

// Collects every block the merge writes into one string, so it can be compared with
// build_manifest's text.
class TextSink final : public DocumentSink {
  public:
    std::string text;

  private:
    void take_block(std::string_view block) override { text += block; }
};

// A failed entry's failure holds a quote and a newline, so its escaping passes through the merge.
// A file entry gets a size equal to its path length, one fixed time, and digests for both header
// algorithms in header order.
ManifestEntry entry_of(std::string path, EntryType type) {
    ManifestEntry entry;
    entry.path = std::move(path);
    entry.type = type;
    if (type == EntryType::failed) {
        entry.failure = "ReadFile failed: \"quoted\"\n";
    }
    if (type == EntryType::file) {
        entry.size = entry.path.size();
        entry.modified = {1700000000, 5};
        entry.digests = {{HashAlgorithm::Sha256, std::vector<std::uint8_t>(32, 0x5A)},
                         {HashAlgorithm::Crc32, {0x35, 0x24, 0x41, 0xc2}}};
    }
    return entry;
}

// A record's manifest of every kind of entry, under names stored as they are, escaped in JSON, and
// in the escaped form of bytes outside UTF-8.
Manifest whole_tree(HexCase hex_case = HexCase::Lower) {
    Manifest whole{{{HashAlgorithm::Sha256, HashAlgorithm::Crc32}, hex_case}, {}};
    const std::vector<std::string> names = {
        "a",       "b/c",  "\xC3\xA9t\xC3\xA9", "quote\"d", "line\nfeed", "back\\slash",
        "bad\xFF", "\xFE", "dir/\xC3(\xFF)",    "z",
    };
    const EntryType types[] = {EntryType::file, EntryType::failed, EntryType::link,
                               EntryType::special};
    // Ten names cycle through the four kinds, so the kinds fall on names of several escaping
    // forms; with the 60 many/ files this makes 70 entries.
    for (std::size_t i = 0; i < names.size(); ++i) {
        whole.entries.push_back(entry_of(names[i], types[i % 4]));
    }
    for (int i = 0; i < 60; ++i) {
        whole.entries.push_back(entry_of("many/" + std::to_string(i), EntryType::file));
    }
    // Sorted by path, so the whole record and every shard list their entries in the same order.
    std::sort(whole.entries.begin(), whole.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return whole;
}

NamedManifest named(const std::string& name, const Manifest& manifest) {
    // The merge reads each shard from its text and index, not from the entries.
    std::string text = build_manifest(manifest);
    auto index = index_manifest(text);
    EXPECT_TRUE(index) << index.error().message;
    return {name, {std::move(text), std::move(*index)}};
}

Manifest shard_of_tree(const Manifest& whole, Shard shard) {
    Manifest part{whole.header, {}};
    part.header.shard = shard;
    for (const ManifestEntry& entry : whole.entries) {
        // An entry goes to the shard whose index shard_of gives for its path, so the shards
        // together hold each entry once.
        if (shard_of(entry.path, shard.count) == shard.index) {
            part.entries.push_back(entry);
        }
    }
    return part;
}

std::vector<NamedManifest> shards_of(const Manifest& whole, std::uint32_t count,
                                     const std::string& prefix = "s") {
    std::vector<NamedManifest> shards;
    for (std::uint32_t index = 0; index < count; ++index) {
        // Names are the prefix plus the index, such as s0 and s1; the refusal messages quote these
        // names.
        shards.push_back(
            named(prefix + std::to_string(index), shard_of_tree(whole, {index, count})));
    }
    return shards;
}

// A header error stops the merge before anything is written, and finish is called before the text
// is read.
Result<std::string> merged(const std::vector<NamedManifest>& shards) {
    const auto header = merged_header(shards);
    if (!header) {
        return unexpected(header.error());
    }
    TextSink sink;
    write_merged(*header, shards, sink);
    sink.finish();
    return sink.text;
}

// For both hex cases and each count, the merge must match the whole record's text in the given
// order and in reverse, so the result cannot depend on the order the shards are passed.
TEST(MergeShards, GivesTheWholeRecordsTextWhateverTheCountAndOrder) {
    for (const HexCase hex_case : {HexCase::Lower, HexCase::Upper}) {
        const Manifest whole = whole_tree(hex_case);
        // 13 shards of 70 entries leave some empty.
        for (const std::uint32_t count : {1u, 2u, 3u, 8u, 13u}) {
            SCOPED_TRACE(count);
            std::vector<NamedManifest> shards = shards_of(whole, count);
            const auto forward = merged(shards);
            ASSERT_TRUE(forward) << forward.error().message;
            EXPECT_EQ(*forward, build_manifest(whole));
            std::reverse(shards.begin(), shards.end());
            const auto backward = merged(shards);
            ASSERT_TRUE(backward) << backward.error().message;
            EXPECT_EQ(*backward, build_manifest(whole));
        }
    }
    // An empty record split in two leaves both shards empty, and their merge must still give the
    // empty record's text.
    const Manifest empty{{{HashAlgorithm::Crc32}, HexCase::Lower}, {}};
    const auto none = merged(shards_of(empty, 2));
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, build_manifest(empty));
}

TEST(MergeShards, RefusesShardsThatAreNotEachShardOfOneRecordOnce) {
    const Manifest whole = whole_tree();
    const std::vector<NamedManifest> two = shards_of(whole, 2);
    const std::vector<NamedManifest> three = shards_of(whole, 3, "t");
    Manifest crc_only = whole;
    crc_only.header.algorithms = {HashAlgorithm::Crc32};
    crc_only.entries.clear();
    // c1 is shard 1 of 2 with fewer algorithms; paired with s0 it completes the count and shares
    // the case, so the algorithms are the difference the refusal must name.
    const NamedManifest other_algorithms = named("c1", shard_of_tree(crc_only, {1, 2}));
    const NamedManifest other_case = named("u1", shard_of_tree(whole_tree(HexCase::Upper), {1, 2}));
    const NamedManifest whole_record = named("whole", whole);
    const struct {
        const char* label;
        std::vector<NamedManifest> shards;
        std::string message;
    } cases[] = {
        {"a shard missing", {three[0], three[2]}, "shard 1/3 is missing"},
        {"a shard given twice",
         {two[0], two[1], two[1]},
         R"(shard 1/2 is given twice: "s1" and "s1")"},
        {"shards of different counts",
         {two[0], three[1]},
         R"("s0" and "t1" are shards of different counts (2 and 3))"},
        {"different algorithms",
         {two[0], other_algorithms},
         R"("s0" and "c1" record different algorithms)"},
        {"different case",
         {two[0], other_case},
         R"("s0" and "u1" record their digests in different case)"},
        {"a whole record",
         {two[0], whole_record},
         R"("whole" is not a shard manifest (it has no "shard"))"},
    };
    // merged_header alone refuses each set, before any merging, with exactly the message shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto header = merged_header(c.shards);
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error().message, c.message);
    }
}

}  // namespace
}  // namespace filedigest::output
