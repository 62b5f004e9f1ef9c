// The manifest reader against a writer of this file's own, which neither reuses the reader nor the
// project's writer: its JSON strings, the escaped form of a name outside UTF-8 (by the Unicode
// standard's table of well-formed sequences), the shard a path falls in (FNV-1a, 64 bits) and the
// layout of the lines are written here from the manual's description of the format.
//
// Each input is read three ways (FuzzedDataProvider for the last two):
//   - as a manifest itself, as the seeds are: whatever the reader accepts must be exactly the text
//     both writers give for what it read, sorted, each path once, every path below the root and in
//     the header's shard; whatever it refuses, it refuses with one line of visible text;
//   - as the choices of a manifest this file writes: the header (algorithms, case, an optional
//     shard) and entries of every kind, with names made of pieces Linux allows (controls, quotes,
//     backslashes, characters of every UTF-8 length, bytes outside UTF-8); the reader must accept
//     it and read back exactly those values;
//   - as one change of that manifest, chosen from a list of what filedigest-tree never writes,
//     each of which the reader must refuse.
// Each text is also indexed, as merge reads its shards: the index must take exactly what the reader
// takes, refuse the rest with the reader's line, and place each entry as the reader read it.
// The algorithms' names, order and digest lengths come from tests/data/known_answers.json.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/known_answers.h"
#include "oracle_text.h"
#include "output/manifest.h"

namespace {

using filedigest::hashing::AlgorithmDigest;
using filedigest::hashing::HashAlgorithm;
using filedigest::output::EntryType;
using filedigest::output::HexCase;
using filedigest::output::Manifest;
using filedigest::output::ManifestEntry;
using filedigest::output::ManifestHeader;
using filedigest::output::Shard;
using filedigest::output::Timestamp;
using filedigest::test::hex_length;
using filedigest::test::hex_of;
using filedigest::test::known_answers;
using filedigest::test::printable;

// --- Reporting.

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view detail) {
    // The fuzzed text passes through printable, so its control bytes and bytes outside UTF-8
    // cannot garble the report; what and detail are printed with explicit lengths because a
    // string_view need not end in a NUL.
    std::fprintf(stderr, "manifest reader disagrees with the fuzzer: %.*s\n  text: %s\n  %.*s\n",
                 static_cast<int>(what.size()), what.data(), printable(text).c_str(),
                 static_cast<int>(detail.size()), detail.data());
    // Aborting rather than returning makes libFuzzer count the input as a crash and keep it as a
    // reproducer.
    std::abort();
}

// --- Text, written here.

// The length of the well-formed UTF-8 sequence at the front of bytes (not empty), 0 when none
// starts there: the Unicode standard's table of well-formed byte sequences, row by row.
std::size_t well_formed_length(std::string_view bytes) {
    // Each row gives the range of the first byte, the range the second byte must then fall in, and
    // the sequence's length; every byte after the second only has to be a continuation byte, as
    // the loop below checks.
    struct Row {
        unsigned char first_low, first_high, second_low, second_high;
        std::size_t length;
    };
    static constexpr Row rows[] = {
        {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    // Reading as unsigned char keeps the comparisons with values from 0x80 up correct where char
    // is signed; byte(0) is read without a check, so bytes must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (const Row& row : rows) {
        // The rows' first-byte ranges do not overlap, so the first row that matches decides the
        // result; a first byte in no row, such as the lone 0x80 or the 0xFF among name_pieces,
        // falls through to 0.
        if (byte(0) < row.first_low || byte(0) > row.first_high) {
            continue;
        }
        // The one-byte row's second-byte range is never read, because it returns here first.
        if (row.length == 1) {
            return 1;
        }
        // The size is checked before any byte past the first is read, so a cut sequence such as
        // the piece E2 82 gives 0 (2 bytes where the row wants 3) instead of reading past the end.
        if (bytes.size() < row.length || byte(1) < row.second_low || byte(1) > row.second_high) {
            return 0;
        }
        // Rows differ only in their first two bytes; the third and fourth bytes of any row just
        // have to lie in 0x80..0xBF.
        for (std::size_t i = 2; i < row.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 0;
            }
        }
        // For C3 A9, the two-byte piece in name_pieces, the second row matches with A9 inside its
        // second-byte range, and the result is 2.
        return row.length;
    }
    return 0;
}

// Walks the bytes one well-formed sequence at a time and fails at the first position where none
// starts; an empty string counts as UTF-8, so path_member writes an empty name under "path".
bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = well_formed_length(bytes);
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

// A name outside UTF-8 as the manifest stores it: a backslash doubled, every byte outside a
// well-formed sequence as \xHH in upper case, the rest as it is.
std::string escaped_form(std::string_view bytes) {
    // Traced on the bytes a, FF, b and one backslash: 'a' is copied, FF starts no sequence and
    // becomes the four characters \xFF, 'b' is copied, and the backslash becomes two, giving
    // a\xFFb followed by two backslashes.
    std::string escaped;
    while (!bytes.empty()) {
        const std::size_t length = well_formed_length(bytes);
        if (length == 0) {
            // Five chars hold a backslash, the x, two hex digits and snprintf's terminating NUL.
            char byte[5];
            std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(bytes[0]));
            escaped += byte;
            bytes.remove_prefix(1);
            continue;
        }
        // Doubling the backslash keeps a name that really contains backslash-x-4-1, one of
        // name_pieces, apart from the escape of a byte; only a one-byte sequence can equal a
        // backslash, so length is 1 whenever the doubled form is used.
        escaped += bytes[0] == '\\' ? "\\\\" : bytes.substr(0, length);
        bytes.remove_prefix(length);
    }
    return escaped;
}

// The form written into the manifest: the name itself when it is UTF-8, its escaped form
// otherwise; shard_number hashes this form, so a name's shard follows from the text that stands in
// the file.
std::string stored_form(std::string_view path) {
    return is_utf8(path) ? std::string(path) : escaped_form(path);
}

// FNV-1a, 64 bits, of the stored form, modulo count.
std::uint32_t shard_number(std::string_view path, std::uint32_t count) {
    // The FNV-1a 64-bit offset basis and prime; unsigned 64-bit multiplication wraps modulo 2^64,
    // which is what the hash needs.
    std::uint64_t hash = 14695981039346656037u;
    // The bytes hashed are the stored form's, so a name outside UTF-8 is placed by its escaped
    // text, not by its raw bytes.
    for (const char byte : stored_form(path)) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211u;
    }
    // count must not be 0; every count used in this file is at least 1, and the result is below
    // count, so it fits in 32 bits.
    return static_cast<std::uint32_t>(hash % count);
}

