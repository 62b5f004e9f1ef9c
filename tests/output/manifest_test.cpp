/*
 * Tests the manifest writer build_manifest, the reader parse_manifest, the indexer index_manifest,
 * shard_of and escape_path against text written by hand. sample() and sample_text describe the
 * same manifest: building the first must give the second, and reading the second must give back
 * the first. Refusal cases come from with_line, which swaps one line of sample_text. Each refusal
 * must carry a message naming the line, and the indexer must refuse with the same message. The
 * indexer's paths and lines are also held to the reader's on fixed texts and on every seed in the
 * fuzz corpus with every one-byte change.
 */
#include "output/manifest.h"
#include "manifest_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace filedigest::output {
namespace {

using hashing::AlgorithmDigest;
using hashing::HashAlgorithm;

// Digests of no meaning: the manifest only carries them.
const std::string zeros64(64, '0');
// This is the lower-case text of crc32_abc's four bytes, for the one-algorithm manifests in lower
// case.
const std::string crc_hex = "352441c2";

// The size and time are fixed, so file entries differ only in path and digests.
ManifestEntry file_entry(std::string path, std::vector<AlgorithmDigest> digests) {
    ManifestEntry entry;
    entry.path = std::move(path);
    entry.size = 3;
    entry.modified = {1700000000, 123456789};
    entry.digests = std::move(digests);
    return entry;
}

const AlgorithmDigest sha256_zeros{HashAlgorithm::Sha256, std::vector<std::uint8_t>(32, 0)};
const AlgorithmDigest crc32_abc{HashAlgorithm::Crc32, {0x35, 0x24, 0x41, 0xc2}};

// The text is written out by hand, as the manifest looks, not made by the writer.
const std::string header_two = R"({"manifest_schema":1,"algorithms":["SHA-256","CRC32"],)"
                               R"("case":"upper","entries":[)";
// With two algorithms the digests nest under "Hashes"/"value" as an array of one-member objects in
// header order. With one algorithm, as in AnEmptyTreeAndOneAlgorithm, data is a flat object.
const std::string data_two =
    R"({"Hashes":{"value":[{"SHA-256":")" + zeros64 + R"("},{"CRC32":"352441C2"}]}})";

// The entries are in the byte order the reader demands: "a\n" sorts before "a\\" because 0x0A is
// below 0x5C, and "dir/f" < "dir/g" < "dir/\xFF". They cover each entry type and one name that is
// not UTF-8.
Manifest sample() {
    return Manifest{
        {{HashAlgorithm::Sha256, HashAlgorithm::Crc32}, HexCase::Upper},
        {
            typed_entry("a\nfeed", EntryType::link),
            file_entry("a\\b", {sha256_zeros, crc32_abc}),
            typed_entry("dir/fifo", EntryType::special),
            typed_entry("dir/gone", EntryType::failed, "ReadFile failed: Input/output error"),
            file_entry("dir/\xFF\xC3\xA9", {sha256_zeros, crc32_abc}),
        }};
}

// Every entry line except the last ends with a comma, and then "]}" and a final line feed follow.
// Under escaped_path the 0xFF byte appears as the text \xFF, with its backslash doubled by JSON,
// while the bytes after it stay raw.
const std::string sample_text =
    header_two + "\n" + R"({"path":"a\nfeed","type":"link"},)" + "\n" +
    R"({"path":"a\\b","size":3,"modified":[1700000000,123456789],"data":)" + data_two + "},\n" +
    R"({"path":"dir/fifo","type":"special"},)" + "\n" +
    R"({"path":"dir/gone","failure":"ReadFile failed: Input/output error"},)" + "\n" +
    R"({"escaped_path":"dir/\\xFF)" + "\xC3\xA9" +
    R"(","size":3,"modified":[1700000000,123456789],"data":)" + data_two + "}\n" + "]}\n";

TEST(Manifest, WritesOneLinePerEntryInTheDocumentedForm) {
    EXPECT_EQ(build_manifest(sample()), sample_text);
}

TEST(Manifest, ReadsBackExactlyWhatItWrote) {
    const auto read = parse_manifest(sample_text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->header, sample().header);
    EXPECT_EQ(read->entries, sample().entries);
}

