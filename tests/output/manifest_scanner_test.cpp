/*
 * Checks EntryScanner, which reads a single manifest entry line under a ManifestHeader, against
 * the writer manifest_entry_line and the full reader parse_manifest. The first test writes entries
 * of every kind with the writer and scans each line back with scan and scan_path; it requires the
 * same entry and path, and in_line only where the raw path opens the line. The second test shows
 * that a failure text that is not UTF-8 reads back as the text the writer emitted, and that this
 * text then rewrites to the same line. The third test feeds lines that are JSON but not in the
 * writer's form, and requires both scanner calls and the reader to refuse each one.
 */
#include "output/manifest_scanner.h"
#include "manifest_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace filedigest::output {
namespace {

using hashing::AlgorithmDigest;
using hashing::HashAlgorithm;

// Only path, size, modified and digests are set, so the type and failure keep ManifestEntry's
// defaults.
ManifestEntry hashed(std::string path, std::uint64_t size, Timestamp modified,
                     std::vector<AlgorithmDigest> digests) {
    ManifestEntry entry;
    entry.path = std::move(path);
    entry.size = size;
    entry.modified = modified;
    entry.digests = std::move(digests);
    return entry;
}

// The leading 'c' keeps the name non-empty. The loop then adds the 31 bytes 1 through 0x1F and
// leaves out NUL, which the reader refuses in a path.
std::string every_control_byte() {
    std::string text = "c";
    for (char c = 1; c < 0x20; ++c) {
        text += c;
    }
    return text;
}

// Digests of no meaning, one per algorithm of the table, with every hex digit in them.
std::vector<AlgorithmDigest> digests_of_every_algorithm() {
    std::vector<AlgorithmDigest> digests;
    for (const hashing::AlgorithmInfo& info : hashing::algorithm_table) {
        AlgorithmDigest digest{info.id, {}};
        for (std::size_t i = 0; i < info.digest_size; ++i) {
            // The value is truncated to a byte: i=0 gives 0x0A, i=1 gives 0x29 and i=8 gives 258,
            // which wraps to 0x02, so the digits shift across both nibbles.
            digest.digest.push_back(static_cast<std::uint8_t>(i * 0x1F + 0x0A));
        }
        digests.push_back(std::move(digest));
    }
    return digests;
}

const AlgorithmDigest sha256_ab{HashAlgorithm::Sha256, std::vector<std::uint8_t>(32, 0xAB)};
// This is a well-formed lower-case 64-digit SHA-256 value, so in file_line only the field a case
// changes can make it fail.
const std::string sha256_hex(64, 'a');

TEST(EntryScanner, TakesEveryLineTheWriterGivesAsItsValues) {
    // Paired below with 999'999'999 and 1 nanoseconds, these are the widest second counts the
    // writer can print, in both signs.
    constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    const std::vector<ManifestEntry> entries = {
        typed_entry("plain", EntryType::link),
        typed_entry(every_control_byte(), EntryType::special),
        typed_entry("quote\"back\\slash/del\x7F/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5", EntryType::link),
        typed_entry("bad\xFF/a\\b\xC3", EntryType::link),  // stored escaped
        typed_entry("\xED\xA0\x80", EntryType::link),      // an unpaired surrogate, stored escaped
        typed_entry("f", EntryType::failed, "ReadFile failed: " + every_control_byte() + "\"\\"),
        hashed("h", 0, {0, 0}, {sha256_ab}),
        hashed("h", std::numeric_limits<std::uint64_t>::max(), {earliest, 999'999'999},
               {sha256_ab}),
        hashed("h", 10, {latest, 1}, {sha256_ab}),
        hashed("h", 10, {-1, 0}, {sha256_ab}),
    };
    // The header names only SHA-256 in lower case, which matches sha256_ab.
    const ManifestHeader one{{HashAlgorithm::Sha256}, HexCase::Lower};
    for (const ManifestEntry& entry : entries) {
        const std::string line = manifest_entry_line(entry, HexCase::Lower);
        SCOPED_TRACE(line);
        // A fresh scanner is built for each call, so scan_path cannot rely on anything scan left
        // behind.
        const std::optional<ManifestEntry> scanned = EntryScanner(one).scan(line);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, entry);
        const std::optional<ScannedPath> path = EntryScanner(one).scan_path(line);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->bytes(), entry.path);
        // in_line must hold exactly when the line starts with the path as raw bytes under "path":
        // true for "plain" and "h", false for a quote or a control byte (JSON-escaped) or
        // "bad\xFF" (under escaped_path).
        EXPECT_EQ(path->in_line(), line.find(R"({"path":")" + entry.path + "\"") == 0);
    }
    std::vector<hashing::HashAlgorithm> all;
    for (const hashing::AlgorithmInfo& info : hashing::algorithm_table) {
        all.push_back(info.id);
    }
    // Every algorithm of the table is named, in table order, and the check runs in both hex cases.
    for (const HexCase hex_case : {HexCase::Lower, HexCase::Upper}) {
        const ManifestEntry entry = hashed("all", 3, {1, 2}, digests_of_every_algorithm());
        const std::string line = manifest_entry_line(entry, hex_case);
        SCOPED_TRACE(line);
        const std::optional<ManifestEntry> scanned = EntryScanner({all, hex_case}).scan(line);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, entry);
        const std::optional<ScannedPath> path = EntryScanner({all, hex_case}).scan_path(line);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->bytes(), "all");
        EXPECT_TRUE(path->in_line());
    }
}