// A JSON string as filedigest-tree writes one: the short escapes where JSON has them, other
// controls as \u00xx, every other byte as it is.
std::string json_string(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\b':
                json += "\\b";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                // The cast to unsigned makes bytes 0x80 and above compare as large, so they are
                // copied as they are; 0x7F is not below 0x20 and is copied too.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char control[7];
                    std::snprintf(control, sizeof control, "\\u%04x", static_cast<unsigned>(c));
                    json += control;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

// Indexes the known answers by the enum's value, so the answer at position n must be that of
// algorithm n.
const std::string& display_name(HashAlgorithm algorithm) {
    return known_answers()[static_cast<std::size_t>(algorithm)].display_name;
}

// For (3, 8) this gives [3,8], with no blanks, as both the shard and the modification time are
// written.
std::string pair_text(std::int64_t first, std::int64_t second) {
    return "[" + std::to_string(first) + "," + std::to_string(second) + "]";
}

// --- The manifest as members and lines, so that a change can reach any part of it.

struct Member {
    std::string key;    // as written between the quotes
    std::string value;  // JSON text
};
using Members = std::vector<Member>;

// The header's members in record's order: the one function that knows what a header holds.
Members header_members(const ManifestHeader& header) {
    // The header's algorithm names as a JSON array: a comma goes before every name but the first,
    // which the check on the text's length after "[" detects.
    std::string names = "[";
    for (const HashAlgorithm algorithm : header.algorithms) {
        names += (names.size() > 1 ? "," : "") + json_string(display_name(algorithm));
    }
    // The shard, when there is one, is appended after these three and so is always the last
    // member, which member_dropped relies on.
    Members members = {{"manifest_schema", "1"},
                       {"algorithms", names + "]"},
                       {"case", header.hex_case == HexCase::Upper ? "\"upper\"" : "\"lower\""}};
    if (header.shard) {
        members.push_back({"shard", pair_text(header.shard->index, header.shard->count)});
    }
    return members;
}

// One algorithm gives a single object of name and hex; more give that object for each, in the
// header's order, wrapped as {"Hashes":{"value":[...]}}. The hex is written in the header's case.
std::string data_text(const std::vector<AlgorithmDigest>& digests, HexCase hex_case) {
    const auto digest_object = [&](const AlgorithmDigest& digest) {
        return "{" + json_string(display_name(digest.algorithm)) + ":" +
               json_string(hex_of(digest.digest, hex_case)) + "}";
    };
    if (digests.size() == 1) {
        return digest_object(digests.front());
    }
    std::string values;
    for (const AlgorithmDigest& digest : digests) {
        values += (values.empty() ? "" : ",") + digest_object(digest);
    }
    return "{\"Hashes\":{\"value\":[" + values + "]}}";
}

// A name outside UTF-8 is stored as its escaped form inside a JSON string, so each backslash of
// that form is doubled once more: the byte FF appears in the file as two backslashes, x, F, F.
Member path_member(const std::string& path) {
    if (is_utf8(path)) {
        return {"path", json_string(path)};
    }
    return {"escaped_path", json_string(escaped_form(path))};
}

Members entry_members(const ManifestEntry& entry, HexCase hex_case) {
    // The path member always comes first, and for a file the data member always comes last;
    // with_stored_path replaces front() and with_hex and digest_renamed edit back() on that
    // assumption.
    Members members = {path_member(entry.path)};
    switch (entry.type) {
        case EntryType::file:
            members.push_back({"size", std::to_string(entry.size)});
            members.push_back(
                {"modified", pair_text(entry.modified.seconds, entry.modified.nanoseconds)});
            members.push_back({"data", data_text(entry.digests, hex_case)});
            break;
        case EntryType::failed:
            members.push_back({"failure", json_string(entry.failure)});
            break;
        case EntryType::link:
            members.push_back({"type", "\"link\""});
            break;
        case EntryType::special:
            members.push_back({"type", "\"special\""});
            break;
    }
    return members;
}

// A line's text in pieces: the opening brace, then each member's separator, key and value, then
// what closes it; a change may put a blank between any two.
std::vector<std::string> line_pieces(const Members& members, bool header) {
    // For the single member path "a" the pieces are {, "path":, "a" and }, joined as {"path":"a"}.
    // Each comma is a piece of its own, so blank_in_line can put a blank on either side of it.
    std::vector<std::string> pieces = {"{"};
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            pieces.emplace_back(",");
        }
        pieces.push_back("\"" + members[i].key + "\":");
        pieces.push_back(members[i].value);
    }
    // The header line ends by opening the entries array, and the final "]}" line closes both that
    // array and the header's object.
    pieces.emplace_back(header ? ",\"entries\":[" : "}");
    return pieces;
}

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

// A manifest as members not yet joined into text, so a change can edit one key or value and then
// write the rest exactly as the writer does.
struct Draft {
    Members header;
    std::vector<Members> entries;
};

// Every entry's digests are written in the header's case, which is why the case is passed to each
// entry.
Draft draft_of(const Manifest& manifest) {
    Draft draft{header_members(manifest.header), {}};
    for (const ManifestEntry& entry : manifest.entries) {
        draft.entries.push_back(entry_members(entry, manifest.header.hex_case));
    }
    return draft;
}

// Every line without its line feed: the header, the entries with the commas between them, "]}".
std::vector<std::string> lines_of(const Draft& draft) {
    // lines[0] is always the header, lines[1] to lines[n] the n entries and lines[n + 1] the
    // closing "]}"; blank_in_line and the line changes index by this layout.
    std::vector<std::string> lines = {concatenated(line_pieces(draft.header, true))};
    for (std::size_t i = 0; i < draft.entries.size(); ++i) {
        // Every entry but the last ends in a comma: with two entries the lines are the header, the
        // first entry with its comma, the second without, and "]}". With none there are just the
        // header and "]}".
        const bool last = i + 1 == draft.entries.size();
        lines.push_back(concatenated(line_pieces(draft.entries[i], false)) + (last ? "" : ","));
    }
    lines.emplace_back("]}");
    return lines;
}

// Every line, the last included, ends in a line feed, so the text always ends in one;
// no_final_line_feed removes exactly that byte.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string text_of(const Draft& draft) {
    return joined(lines_of(draft));
}

std::string text_of(const Manifest& manifest) {
    return text_of(draft_of(manifest));
}

// --- Choosing a manifest from the input.

std::size_t pick(FuzzedDataProvider& provider, std::size_t count) {
    // count must be at least 1, or the upper bound count - 1 wraps around. Once the input is used
    // up, FuzzedDataProvider returns the bottom of the range, so choices settle on the first
    // option.
    return provider.ConsumeIntegralInRange<std::size_t>(0, count - 1);
}

template <typename T, std::size_t N>
const T& pick_from(FuzzedDataProvider& provider, const T (&choices)[N]) {
    return choices[pick(provider, N)];
}

// Pieces of the names Linux allows.
constexpr std::string_view name_pieces[] = {
    // ASCII, with what JSON escapes and what looks like an escape of the stored form
    "a", "B", "z", "0", "-", ".", " ", "\\", "\"", "\n", "\t", "\x01", "\x1F", "\x7F", "\\x41",
    // well-formed characters of two, three and four bytes, up to the last code point
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF",
    // bytes outside UTF-8: a lone continuation, overlong forms, a surrogate, past U+10FFFF, cut
    "\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xF0\x8F\xBF\xBF"};