TEST(Manifest, IndexesEachEntryByItsLineAndItsPath) {
    const auto index = index_manifest(sample_text);
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->header, sample().header);
    const std::vector<ManifestEntry> entries = sample().entries;
    ASSERT_EQ(index->entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(escape_path(entries[i].path));
        // path() must resolve JSON escapes. line() must give the entry's text without its
        // separating comma, since manifest_entry_line writes none.
        EXPECT_EQ(index->path(sample_text, index->entries[i]), entries[i].path);
        EXPECT_EQ(index->line(sample_text, index->entries[i]),
                  manifest_entry_line(entries[i], HexCase::Upper));
    }
    // Only a path whose JSON string holds an escape is copied: "a\nfeed", "a\\b" and the
    // escaped form of "dir/\xFF\xC3\xA9".
    EXPECT_EQ(index->decoded_paths, "a\nfeed" + std::string("a\\b") + "dir/\xFF\xC3\xA9");
}

TEST(Manifest, AnEmptyTreeAndOneAlgorithm) {
    // With no entries, the "]}" line follows the header line directly.
    const Manifest empty{{{HashAlgorithm::Crc32}, HexCase::Lower}, {}};
    const std::string text =
        R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower","entries":[)"
        "\n]}\n";
    EXPECT_EQ(build_manifest(empty), text);
    const auto read = parse_manifest(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->entries.empty());

    // With one algorithm, data is a flat object whose lower-case digest sits under the algorithm's
    // name.
    const Manifest one{{{HashAlgorithm::Crc32}, HexCase::Lower}, {file_entry("x", {crc32_abc})}};
    EXPECT_EQ(build_manifest(one),
              R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower","entries":[)"
              "\n"
              R"({"path":"x","size":3,"modified":[1700000000,123456789],"data":{"CRC32":")" +
                  crc_hex + "\"}}\n]}\n");
}

TEST(ManifestShard, FnvOfTheStoredPathModuloTheCount) {
    // FNV-1a 64's published values for "", "a" and "foobar" (cbf29ce484222325, af63dc4c8601ec8c,
    // 85944171f73967e8), and the hash of a non-UTF-8 name taken over its escaped form: the value
    // of "bad\xFF" as text, not of the bytes 'b' 'a' 'd' 0xFF.
    const struct {
        std::string path;
        std::uint32_t count;
        std::uint32_t shard;
    } cases[] = {
        {"a", 1, 0},
        {"a", 1'000'000, 641996},
        {"a", 7, 5},
        {"foobar", 1'000'000, 436968},
        {"foobar", 7, 6},
        {"dir/\xC3\xA9t\xC3\xA9.txt", 1'000'000, 882629},
        {"bad\xFF", 1'000'000, 187864},
        {"a\\b", 1'000'000, 688214},
    };
    // The empty string has no row in the table, so its hash modulo 1'000'000 is checked directly
    // here.
    EXPECT_EQ(0xcbf29ce484222325 % 1'000'000, 656037u);
    for (const auto& c : cases) {
        // Printing the path through escape_path keeps bytes that are not UTF-8 readable in a
        // failure.
        EXPECT_EQ(shard_of(c.path, c.count), c.shard) << escape_path(c.path);
    }
}

TEST(ManifestShard, HeaderNamesTheShardAndTheReaderHoldsEntriesToIt) {
    // With N=7, the table above puts "a" in shard 5, so it belongs to Shard{5, 7}. "foobar" falls
    // in shard 6, which is why the first refused case names it.
    Manifest shard{{{HashAlgorithm::Crc32}, HexCase::Lower, Shard{5, 7}},
                   {typed_entry("a", EntryType::link)}};
    // The shard member must sit between case and entries; the "shard before the case" case is
    // refused for putting it elsewhere.
    const std::string header = R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower",)"
                               R"("shard":[5,7],"entries":[)";
    const std::string text = header + "\n" + R"({"path":"a","type":"link"})" + "\n]}\n";
    EXPECT_EQ(build_manifest(shard), text);
    const auto read = parse_manifest(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->header, shard.header);

    // K below N excludes [7,7], and [0,0] has no count. A negative K is refused with the same
    // message.
    const struct {
        const char* label;
        std::string text;
        std::string message;
    } refused[] = {
        {"entry of another shard", header + "\n" + R"({"path":"foobar","type":"link"})" + "\n]}\n",
         "not a manifest: line 2: the path \"foobar\" is not in shard 5/7"},
        {"K not below N",
         R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower",)"
         R"("shard":[7,7],"entries":[)"
         "\n]}\n",
         "not a manifest: line 1 does not name its shard as K and N, K below N"},
        {"no count",
         R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower",)"
         R"("shard":[0,0],"entries":[)"
         "\n]}\n",
         "not a manifest: line 1 does not name its shard as K and N, K below N"},
        {"negative",
         R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower",)"
         R"("shard":[-1,2],"entries":[)"
         "\n]}\n",
         "not a manifest: line 1 does not name its shard as K and N, K below N"},
        {"shard before the case",
         R"({"manifest_schema":1,"algorithms":["CRC32"],"shard":[0,2],)"
         R"("case":"lower","entries":[)"
         "\n]}\n",
         "not a manifest: line 1 is not written as filedigest-tree writes its header"},
    };
    // The reader and the indexer must agree on the whole message, prefix included.
    for (const auto& c : refused) {
        const auto read_refused = parse_manifest(c.text);
        ASSERT_FALSE(read_refused) << c.label;
        EXPECT_EQ(read_refused.error().message, c.message) << c.label;
        const auto index_refused = index_manifest(c.text);
        ASSERT_FALSE(index_refused) << c.label;
        EXPECT_EQ(index_refused.error().message, c.message) << c.label;
    }
}

