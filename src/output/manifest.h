// The manifest of a tree: one JSON document holding a header and one entry per member, written one
// line per entry so that manifests of disjoint parts of a tree merge by lines into exactly the text
// one record of the whole would give.
//
//     {"manifest_schema":1,"algorithms":["SHA-256"],"case":"lower","entries":[
//     {"path":"a/b","size":3,"modified":[1700000000,0],"data":{"SHA-256":"ba78..."}},
//     {"path":"a/c","type":"link"},
//     {"escaped_path":"a/\xFF","failure":"ReadFile failed: ..."}
//     ]}
//
// Every line is a function of its entry alone, and entries are sorted by the bytes of their path;
// the header holds nothing that differs between two records of one tree, so that manifests of its
// parts merge into exactly the text of one record of the whole. A shard's header says which part
// it is, after the case: "shard":[K,N].
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_pass.h"
#include "output/result_document.h"
#include "platform/result.h"

namespace filedigest::output {

inline constexpr int manifest_format_version = 1;

// Seconds and nanoseconds (0 to 999,999,999) since 1970-01-01 UTC.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Part index of count: a record of the members whose stored path falls in it (see shard_of).
struct Shard {
    std::uint32_t index = 0;  // 0 to count - 1, as a job array numbers its tasks
    std::uint32_t count = 1;

    friend bool operator==(const Shard&, const Shard&) = default;
};

inline constexpr std::uint32_t max_shard_count = 1'000'000;

struct ManifestHeader {
    std::vector<hashing::HashAlgorithm> algorithms;  // canonical order, no repeats, never empty
    HexCase hex_case = HexCase::Lower;
    std::optional<Shard> shard = std::nullopt;  // nothing for a record of the whole tree

    friend bool operator==(const ManifestHeader&, const ManifestHeader&) = default;
};

enum class EntryType {
    file,     // hashed: size, modification time and digests
    failed,   // a regular file that could not be hashed: the failure's line
    link,     // a symbolic link or other reparse point, never followed
    special,  // a FIFO, socket or device, never opened
};

struct ManifestEntry {
    // The bytes of the path below the root, components joined by '/': the name's own bytes on
    // Linux, its generalized UTF-8 on Windows.
    std::string path;
    EntryType type = EntryType::file;
    std::uint64_t size = 0;                         // file
    Timestamp modified;                             // file
    std::vector<hashing::AlgorithmDigest> digests;  // file: one per header algorithm, in its order
    std::string failure;                            // failed

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
    ManifestHeader header;
    std::vector<ManifestEntry> entries;  // sorted by path bytes, each path once
};

// How a path is stored: as it is when it is well-formed UTF-8, else in the escaped form, where a
// backslash is "\\" and every byte outside a well-formed UTF-8 sequence is "\xHH" (upper case).
std::string escape_path(std::string_view bytes);

// "K/N", as --shard takes it and the messages name it.
std::string shard_name(const Shard& shard);

// The path as the manifest stores it: the bytes themselves when they are well-formed UTF-8, else
// their escaped form.
std::string stored_path(std::string_view path);

// The shard of count that path belongs to: FNV-1a (64 bits) of its stored form, modulo count. A
// function of those bytes alone, so that every machine, platform and listing order agrees.
std::uint32_t shard_of(std::string_view path, std::uint32_t count);

// The header's line and one entry's line, without the comma or line feed that follow them.
std::string manifest_header_line(const ManifestHeader& header);
std::string manifest_entry_line(const ManifestEntry& entry, HexCase hex_case);

// Why a path read from elsewhere would leave the root, or name what record never writes, on this
// platform: it is empty or absolute, has an empty, "." or ".." component or a NUL byte, or a
// component that is no plain name here. Nothing when it is a path below the root.
std::optional<std::string> path_fault(std::string_view path);

// The longest line a manifest may hold, its line feed left out. The longest record writes is far
// shorter: a path of the longest Windows takes (32,767 UTF-16 units, each at most three bytes,
// each byte at worst six characters in JSON) and the eight digests come to under 600 KiB.
inline constexpr std::size_t longest_manifest_line = std::size_t{1} << 20;

// The whole text; entries must be sorted by path bytes, without repeats.
std::string build_manifest(const Manifest& manifest);

// text must be exactly what build_manifest gives for some manifest whose every path stays below
// the root on this platform and, for a shard, falls in that shard. The failure is one line naming
// the first entry (by its line number and path) that is not.
Result<Manifest> parse_manifest(std::string_view text);

// Where one entry is in its manifest's text: its line, without the comma after it, and its path's
// bytes, in the text itself or, when the path's JSON string holds an escape, in the index's own
// decoded copy.
struct IndexedEntry {
    std::size_t line_start = 0;
    std::size_t path_start = 0;
    std::uint32_t line_size = 0;  // at most longest_manifest_line, as is the path
    std::uint32_t path_size = 0;
    bool path_decoded = false;
};

// A manifest's entries by their places in its text, every value of them held to its form but none
// kept beyond the path: what bringing manifests together by their lines needs, at a fraction of
// what holding their values costs.
struct ManifestIndex {
    ManifestHeader header;
    std::vector<IndexedEntry> entries;  // in the text's order, which is the paths' order
    std::string decoded_paths;          // the paths not in the text as they are, one after another

    std::string_view line(std::string_view text, const IndexedEntry& entry) const {
        return text.substr(entry.line_start, entry.line_size);
    }
    std::string_view path(std::string_view text, const IndexedEntry& entry) const {
        return (entry.path_decoded ? std::string_view(decoded_paths) : text)
            .substr(entry.path_start, entry.path_size);
    }
};

// text's index, taken exactly when parse_manifest takes text, and refused with its line.
Result<ManifestIndex> index_manifest(std::string_view text);

struct ManifestFile {
    Manifest manifest;
    // When the file was last written, by its file system's clock: what an update takes for the
    // time of its record (can_carry_over says why that is safe).
    Timestamp written;
    std::string text;  // as read: each entry's line exactly as the writer gives that entry
};

// The manifest at path, as given: a regular file, no line of it longer than
// longest_manifest_line. The failure names the file.
Result<ManifestFile> read_manifest_file(const std::string& path);
Result<Manifest> read_manifest(const std::string& path);

struct IndexedManifestFile {
    std::string text;  // as read
    ManifestIndex index;
};

// The manifest at path, read and refused as read_manifest_file reads and refuses it, indexed.
Result<IndexedManifestFile> read_manifest_index(const std::string& path);

}  // namespace filedigest::output