// Pieces of failure messages, mixing plain words with quotes, backslashes, controls and multi-byte
// characters so that the failure member's JSON escaping is exercised.
constexpr std::string_view failure_pieces[] = {
    "ReadFile failed: ", "Permission denied", "\"", "\\", "\t", "\n", "\x01", "\x7F",
    "\xC3\xA9",          "\xF0\x9F\x98\x80",  " "};

template <std::size_t N>
std::string text_from(FuzzedDataProvider& provider, const std::string_view (&pieces)[N],
                      std::size_t most) {
    std::string text;
    // At least one piece, and no piece is empty, so the text is never empty.
    const std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(1, most);
    for (std::size_t i = 0; i < count; ++i) {
        text += pick_from(provider, pieces);
    }
    return text;
}

// No name piece holds a slash or a NUL and no name is empty, so with the guard against . and ..
// every generated path passes stays_below_the_root; only the changes make paths that leave the
// root.
std::string generate_path(FuzzedDataProvider& provider) {
    std::string path;
    const auto components = provider.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < components; ++i) {
        std::string name = text_from(provider, name_pieces, 4);
        // A name of one or two "." pieces is a component the reader must refuse, so the underscore
        // turns it into an ordinary name.
        if (name == "." || name == "..") {
            name += "_";
        }
        path += (i > 0 ? "/" : "") + name;
    }
    return path;
}

// Any seconds, negative ones included, but nanoseconds only in 0..999'999'999, the range outside
// of which wrong_values puts its refused times.
Timestamp generate_time(FuzzedDataProvider& provider) {
    return {provider.ConsumeIntegral<std::int64_t>(),
            provider.ConsumeIntegralInRange<std::int64_t>(0, 999'999'999)};
}

std::vector<AlgorithmDigest> generate_digests(FuzzedDataProvider& provider,
                                              const ManifestHeader& header) {
    std::vector<AlgorithmDigest> digests;
    for (const HashAlgorithm algorithm : header.algorithms) {
        // A digest's byte count is half its hex length, as each byte is two hex digits.
        const std::size_t size = hex_length(algorithm) / 2;
        std::vector<std::uint8_t> bytes = provider.ConsumeBytes<std::uint8_t>(size);
        // ConsumeBytes returns fewer bytes once the input runs short; the loop pads with a fixed
        // pattern so every digest has its algorithm's full length. The cast keeps the low 8 bits
        // of the value.
        for (std::size_t i = bytes.size(); i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(0xA5 + 37 * i));
        }
        digests.push_back({algorithm, std::move(bytes)});
    }
    return digests;
}

ManifestEntry generate_entry(FuzzedDataProvider& provider, const ManifestHeader& header) {
    ManifestEntry entry;
    entry.path = generate_path(provider);
    // Assumes the four entry types are numbered 0 to 3. Only a file gets a size, a time and
    // digests, and only a failed entry gets a failure text; links and special entries keep the
    // defaults.
    entry.type = static_cast<EntryType>(provider.ConsumeIntegralInRange(0, 3));
    if (entry.type == EntryType::file) {
        entry.size = provider.ConsumeIntegral<std::uint64_t>();
        entry.modified = generate_time(provider);
        entry.digests = generate_digests(provider, header);
    } else if (entry.type == EntryType::failed) {
        entry.failure = text_from(provider, failure_pieces, 4);
    }
    return entry;
}

// The header's values, but the shard's index, which the entries decide.
ManifestHeader generate_header(FuzzedDataProvider& provider) {
    ManifestHeader header;
    // Bit i of the mask picks known_answers()[i], so the algorithms come out in known-answer
    // order; the mask is never 0, and bits at or beyond the number of known answers pick nothing.
    const auto chosen = provider.ConsumeIntegralInRange<unsigned>(1, 255);
    for (std::size_t i = 0; i < known_answers().size(); ++i) {
        if ((chosen >> i & 1) != 0) {
            header.algorithms.push_back(known_answers()[i].algorithm);
        }
    }
    header.hex_case = provider.ConsumeBool() ? HexCase::Upper : HexCase::Lower;
    if (provider.ConsumeBool()) {
        // Index 0 stays only until generate sets it from the first entry; with a count of 1 every
        // path falls in shard 0.
        const std::uint32_t counts[] = {1, 2, 3, 8, 1'000'000};
        header.shard = Shard{0, pick_from(provider, counts)};
    }
    return header;
}

// Compares as unsigned bytes so that bytes from 0x80 up sort after ASCII whatever the signedness
// of char; the comparison is strict, so equal paths are not in order.
bool by_path_bytes(const ManifestEntry& left, const ManifestEntry& right) {
    return std::lexicographical_compare(left.path.begin(), left.path.end(), right.path.begin(),
                                        right.path.end(), [](char a, char b) {
                                            return static_cast<unsigned char>(a) <
                                                   static_cast<unsigned char>(b);
                                        });
}

// Entries sorted by their paths' bytes, each path once; a shard's, those of the shard its first
// entry falls in.
Manifest generate(FuzzedDataProvider& provider) {
    // The header is built first because each file entry's digests follow its algorithms.
    Manifest manifest{generate_header(provider), {}};
    const auto count = provider.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        manifest.entries.push_back(generate_entry(provider, manifest.header));
    }
    // After the stable sort equal paths sit together in generation order, and unique keeps the
    // first of each run.
    std::stable_sort(manifest.entries.begin(), manifest.entries.end(), by_path_bytes);
    const auto same_path = [](const ManifestEntry& a, const ManifestEntry& b) {
        return a.path == b.path;
    };
    manifest.entries.erase(std::unique(manifest.entries.begin(), manifest.entries.end(), same_path),
                           manifest.entries.end());
    // The index is taken from the first entry after sorting, so that entry always stays and a
    // sharded manifest with entries keeps at least one; with no entries the index stays 0.
    if (std::optional<Shard>& shard = manifest.header.shard; shard && !manifest.entries.empty()) {
        shard->index = shard_number(manifest.entries.front().path, shard->count);
        std::erase_if(manifest.entries, [&](const ManifestEntry& entry) {
            return shard_number(entry.path, shard->count) != shard->index;
        });
    }
    return manifest;
}

// --- Changes that make a manifest one filedigest-tree never writes. Each gives the changed text,
// or nothing when the manifest has nothing it applies to.

std::optional<std::size_t> entry_where(const Manifest& manifest, FuzzedDataProvider& provider,
                                       bool (*wanted)(const ManifestEntry&)) {
    // Collects the indices of entries that pass wanted and picks one; with none, for example
    // hashed on a manifest without files, the change has nothing to apply to.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        if (wanted(manifest.entries[i])) {
            found.push_back(i);
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    return found[pick(provider, found.size())];
}

bool any_entry(const ManifestEntry&) {
    return true;
}

bool hashed(const ManifestEntry& entry) {
    return entry.type == EntryType::file;
}