// Bytes that form UTF-8 stay raw. Each other byte becomes a backslash, x and two upper-case hex
// digits, and a literal backslash is doubled so that the escape can be undone.
TEST(ManifestPathEscape, KeepsUtf8AndEscapesEveryOtherByteReversibly) {
    const struct {
        std::string bytes;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"\xFF", "\\xFF"},
        {"a\\b\x80", "a\\\\b\\x80"},
        {"\xC3\xA9\xC3", "\xC3\xA9\\xC3"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // an unpaired surrogate as Windows names carry it
        {"\n\x01\xFE", "\n\x01\\xFE"},        // JSON escapes the control bytes itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(escape_path(c.bytes), c.escaped);
    }
}

// Lines are split at each line feed and counted from 0, so index 0 is the header, 1 to 5 are the
// entries and 6 is "]}". A refusal message counts from 1. The index must be below 7.
std::string with_line(std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = sample_text.find('\n'); end != std::string::npos;
         end = sample_text.find('\n', start)) {
        lines.push_back(sample_text.substr(start, end - start));
        start = end + 1;
    }
    lines[index] = line;
    std::string text;
    for (const std::string& each : lines) {
        text += each + "\n";
    }
    return text;
}

// The comma defaults to on, because a replaced middle entry must still end with the separator.
std::string link_line(const std::string& path_member, bool comma = true) {
    return "{" + path_member + R"(,"type":"link"})" + (comma ? "," : "");
}