TEST(EntryScanner, AFailureOfAnyBytesReadsBackAsItsWrittenText) {
    const std::string line =
        manifest_entry_line(typed_entry("f", EntryType::failed, "no \xFF UTF-8"), HexCase::Lower);
    const std::optional<ManifestEntry> scanned =
        EntryScanner({{HashAlgorithm::Sha256}, HexCase::Lower}).scan(line);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->failure, "no \xEF\xBF\xBD UTF-8");
    EXPECT_EQ(manifest_entry_line(*scanned, HexCase::Lower), line);
}

// Builds a file entry line for path "a" from raw text for size, modified and data; by default the
// data is a single well-formed SHA-256 member.
std::string file_line(const std::string& size, const std::string& modified,
                      const std::string& data = R"({"SHA-256":")" + sha256_hex + R"("})") {
    return R"({"path":"a","size":)" + size + R"(,"modified":)" + modified + R"(,"data":)" + data +
           "}";
}

// Each is JSON for an entry, or nearly, but not in the one form the writer gives: the scanner
// leaves it, and the reader refuses it.
TEST(EntryScanner, LeavesEveryOtherFormToTheReaderWhichRefusesIt) {
    const struct {
        const char* label;
        std::string line;
    } cases[] = {
        {"escaped solidus", R"({"path":"a\/b","type":"link"})"},
        {"a letter escaped", R"({"path":"\u0041","type":"link"})"},
        {"line feed in the long form", R"({"path":"a\u000ab","type":"link"})"},
        {"upper-case hex in an escape", R"({"path":"a\u001Fb","type":"link"})"},
        {"a control byte unescaped", "{\"path\":\"a\tb\",\"type\":\"link\"}"},
        {"a byte outside UTF-8 under path", "{\"path\":\"a\xFF\",\"type\":\"link\"}"},
        {"a UTF-8 name under escaped_path", R"({"escaped_path":"abc","type":"link"})"},
        {"a lower-case escape", R"({"escaped_path":"\\xff","type":"link"})"},
        {"an escape of a UTF-8 byte", R"({"escaped_path":"\\xFF\\x41","type":"link"})"},
        {"a blank", R"({"path":"a", "type":"link"})"},
        {"text after the entry", R"({"path":"a","type":"link"}x)"},
        {"an unended string", R"({"path":"a)"},
        {"an unknown type", R"({"path":"a","type":"door"})"},
        {"a failure that is no string", R"({"path":"a","failure":1})"},
        {"a size with a leading zero", file_line("03", "[1,0]")},
        {"a size past 64 bits", file_line("18446744073709551616", "[1,0]")},
        {"a negative size", file_line("-1", "[1,0]")},
        {"minus zero seconds", file_line("3", "[-0,0]")},
        {"seconds past 64 bits", file_line("3", "[9223372036854775808,0]")},
        {"seconds before 64 bits", file_line("3", "[-9223372036854775809,0]")},
        {"a second of nanoseconds", file_line("3", "[1,1000000000]")},
        {"nanoseconds with a leading zero", file_line("3", "[1,05]")},
        {"a blank in the time", file_line("3", "[1, 5]")},
        {"upper-case digest",
         file_line("3", "[1,0]", R"({"SHA-256":")" + std::string(64, 'A') + R"("})")},
        {"short digest",
         file_line("3", "[1,0]", R"({"SHA-256":")" + std::string(63, 'a') + R"("})")},
        {"long digest",
         file_line("3", "[1,0]", R"({"SHA-256":")" + std::string(65, 'a') + R"("})")},
        {"another algorithm", file_line("3", "[1,0]", R"({"CRC32":"352441c2"})")},
        {"one digest as several",
         file_line("3", "[1,0]", R"({"Hashes":{"value":[{"SHA-256":")" + sha256_hex + R"("}]}})")},
    };
    const ManifestHeader header{{HashAlgorithm::Sha256}, HexCase::Lower};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(EntryScanner(header).scan(c.line));
        EXPECT_FALSE(EntryScanner(header).scan_path(c.line));
        // The line sits between a real header line and the closing "]}", so the whole manifest's
        // only flaw is this line.
        EXPECT_FALSE(parse_manifest(manifest_header_line(header) + "\n" + c.line + "\n]}\n"));
    }
}

}  // namespace
}  // namespace filedigest::output