bool named_in_utf8(const ManifestEntry& entry) {
    return is_utf8(entry.path);
}

bool named_outside_utf8(const ManifestEntry& entry) {
    return !is_utf8(entry.path);
}

// - Paths that leave the root or name nothing.

std::optional<std::string> with_component(const Manifest& manifest, FuzzedDataProvider& provider,
                                          const std::string& component) {
    // Puts component before any component of one entry's path or after its last.
    const auto i = entry_where(manifest, provider, any_entry);
    if (!i) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    std::string& path = changed.entries[*i].path;
    // starts holds where each component begins; for "a/b" it is {0, 2}.
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] == '/') {
            starts.push_back(at + 1);
        }
    }
    // Picking one past the last start means appending. For "a/b" with "..": choice 0 gives ../a/b,
    // 1 gives a/../b, 2 gives a/b/... With the empty component the same choices give /a/b, a//b
    // and a/b/.
    const std::size_t choice = pick(provider, starts.size() + 1);
    if (choice == starts.size()) {
        path += "/" + component;
    } else {
        // Inserting component and a slash at a start puts it before that component.
        path.insert(starts[choice], component + "/");
    }
    return text_of(changed);
}

std::optional<std::string> dot_dot_component(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_component(manifest, p, "..");
}

std::optional<std::string> dot_component(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_component(manifest, p, ".");
}

std::optional<std::string> empty_component(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_component(manifest, p, "");
}

std::optional<std::string> with_path(const Manifest& manifest, FuzzedDataProvider& provider,
                                     std::string (*changed_path)(const std::string&,
                                                                 FuzzedDataProvider&)) {
    const auto i = entry_where(manifest, provider, any_entry);
    if (!i) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    changed.entries[*i].path = changed_path(manifest.entries[*i].path, provider);
    return text_of(changed);
}

std::string made_absolute(const std::string& path, FuzzedDataProvider&) {
    return "/" + path;
}

std::string emptied(const std::string&, FuzzedDataProvider&) {
    return {};
}

std::string with_nul(const std::string& path, FuzzedDataProvider& provider) {
    std::string changed = path;
    changed.insert(pick(provider, path.size() + 1), 1, '\0');
    return changed;
}

std::optional<std::string> absolute_path(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_path(manifest, p, made_absolute);
}

std::optional<std::string> empty_path(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_path(manifest, p, emptied);
}

std::optional<std::string> nul_in_path(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_path(manifest, p, with_nul);
}

// - The entries as a whole.

std::optional<std::string> entry_twice(const Manifest& manifest, FuzzedDataProvider& provider) {
    // Inserts a copy right after the chosen entry, so apart from the repetition the order stays
    // sorted.
    const auto i = entry_where(manifest, provider, any_entry);
    if (!i) {
        return std::nullopt;
    }
    ManifestEntry again = manifest.entries[*i];
    // Half the time the copy becomes a link of the same path, so the reader is also tested on one
    // path given as two different kinds.
    if (provider.ConsumeBool()) {
        again = ManifestEntry{again.path, EntryType::link, 0, {}, {}, {}};
    }
    Manifest changed = manifest;
    // *i is below the entry count, so *i + 1 is a valid position, the end included.
    changed.entries.insert(changed.entries.begin() + static_cast<std::ptrdiff_t>(*i) + 1, again);
    return text_of(changed);
}

std::optional<std::string> out_of_order(const Manifest& manifest, FuzzedDataProvider& provider) {
    // Needs two entries; generate removed equal paths, so after the swap the pair is strictly out
    // of order.
    if (manifest.entries.size() < 2) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    const std::size_t i = pick(provider, manifest.entries.size() - 1);
    // i is at most size - 2, so i + 1 is always an entry.
    std::swap(changed.entries[i], changed.entries[i + 1]);
    return text_of(changed);
}

std::optional<std::string> outside_the_shard(const Manifest& manifest, FuzzedDataProvider&) {
    // Every entry lies in the header's shard, so moving the index to another shard puts all of
    // them outside it.
    const std::optional<Shard>& shard = manifest.header.shard;
    if (!shard || shard->count < 2 || manifest.entries.empty()) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    // With count at least 2 the next index differs: index 7 of 8 becomes 0.
    changed.header.shard->index = (shard->index + 1) % shard->count;
    return text_of(changed);
}

std::optional<std::string> shard_of_others(const Manifest& manifest, FuzzedDataProvider& provider) {
    // Only an unsharded manifest with entries gets a shard header here; sharded ones are left to
    // outside_the_shard.
    if (manifest.header.shard || manifest.entries.empty()) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    const auto count = provider.ConsumeIntegralInRange<std::uint32_t>(2, 8);
    const std::uint32_t first = shard_number(manifest.entries.front().path, count);
    // The index is one past the first entry's shard, so at least that entry lies outside the new
    // shard.
    changed.header.shard = Shard{(first + 1) % count, count};
    return text_of(changed);
}

// Adds an algorithm the entries' digests lack, or takes one of theirs away.
std::optional<std::string> other_algorithms(const Manifest& manifest,
                                            FuzzedDataProvider& provider) {
    // The header's list changes while the entries' digests stay as they were; the pick made here
    // only tests that a file entry exists.
    if (!entry_where(manifest, provider, hashed)) {
        return std::nullopt;
    }
    Manifest changed = manifest;
    std::vector<HashAlgorithm>& chosen = changed.header.algorithms;
    std::vector<HashAlgorithm> missing;
    for (const auto& answer : known_answers()) {
        if (std::find(chosen.begin(), chosen.end(), answer.algorithm) == chosen.end()) {
            missing.push_back(answer.algorithm);
        }
    }
    // With fewer than 2 algorithms removing one would leave none, so an algorithm is added
    // instead; when every known algorithm is already chosen there is nothing to add.
    const bool add = chosen.size() < 2 || (!missing.empty() && provider.ConsumeBool());
    if (add && missing.empty()) {
        return std::nullopt;
    }
    if (add) {
        chosen.push_back(missing[pick(provider, missing.size())]);
        // Sorting keeps the header in enum order, so the text differs from the entries in which
        // algorithms it names rather than in their order.
        std::sort(chosen.begin(), chosen.end());
    } else {
        chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(pick(provider, chosen.size())));
    }
    return text_of(changed);
}

// - One digest's text.

// A hashed entry's data with one digest's hex changed by change, given where it stands.
std::optional<std::string> with_hex(const Manifest& manifest, FuzzedDataProvider& provider,
                                    void (*change)(std::string& data, std::size_t at,
                                                   std::size_t length, HexCase hex_case,
                                                   FuzzedDataProvider&)) {
    // Changes the hex of one digest in the data member of one file entry, found in the written
    // text.
    const auto i = entry_where(manifest, provider, hashed);
    if (!i) {
        return std::nullopt;
    }
    const std::vector<AlgorithmDigest>& digests = manifest.entries[*i].digests;
    const AlgorithmDigest& digest = digests[pick(provider, digests.size())];
    const std::string hex = hex_of(digest.digest, manifest.header.hex_case);
    Draft draft = draft_of(manifest);
    // back() is the data member, since entry_members writes data last for a file.
    std::string& data = draft.entries[*i].back().value;
    // rfind finds the quoted hex and at is the offset of its first digit; when two digests of the
    // entry have the same hex, the last is changed, which still changes the text.
    change(data, data.rfind("\"" + hex + "\"") + 1, hex.size(), manifest.header.hex_case, provider);
    return text_of(draft);
}