TEST(ManifestReader, RefusesWhatRecordWouldNotWriteNamingTheEntry) {
    const struct {
        const char* label;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty", "", "not a manifest: it does not end with a line feed"},
        {"no end", sample_text.substr(0, sample_text.size() - 3),
         "not a manifest: its last line is not \"]}\""},
        {"not JSON", "{\n]}\n",
         "not a manifest: line 1 is not the header of a manifest of format 1"},
        {"format 2",
         with_line(0, R"({"manifest_schema":2,"algorithms":["SHA-256","CRC32"],)"
                      R"("case":"upper","entries":[)"),
         "line 1 is not the header of a manifest of format 1"},
        {"algorithms out of order",
         with_line(0, R"({"manifest_schema":1,"algorithms":["CRC32","SHA-256"],)"
                      R"("case":"upper","entries":[)"),
         "line 1 does not name the algorithms once each in filedigest's order"},
        {"unknown case",
         with_line(0, R"({"manifest_schema":1,"algorithms":["CRC32"],)"
                      R"("case":"mixed","entries":[)"),
         "line 1 does not name the algorithms and the case"},
        {"no case",
         with_line(0, R"({"manifest_schema":1,"algorithms":["SHA-256","CRC32"],"entries":[)"),
         "line 1 does not name the algorithms and the case"},
        {"a start time in the header",
         with_line(0, R"({"manifest_schema":1,"algorithms":["SHA-256","CRC32"],)"
                      R"("case":"upper","started":[1700000100,5],"entries":[)"),
         "line 1 is not written as filedigest-tree writes its header"},
        {"nanoseconds out of range",
         with_line(
             1, R"({"path":"a\\b","size":3,"modified":[1,1000000000],"data":)" + data_two + "},"),
         "line 2 (\"a\\\\b\") is not an entry as filedigest-tree writes it"},
        {"header spaced",
         with_line(0, R"({"manifest_schema": 1,"algorithms":["SHA-256","CRC32"],)"
                      R"("case":"upper","entries":[)"),
         "line 1 is not written as filedigest-tree writes its header"},
        {"parent", with_line(2, link_line(R"("path":"../etc/passwd")")),
         "line 3: the path \"../etc/passwd\" leaves the root through \"..\""},
        {"parent inside", with_line(2, link_line(R"("path":"a/../../x")")),
         "line 3: the path \"a/../../x\" leaves the root through \"..\""},
        {"absolute", with_line(2, link_line(R"("path":"/etc/passwd")")),
         "line 3: the path \"/etc/passwd\" is absolute"},
        {"empty path", with_line(2, link_line(R"("path":"")")), "line 3: the path \"\" is empty"},
        {"empty component", with_line(2, link_line(R"("path":"a//b")")),
         "line 3: the path \"a//b\" has an empty or \".\" component"},
        {"dot component", with_line(2, link_line(R"("path":"a/./b")")),
         "line 3: the path \"a/./b\" has an empty or \".\" component"},
        {"trailing slash", with_line(2, link_line(R"("path":"a\nf/")")),
         "line 3: the path \"a\\nf/\" has an empty or \".\" component"},
        {"NUL", with_line(2, link_line(R"("path":"a\u0000b")")),
         "line 3: the path \"a\\x00b\" holds a NUL byte"},
        {"control bytes reach the message escaped",
         with_line(2, link_line(R"("path":"..\u001b[2J")")),
         "line 3: the path \"..\\x1B[2J\" comes before the entry above it"},
        {"given twice", with_line(2, link_line(R"("path":"a\nfeed")")),
         "line 3: the path \"a\\nfeed\" is given twice"},
        {"out of order", with_line(2, link_line(R"("path":"a")")),
         "line 3: the path \"a\" comes before the entry above it"},
        {"escaped form of a UTF-8 name", with_line(2, link_line(R"("escaped_path":"a\\x6Eb")")),
         "line 3 (\"anb\") is not an entry as filedigest-tree writes it"},
        {"lower-case escape", with_line(2, link_line(R"("escaped_path":"a\\xffb")")),
         "line 3 is not an entry as filedigest-tree writes it"},
        {"unknown escape", with_line(2, link_line(R"("escaped_path":"a\\u00ff")")),
         "line 3 is not an entry as filedigest-tree writes it"},
        {"unknown type", with_line(2, R"({"path":"b","type":"door"},)"),
         "line 3 (\"b\") is not an entry as filedigest-tree writes it"},
        {"a member more", with_line(2, R"({"path":"b","type":"link","more":1},)"),
         "line 3 (\"b\") is not an entry as filedigest-tree writes it"},
        {"digests of another algorithm",
         with_line(1, R"({"path":"a\\b","size":3,"modified":[1,0],"data":{"CRC32":"352441C2"}},)"),
         "line 2 (\"a\\\\b\") is not an entry as filedigest-tree writes it"},
        {"digests in the other case",
         with_line(1, R"({"path":"a\\b","size":3,"modified":[1,0],"data":{"Hashes":{"value":)"
                      R"([{"SHA-256":")" +
                          zeros64 + R"("},{"CRC32":"352441c2"}]}}},)"),
         "line 2 (\"a\\\\b\") is not an entry as filedigest-tree writes it"},
        {"negative size",
         with_line(1, R"({"path":"a\\b","size":-3,"modified":[1,0],"data":)" + data_two + "},"),
         "line 2 (\"a\\\\b\") is not an entry as filedigest-tree writes it"},
        {"nested deeper than any entry",
         with_line(2, R"({"path":"b","size":)" + std::string(100000, '[') + "0" +
                          std::string(100000, ']') + "},"),
         "line 3 is not an entry as filedigest-tree writes it"},
        {"a header nested deeper than any",
         with_line(0, R"({"manifest_schema":1,"algorithms":)" + std::string(100000, '[') +
                          std::string(100000, ']') + R"(,"case":"upper","entries":[)"),
         "line 1 is not the header of a manifest of format 1"},
        {"a comma after the last entry", with_line(5, link_line(R"("path":"z")")),
         "line 6 ends the entries with a comma"},
        {"no comma between entries", with_line(2, link_line(R"("path":"b")", false)),
         "line 3 does not end with the comma between entries"},
    };
    // Some expected messages leave out the "not a manifest: " prefix, so only containment is
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = parse_manifest(c.text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
        // A raw line feed from a path such as "a\nfeed" must never reach the message unescaped.
        EXPECT_EQ(read.error().message.find('\n'), std::string::npos);
        const auto index = index_manifest(c.text);
        ASSERT_FALSE(index);
        // The indexer must refuse the same text with exactly the reader's message.
        EXPECT_EQ(index.error().message, read.error().message);
    }
}