void digit_dropped(std::string& data, std::size_t at, std::size_t length, HexCase,
                   FuzzedDataProvider& provider) {
    // Removes one of the length digits.
    data.erase(at + pick(provider, length), 1);
}

void digit_added(std::string& data, std::size_t at, std::size_t length, HexCase,
                 FuzzedDataProvider& provider) {
    // The 0 may go before, between or after the digits, length + 1 places in all.
    data.insert(at + pick(provider, length + 1), 1, '0');
}

void case_changed(std::string& data, std::size_t at, std::size_t length, HexCase hex_case,
                  FuzzedDataProvider&) {
    // Swaps the case of the first letter among the digits; a hex with no letter gets its first
    // digit replaced by a letter of the wrong case.
    const bool upper = hex_case == HexCase::Upper;
    for (std::size_t i = at; i < at + length; ++i) {
        // In hex text only the letters lie above '9'.
        if (data[i] > '9') {
            data[i] = static_cast<char>(upper ? data[i] - 'A' + 'a' : data[i] - 'a' + 'A');
            return;
        }
    }
    // Upper-case hex such as 1234 becomes a234.
    data[at] = upper ? 'a' : 'A';
}

void not_a_digit(std::string& data, std::size_t at, std::size_t length, HexCase hex_case,
                 FuzzedDataProvider& provider) {
    // g or G lies just past the hex letters in the manifest's own case; the others are a blank and
    // two signs.
    const char others[] = {hex_case == HexCase::Upper ? 'G' : 'g', ' ', '-', '+'};
    data[at + pick(provider, length)] = pick_from(provider, others);
}

std::optional<std::string> hex_short(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_hex(manifest, p, digit_dropped);
}

std::optional<std::string> hex_long(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_hex(manifest, p, digit_added);
}

std::optional<std::string> hex_other_case(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_hex(manifest, p, case_changed);
}

std::optional<std::string> hex_not_hex(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_hex(manifest, p, not_a_digit);
}

std::optional<std::string> digest_renamed(const Manifest& manifest, FuzzedDataProvider& provider) {
    const auto i = entry_where(manifest, provider, hashed);
    if (!i) {
        return std::nullopt;
    }
    const std::vector<AlgorithmDigest>& digests = manifest.entries[*i].digests;
    const HashAlgorithm renamed = digests[pick(provider, digests.size())].algorithm;
    std::vector<HashAlgorithm> alike;
    for (const auto& answer : known_answers()) {
        // Only algorithms whose hex is as long as the renamed one's are candidates, so the
        // digest's length still fits and only its name is wrong.
        if (answer.algorithm != renamed && hex_length(answer.algorithm) == hex_length(renamed)) {
            alike.push_back(answer.algorithm);
        }
    }
    if (alike.empty()) {
        return std::nullopt;
    }
    Draft draft = draft_of(manifest);
    std::string& data = draft.entries[*i].back().value;
    const std::string name = json_string(display_name(renamed)) + ":";
    // The name is searched with its colon, as it stands as a key in the data member; the
    // replacement keeps the colon.
    data.replace(data.find(name), name.size(),
                 json_string(display_name(alike[pick(provider, alike.size())])) + ":");
    return text_of(draft);
}

// - Members of the header or of an entry.

// The header's members or one entry's.
Members& some_members(Draft& draft, FuzzedDataProvider& provider) {
    // Choice 0 is the header, choice i the members of entry i - 1.
    const std::size_t i = pick(provider, draft.entries.size() + 1);
    return i == 0 ? draft.header : draft.entries[i - 1];
}

std::optional<std::string> with_members(const Manifest& manifest, FuzzedDataProvider& provider,
                                        bool (*change)(Members&, FuzzedDataProvider&)) {
    // The change edits the draft in place and returns false when it has nothing to apply to.
    Draft draft = draft_of(manifest);
    if (!change(some_members(draft, provider), provider)) {
        return std::nullopt;
    }
    return text_of(draft);
}

// Any member but the header's shard, without which a shard's manifest is still a manifest.
bool member_dropped(Members& members, FuzzedDataProvider& provider) {
    // The shard member is the last of a header that has one, so leaving the last place out keeps
    // it.
    const bool has_shard = members.back().key == "shard";
    const std::size_t i = pick(provider, members.size() - (has_shard ? 1 : 0));
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

bool member_repeated(Members& members, FuzzedDataProvider& provider) {
    const std::size_t i = pick(provider, members.size());
    // The copy goes in right before the original, so the same key and value appear twice side by
    // side.
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(i), members[i]);
    return true;
}

bool members_swapped(Members& members, FuzzedDataProvider& provider) {
    // i is any member but the last and j any after it, so two different members trade places; with
    // 3 members, i = 0 lets j be 1 or 2.
    const std::size_t i = pick(provider, members.size() - 1);
    const std::size_t j = i + 1 + pick(provider, members.size() - 1 - i);
    std::swap(members[i], members[j]);
    return true;
}

// Keys record never writes, near misses of those it does among them.
constexpr std::string_view unknown_keys[] = {
    "Path",  "paths",  "escaped",  "mode",  "Size",       "modified_ns",
    "Data",  "hashes", "failures", "kind",  "schema",     "Case",
    "start", "shards", "",         "path ", "\\u0070ath", "size\\u0000"};

bool member_renamed(Members& members, FuzzedDataProvider& provider) {
    // The keys are placed between quotes as they are, so an escape in the list stays an escape in
    // the text.
    members[pick(provider, members.size())].key = pick_from(provider, unknown_keys);
    return true;
}

bool member_added(Members& members, FuzzedDataProvider& provider) {
    // JSON values of several kinds, none of which belongs to the unknown keys.
    constexpr std::string_view values[] = {"0", "\"x\"", "null", "[]", "{}", "true", "[0,0]"};
    const Member added{std::string(pick_from(provider, unknown_keys)),
                       std::string(pick_from(provider, values))};
    members.insert(
        members.begin() + static_cast<std::ptrdiff_t>(pick(provider, members.size() + 1)), added);
    return true;
}

// Values record never gives the member of that key.
std::vector<std::string> wrong_values(const std::string& key) {
    // Each value is JSON text as it will stand in the line; a key not listed gets none, and
    // value_changed then makes no change.
    if (key == "manifest_schema") {
        return {"0", "2", "-1", "1.0", "\"1\"", "01", "true", "1e0"};
    }
    if (key == "algorithms") {
        return {"[]",
                "[\"MD5\"]",
                "[\"sha256\"]",
                "[\"SHA-256\",\"SHA-256\"]",
                "[\"CRC32\",\"SHA-256\"]",
                "\"SHA-256\"",
                "[\"SHA256\"]"};
    }
    if (key == "case") {
        return {"\"Lower\"", "\"UPPER\"", "\"mixed\"", "\"\"", "1", "null"};
    }
    if (key == "shard") {
        return {"[2,2]", "[0,0]", "[1,0]", "[-1,2]", "[0,1000001]", "[0,1,2]", "[0]", "[0.0,1]"};
    }
    if (key == "modified") {
        // 9223372036854775808 is one past the largest int64.
        return {"[1]",    "[0,1000000000]",          "[0,-1]", "[1.5,0]", "\"0\"", "[0,0,0]",
                "[-0,0]", "[9223372036854775808,0]", "{}"};
    }
    if (key == "size") {
        // 18446744073709551616 is one past the largest uint64.
        return {"-1", "1.0", "1e3", "\"1\"", "18446744073709551616", "01", "null", "-0"};
    }
    if (key == "type") {
        return {"\"file\"", "\"directory\"", "\"Link\"", "\"link \"", "1", "null"};
    }
    if (key == "failure") {
        return {"1", "null", "[]", "{}", "true"};
    }
    if (key == "path") {
        return {"\"\"", "1", "null", "[]"};
    }
    if (key == "escaped_path") {
        // The C++ literals double each backslash, so each value holds JSON text in which a
        // backslash of the escaped form is itself escaped.
        return {"\"\"", "\"\\\\q\"", "\"a\\\\\"", "\"\\\\x4\"", "\"\\\\xG0\"", "1", "null"};
    }
    if (key == "data") {
        return {"{}", "null", "[]", "\"\"", "{\"Hashes\":{\"value\":[]}}"};
    }
    return {};
}

bool value_changed(Members& members, FuzzedDataProvider& provider) {
    // Picks the member first and gives up when its key has no wrong values.
    Member& member = members[pick(provider, members.size())];
    const std::vector<std::string> values = wrong_values(member.key);
    if (values.empty()) {
        return false;
    }
    member.value = values[pick(provider, values.size())];
    return true;
}

std::optional<std::string> without_member(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, member_dropped);
}

std::optional<std::string> repeated_member(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, member_repeated);
}

std::optional<std::string> swapped_members(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, members_swapped);
}

std::optional<std::string> renamed_member(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, member_renamed);
}

std::optional<std::string> unknown_member(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, member_added);
}

std::optional<std::string> wrong_value(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_members(manifest, p, value_changed);
}

// An entry that is also of another kind.
std::optional<std::string> two_kinds(const Manifest& manifest, FuzzedDataProvider& provider) {
    // Adds to one entry a member that belongs to another kind of entry.
    const auto i = entry_where(manifest, provider, any_entry);
    if (!i) {
        return std::nullopt;
    }
    // The added data member holds a digest in a fixed shape whatever the header's algorithms are.
    const Member kinds[] = {{"failure", "\"x\""},    {"type", "\"link\""},
                            {"type", "\"special\""}, {"size", "0"},
                            {"modified", "[0,0]"},   {"data", "{\"CRC32\":\"00000000\"}"}};
    Draft draft = draft_of(manifest);
    Members& members = draft.entries[*i];
    const Member& added = pick_from(provider, kinds);
    // When the entry already has this key, adding it would give a repeated member, which
    // repeated_member covers, so nothing is made.
    for (const Member& member : members) {
        if (member.key == added.key) {
            return std::nullopt;
        }
    }
    // Positions from 1 up keep the path member first, and the added member may also go last.
    const std::size_t at = 1 + pick(provider, members.size());
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), added);
    return text_of(draft);
}

std::optional<std::string> blank_in_line(const Manifest& manifest, FuzzedDataProvider& provider) {
    // Rebuilds one line from its pieces with a blank or a carriage return added, and puts it back
    // among the unchanged lines.
    constexpr std::string_view blanks[] = {" ", "\t", "\r"};
    const Draft draft = draft_of(manifest);
    std::vector<std::string> lines = lines_of(draft);
    const std::size_t i = pick(provider, draft.entries.size() + 1);
    std::vector<std::string> pieces =
        line_pieces(i == 0 ? draft.header : draft.entries[i - 1], i == 0);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(pick(provider, pieces.size() + 1)),
                  std::string(pick_from(provider, blanks)));
    const bool comma = i > 0 && i < draft.entries.size();
    lines[i] = concatenated(pieces) + (comma ? "," : "");
    return joined(lines);
}

// - The names' stored forms.

std::optional<std::string> with_stored_path(const Manifest& manifest, FuzzedDataProvider& provider,
                                            bool (*wanted)(const ManifestEntry&),
                                            std::optional<Member> (*stored)(const std::string&,
                                                                            FuzzedDataProvider&)) {
    // Replaces the path member of one chosen entry by the stored form that stored gives, keeping
    // every other member as written.
    const auto i = entry_where(manifest, provider, wanted);
    if (!i) {
        return std::nullopt;
    }
    const std::optional<Member> member = stored(manifest.entries[*i].path, provider);
    if (!member) {
        return std::nullopt;
    }
    Draft draft = draft_of(manifest);
    // front() is the path member, which entry_members always puts first.
    draft.entries[*i].front() = *member;
    return text_of(draft);
}

std::optional<Member> escaped_though_utf8(const std::string& path, FuzzedDataProvider&) {
    // For a name in UTF-8, escaped_form changes only backslashes, so without one the text is
    // unchanged and only the key is wrong.
    return Member{"escaped_path", json_string(escaped_form(path))};
}

// The name's bytes themselves as a JSON string, which holds only UTF-8.
std::optional<Member> raw_though_not_utf8(const std::string& path, FuzzedDataProvider&) {
    // json_string copies bytes from 0x80 up as they are, so the JSON string holds the raw bytes
    // outside UTF-8.
    return Member{"path", json_string(path)};
}

// Where each character of an escaped form starts, and its length: an escape, a doubled backslash
// or a character of UTF-8.
std::vector<std::pair<std::size_t, std::size_t>> characters(const std::string& escaped) {
    // A backslash in an escaped form always starts either a doubled backslash (2) or an escape
    // \xHH (4); any other byte starts a well-formed sequence, as escaped_form escaped the rest.
    // For é, a byte FF and a backslash the lengths are 2, 4 and 2.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t at = 0; at < escaped.size();) {
        std::size_t length = 2;
        if (escaped[at] != '\\') {
            // escaped_form never ends in a single backslash, so the byte after one is always
            // there.
            length = well_formed_length(std::string_view(escaped).substr(at));
        } else if (escaped[at + 1] == 'x') {
            length = 4;
        }
        found.emplace_back(at, length);
        at += length;
    }
    return found;
}