TEST(ManifestReader, RefusesALineLongerThanAnyItWritesAndNoShorterOne) {
    const std::string header = R"({"manifest_schema":1,"algorithms":["CRC32"],"case":"lower",)"
                               R"("entries":[)";
    // The framing is 25 bytes, so length is the whole line without its line feed. The helper needs
    // a length of at least 25.
    const auto with_path_line = [&header](std::size_t length) {
        const std::string framing = R"({"path":"","type":"link"})";
        return header + "\n" + R"({"path":")" + std::string(length - framing.size(), 'x') +
               R"(","type":"link"})" + "\n]}\n";
    };
    // This passes only if the limit counts the line without its line feed; one byte more is
    // refused below.
    const auto longest = parse_manifest(with_path_line(longest_manifest_line));
    ASSERT_TRUE(longest) << longest.error().message;
    const auto longer = parse_manifest(with_path_line(longest_manifest_line + 1));
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().message,
              "not a manifest: line 2 is longer than any line of a manifest (1048576 bytes)");
    EXPECT_TRUE(index_manifest(with_path_line(longest_manifest_line)));
    const auto index_longer = index_manifest(with_path_line(longest_manifest_line + 1));
    ASSERT_FALSE(index_longer);
    EXPECT_EQ(index_longer.error().message, longer.error().message);
}

// The index holds each text to exactly what the reader holds it to: the same manifests taken, the
// same line for each refused, and for each taken the reader's paths and the writer's lines.
void expect_index_as_read(const std::string& text) {
    const auto read = parse_manifest(text);
    const auto index = index_manifest(text);
    // The indexer and the reader must agree on whether the text is taken before their contents are
    // compared.
    ASSERT_EQ(bool(index), bool(read));
    if (!read) {
        EXPECT_EQ(index.error().message, read.error().message);
        return;
    }
    EXPECT_EQ(index->header, read->header);
    ASSERT_EQ(index->entries.size(), read->entries.size());
    for (std::size_t i = 0; i < read->entries.size(); ++i) {
        EXPECT_EQ(index->path(text, index->entries[i]), read->entries[i].path);
        // The index's line must equal the writer's line in the hex case the header names.
        EXPECT_EQ(index->line(text, index->entries[i]),
                  manifest_entry_line(read->entries[i], read->header.hex_case));
    }
}

// Each byte of text in turn dropped, or replaced by one of those that make or break its form.
std::vector<std::string> one_byte_changes(const std::string& text) {
    // A text of n bytes yields n deletions plus up to nine replacements each, skipping a byte that
    // already matches, so at most 10n variants.
    std::vector<std::string> changed;
    for (std::size_t at = 0; at < text.size(); ++at) {
        changed.push_back(text.substr(0, at) + text.substr(at + 1));
        // The replacements are a quote, a backslash, a comma, a line feed, a slash, a digit, a
        // letter, a control byte and a byte outside ASCII.
        for (const char byte : {'"', '\\', ',', '\n', '/', '0', 'A', '\x01', '\xFF'}) {
            if (text[at] != byte) {
                changed.push_back(text);
                changed.back()[at] = byte;
            }
        }
    }
    return changed;
}

TEST(ManifestIndex, TakesExactlyWhatTheReaderTakesOfTheFuzzersSeedsAndTheirChanges) {
    std::size_t taken = 0;
    std::size_t refused = 0;
    for (const auto& seed :
         std::filesystem::directory_iterator(FILEDIGEST_FUZZ_CORPUS_DIR "/fuzz_manifest_reader")) {
        SCOPED_TRACE(seed.path().filename().string());
        std::ifstream file(seed.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        expect_index_as_read(text);
        // Only seeds the reader takes are mutated; a refused seed is compared once and counted.
        if (!parse_manifest(text)) {
            ++refused;
            continue;
        }
        ++taken;
        // Each variant may be taken or refused, but the indexer must always match the reader.
        for (const std::string& changed : one_byte_changes(text)) {
            expect_index_as_read(changed);
        }
    }
    // The seeds hold manifests both taken and refused, so that neither half of the comparison is
    // empty.
    EXPECT_GT(taken, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace filedigest::output