bool is_escape(const std::string& escaped, std::size_t at) {
    // at is always a character's start as characters gives it; there the second half of a doubled
    // backslash is a backslash, not x, so a name's own backslash-x is not taken for an escape.
    return escaped[at] == '\\' && escaped[at + 1] == 'x';
}

std::optional<Member> escape_in_lower_case(const std::string& path, FuzzedDataProvider& provider) {
    std::string escaped = escaped_form(path);
    std::vector<std::size_t> letters;
    for (const auto& [at, length] : characters(escaped)) {
        // Only escapes with a letter among their two digits can change case: \xFF qualifies, \x80
        // does not.
        if (is_escape(escaped, at) && (escaped[at + 2] > '9' || escaped[at + 3] > '9')) {
            letters.push_back(at);
        }
    }
    if (letters.empty()) {
        return std::nullopt;
    }
    const std::size_t at = letters[pick(provider, letters.size())];
    // The letters of the chosen escape go to lower case, so \xFF becomes \xff.
    for (std::size_t i = at + 2; i < at + 4; ++i) {
        if (escaped[i] > '9') {
            escaped[i] = static_cast<char>(escaped[i] - 'A' + 'a');
        }
    }
    return Member{"escaped_path", json_string(escaped)};
}

// A character that needs no escape written as escapes of its bytes.
std::optional<Member> needless_escape(const std::string& path, FuzzedDataProvider& provider) {
    // Applied only to names outside UTF-8, the only ones written in escaped form; a character that
    // stands as itself is written as escapes of its bytes instead.
    const std::string escaped = escaped_form(path);
    std::vector<std::pair<std::size_t, std::size_t>> plain;
    for (const auto& character : characters(escaped)) {
        if (!is_escape(escaped, character.first)) {
            plain.push_back(character);
        }
    }
    if (plain.empty()) {
        return std::nullopt;
    }
    const auto [at, length] = plain[pick(provider, plain.size())];
    // A doubled backslash stands for a single byte, the backslash, so one escape replaces both
    // characters; é becomes \xC3\xA9.
    const std::string bytes = escaped[at] == '\\' ? "\\" : escaped.substr(at, length);
    std::string escapes;
    for (const char byte : bytes) {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
        escapes += escape;
    }
    // The escapes replace exactly that character's length, so the text before and after it is
    // unchanged.
    return Member{"escaped_path",
                  json_string(escaped.substr(0, at) + escapes + escaped.substr(at + length))};
}

std::optional<std::string> escaped_utf8_name(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_stored_path(manifest, p, named_in_utf8, escaped_though_utf8);
}

std::optional<std::string> raw_bytes_in_json(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_stored_path(manifest, p, named_outside_utf8, raw_though_not_utf8);
}

std::optional<std::string> lower_case_escape(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_stored_path(manifest, p, named_outside_utf8, escape_in_lower_case);
}

std::optional<std::string> escape_of_plain(const Manifest& manifest, FuzzedDataProvider& p) {
    return with_stored_path(manifest, p, named_outside_utf8, needless_escape);
}

// - The lines.

std::optional<std::string> with_lines(const Manifest& manifest, FuzzedDataProvider& provider,
                                      bool (*change)(std::vector<std::string>&,
                                                     FuzzedDataProvider&)) {
    std::vector<std::string> lines = lines_of(draft_of(manifest));
    if (!change(lines, provider)) {
        return std::nullopt;
    }
    return joined(lines);
}

// lines: the header, the entries, "]}".
bool comma_after_last(std::vector<std::string>& lines, FuzzedDataProvider&) {
    // With fewer than 3 lines the manifest has no entries, so there is no last entry to follow
    // with a comma.
    if (lines.size() < 3) {
        return false;
    }
    // The last entry is the line just before the closing "]}".
    lines[lines.size() - 2] += ",";
    return true;
}

bool comma_missing(std::vector<std::string>& lines, FuzzedDataProvider& provider) {
    if (lines.size() < 4) {
        return false;
    }
    // Needs two entries; the lines from 1 to size - 3 are the entries but the last, exactly those
    // ending in a comma, so pop_back drops a comma.
    lines[1 + pick(provider, lines.size() - 3)].pop_back();
    return true;
}

bool blank_line(std::vector<std::string>& lines, FuzzedDataProvider& provider) {
    // The empty line may go before the header, between any two lines or after the closing line.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(provider, lines.size() + 1)),
                 std::string());
    return true;
}

bool carriage_return(std::vector<std::string>& lines, FuzzedDataProvider& provider) {
    // Any line may get it, the header and closing lines included, so that line ends in a carriage
    // return before its line feed.
    lines[pick(provider, lines.size())] += "\r";
    return true;
}

bool other_closing(std::vector<std::string>& lines, FuzzedDataProvider& provider) {
    // Near misses of "]}", the empty string giving an empty closing line.
    constexpr std::string_view closings[] = {"]", "}", "] }", "]}}", "]} ", "]},", ""};
    lines.back() = pick_from(provider, closings);
    return true;
}

bool header_dropped(std::vector<std::string>& lines, FuzzedDataProvider&) {
    // The entry lines and closing line remain, so the text starts with an entry.
    lines.erase(lines.begin());
    return true;
}

std::optional<std::string> comma_after_last_entry(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, comma_after_last);
}

std::optional<std::string> no_comma_between_entries(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, comma_missing);
}

std::optional<std::string> empty_line(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, blank_line);
}

std::optional<std::string> line_ending_in_cr(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, carriage_return);
}

std::optional<std::string> closing_line(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, other_closing);
}

std::optional<std::string> no_header(const Manifest& m, FuzzedDataProvider& p) {
    return with_lines(m, p, header_dropped);
}

std::optional<std::string> byte_after_end(const Manifest& m, FuzzedDataProvider& p) {
    // Any one byte after the final line feed, a line feed or a NUL included.
    return text_of(m) + p.ConsumeIntegral<char>();
}

std::optional<std::string> no_final_line_feed(const Manifest& m, FuzzedDataProvider&) {
    std::string text = text_of(m);
    // text_of always ends in a line feed, so exactly that byte is removed.
    text.pop_back();
    return text;
}

using Change = std::optional<std::string> (*)(const Manifest&, FuzzedDataProvider&);

// name follows "accepted " in the failure report, so it is written as the object of that verb.
struct NamedChange {
    const char* name;
    Change change;
};

// Every change here makes a text the reader must refuse; one is picked per input, and a change
// with nothing to apply to yields no check.
constexpr NamedChange changes[] = {
    {"a \"..\" component", dot_dot_component},
    {"a \".\" component", dot_component},
    {"an empty component", empty_component},
    {"an absolute path", absolute_path},
    {"an empty path", empty_path},
    {"a NUL byte in a path", nul_in_path},
    {"an entry given twice", entry_twice},
    {"two entries out of order", out_of_order},
    {"entries outside the header's shard", outside_the_shard},
    {"a shard's header over entries of another shard", shard_of_others},
    {"digests of other algorithms than the header's", other_algorithms},
    {"a digest under another name of its length", digest_renamed},
    {"a digest one hex digit short", hex_short},
    {"a digest one hex digit long", hex_long},
    {"a digest in the other case", hex_other_case},
    {"a digest with a character that is no hex digit", hex_not_hex},
    {"a member left out", without_member},
    {"a member given twice", repeated_member},
    {"two members in each other's place", swapped_members},
    {"a member of an unknown name", renamed_member},
    {"an unknown member added", unknown_member},
    {"a value record never writes", wrong_value},
    {"an entry of two kinds", two_kinds},
    {"a blank between the parts of a line", blank_in_line},
    {"the escaped form of a name in UTF-8", escaped_utf8_name},
    {"bytes outside UTF-8 in a JSON string", raw_bytes_in_json},
    {"an escape in lower-case hex", lower_case_escape},
    {"an escape of a character that needs none", escape_of_plain},
    {"a comma after the last entry", comma_after_last_entry},
    {"no comma between two entries", no_comma_between_entries},
    {"an empty line", empty_line},
    {"a line ending in a carriage return", line_ending_in_cr},
    {"another closing line", closing_line},
    {"no header", no_header},
    {"a byte after the end", byte_after_end},
    {"no line feed at the end", no_final_line_feed}};

// --- The oracle.

// A refusal is one line of visible text: no byte of the manifest reaches a terminal as a control.
void require_one_visible_line(std::string_view text, const std::string& message) {
    // Every byte below 0x20, line feed, carriage return and tab included, and 0x7F counts as not
    // visible; bytes from 0x80 up are allowed.
    const bool visible = std::none_of(message.begin(), message.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    // An empty message fails too, since a refusal must say something.
    if (message.empty() || !visible) {
        fail("a refusal's message is not one line of visible text", text, printable(message));
    }
}

// The rules a path keeps on every system, checked here apart from the reader's own code.
bool stays_below_the_root(std::string_view path) {
    // These catch empty components that the framing below cannot, such as a leading or trailing
    // slash or a//b.
    if (path.empty() || path.front() == '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos || path.find("//") != std::string_view::npos) {
        return false;
    }
    // With a slash framing each side, a . or .. component is found whatever its place: a/..
    // becomes /a/../ and is refused, while ..a becomes /..a/ and passes.
    const std::string framed = "/" + std::string(path) + "/";
    return framed.find("/./") == std::string::npos && framed.find("/../") == std::string::npos;
}

// The index merge reads instead of the values must take exactly what the reader takes, refuse
// the rest with the same line, and find each entry's path and line where the reader found them.
void check_index(std::string_view text, const filedigest::Result<Manifest>& read) {
    // The index must agree with the reader on every text, so it is checked before either result is
    // looked at further.
    const auto index = filedigest::output::index_manifest(text);
    if (!read || !index) {
        // Each side becomes "taken" or its message, so a text taken by one and refused by the
        // other also differs.
        const std::string read_line = read ? "taken" : read.error().message;
        const std::string index_line = index ? "taken" : index.error().message;
        if (read_line != index_line) {
            fail("indexed a text otherwise than the reader read it", text,
                 "reader: " + read_line + "; index: " + index_line);
        }
        return;
    }
    // Both took the text, so they must hold the same entries in the same order.
    if (index->entries.size() != read->entries.size()) {
        fail("indexed another number of entries than the reader read", text, "");
    }
    for (std::size_t i = 0; i < read->entries.size(); ++i) {
        const ManifestEntry& entry = read->entries[i];
        // The index's path and line are recovered from the text itself and must equal the reader's
        // path and the project's line for that entry in the header's case.
        if (index->path(text, index->entries[i]) != entry.path ||
            index->line(text, index->entries[i]) !=
                filedigest::output::manifest_entry_line(entry, read->header.hex_case)) {
            fail("indexed an entry's path or line elsewhere than the reader read it", text,
                 printable(entry.path));
        }
    }
}

void check_as_manifest(std::string_view text) {
    // Any input may arrive here; most are refused, and seeds are manifests the reader takes.
    const auto manifest = filedigest::output::parse_manifest(text);
    check_index(text, manifest);
    if (!manifest) {
        require_one_visible_line(text, manifest.error().message);
        return;
    }
    // A text is taken only when it is exactly what both writers give for what was read, so no two
    // texts read as the same manifest.
    const std::string ours = text_of(*manifest);
    if (ours != text) {
        fail("accepted a text other than what record writes for it", text,
             "record: " + printable(ours));
    }
    // The project's writer must give the same bytes as this file's own writer.
    if (filedigest::output::build_manifest(*manifest) != text) {
        fail("accepted a text the project's writer does not give for it", text,
             "writer: " + printable(filedigest::output::build_manifest(*manifest)));
    }
    const std::optional<Shard>& shard = manifest->header.shard;
    for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
        const std::string& path = manifest->entries[i].path;
        if (!stays_below_the_root(path)) {
            fail("accepted a path that leaves the root", text, printable(path));
        }
        // by_path_bytes is strict, so equal paths fail here as well as descending ones.
        if (i > 0 && !by_path_bytes(manifest->entries[i - 1], manifest->entries[i])) {
            fail("accepted entries out of order or twice", text, printable(path));
        }
        // Each path must fall in the header's shard, computed from its stored form.
        if (shard && shard_number(path, shard->count) != shard->index) {
            fail("accepted an entry outside the header's shard", text, printable(path));
        }
    }
}

void check_generated(const Manifest& generated, std::string_view written) {
    // Every manifest generate makes must be taken, and its values read back unchanged.
    const auto read = filedigest::output::parse_manifest(written);
    check_index(written, read);
    if (!read) {
        fail("refused a manifest record writes", written, read.error().message);
    }
    // Written with == alone, so only equality needs to exist for the header.
    if (!(read->header == generated.header) || read->entries != generated.entries) {
        fail("read back other values than were written", written,
             "read as: " + printable(text_of(*read)));
    }
}

void check_changed(const NamedChange& change, std::string_view mutant) {
    // A change's text must be refused, and refused with one visible line.
    const auto read = filedigest::output::parse_manifest(mutant);
    check_index(mutant, read);
    if (read) {
        fail(std::string("accepted ") + change.name, mutant,
             "read as: " + printable(text_of(*read)));
    }
    require_one_visible_line(mutant, read.error().message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes serve as a manifest here and as choices below; the provider starts over at
    // the first byte.
    check_as_manifest(std::string_view(reinterpret_cast<const char*>(data), size));

    // generate and the change draw from one provider, so the change's choices use the bytes
    // generation left.
    FuzzedDataProvider provider(data, size);
    const Manifest generated = generate(provider);
    check_generated(generated, text_of(generated));

    // One change per input, picked after the manifest is generated.
    const NamedChange& change = changes[pick(provider, std::size(changes))];
    // A change with nothing to apply to returns nothing, and then no refusal is checked.
    if (const std::optional<std::string> mutant = change.change(generated, provider)) {
        check_changed(change, *mutant);
    }
    return 0;
}
