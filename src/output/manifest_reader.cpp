/*
 * Reads manifests back, either as full values (parse_manifest) or as an index of where each
 * entry's line and path sit in the text (index_manifest). Both go through the one parse_lines
 * template, which splits the text into lines, checks the header by parsing it and writing it
 * again, then checks each entry line's comma, path, shard and order. A Kept policy, EntryValues or
 * EntryPlaces, decides what is stored per entry. Each entry line goes to the EntryScanner first,
 * and a line it does not take goes to the JSON parser, whose values must write back to the same
 * line. The file readers read the text in blocks and refuse an overlong line as soon as it
 * appears.
 */
#include "output/manifest.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "output/manifest_scanner.h"
#include "output/result_reader.h"
#include "platform/directory_walk.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/terminal_text.h"

namespace filedigest::output {
namespace {

using Json = nlohmann::ordered_json;
using hashing::HashAlgorithm;

// Matched against each display name in the algorithm table; a name that is not a JSON string
// matches none and gives nothing.
std::optional<HashAlgorithm> algorithm_named(const Json& name) {
    for (const hashing::AlgorithmInfo& info : hashing::algorithm_table) {
        if (name.is_string() && name.get_ref<const std::string&>() == info.display_name) {
            return info.id;
        }
    }
    return std::nullopt;
}

// Any other spelling, or any value that is not a string, gives nothing, and the header is then
// refused.
std::optional<HexCase> case_named(const Json& name) {
    if (name == "lower") {
        return HexCase::Lower;
    }
    if (name == "upper") {
        return HexCase::Upper;
    }
    return std::nullopt;
}

// Exactly two integers, seconds then nanoseconds; the seconds may be negative, as for a time
// before 1970.
std::optional<Timestamp> time_of(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
        !value[1].is_number_integer()) {
        return std::nullopt;
    }
    const Timestamp time{value[0].get<std::int64_t>(), value[1].get<std::int64_t>()};
    // Out-of-range nanoseconds are refused here rather than written back, because
    // manifest_entry_line would print them as they are.
    if (time.nanoseconds < 0 || time.nanoseconds > 999'999'999) {
        return std::nullopt;
    }
    return time;
}

// Nothing for a header without "shard"; a shard of a count record takes, else a failure.
Result<std::optional<Shard>> shard_of_header(const Json& header) {
    // No "shard" member means a record of the whole tree, not a failure.
    if (!header.contains("shard")) {
        return std::optional<Shard>();
    }
    const Json& shard = header["shard"];
    // Both must be unsigned, N from 1 to max_shard_count and K below N: [3,4] passes, while [4,4],
    // [0,0] and [-1,4] fail. The bounds also make both fit the uint32_t they are read into.
    if (!shard.is_array() || shard.size() != 2 || !shard[0].is_number_unsigned() ||
        !shard[1].is_number_unsigned() || shard[1] == 0 || shard[1] > max_shard_count ||
        shard[0] >= shard[1]) {
        return failure("line 1 does not name its shard as K and N, K below N");
    }
    return std::optional<Shard>(
        Shard{shard[0].get<std::uint32_t>(), shard[1].get<std::uint32_t>()});
}

// What filedigest-tree writes nests five levels deep at most, and a parsed value is copied and
// written back one call per level: text nested deeper than a manifest ever is is taken for no JSON
// at all, before it is parsed, so that no manifest can exhaust the stack.
constexpr int deepest_nesting = 8;

// Brackets are counted outside strings only, and a backslash inside a string skips the next
// character, so an escaped quote such as \" does not end the string.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            escaped = false;
        } else if (in_string) {
            // Computed from c before in_string changes, so the backslash of "\\" escapes the
            // second backslash and not the closing quote.
            escaped = c == '\\';
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest_nesting) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json parse_line(std::string_view text) {
    if (nests_too_deep(text)) {
        // A discarded value is what the non-throwing parse gives for bad text, so callers handle
        // too-deep text and malformed text the same way.
        return Json(Json::value_t::discarded);
    }
    // No callback and exceptions off: malformed text gives a discarded value instead of throwing.
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

// The header's values, whatever its spelling; the caller holds the line to the text they give.
Result<ManifestHeader> read_header_values(std::string_view line) {
    // The header line ends by opening the entries array, so appending "]}" closes the array and
    // the object into a whole document: a header ending in "entries":[ becomes "entries":[]}.
    const Json header = parse_line(std::string(line) + "]}");
    // value() throws on a value that is not an object, so the is_object test has to come first; an
    // absent member reads as null, which equals no version.
    if (!header.is_object() || header.value("manifest_schema", Json()) != manifest_format_version) {
        return failure("line 1 is not the header of a manifest of format 1");
    }
    const std::optional<HexCase> hex_case = case_named(header.value("case", Json()));
    const Json names = header.value("algorithms", Json());
    if (!hex_case || !names.is_array() || names.empty()) {
        return failure("line 1 does not name the algorithms and the case");
    }
    auto shard = shard_of_header(header);
    if (!shard) {
        return unexpected(std::move(shard).error());
    }
    ManifestHeader values{{}, *hex_case, *shard};
    for (const Json& name : names) {
        const std::optional<HashAlgorithm> algorithm = algorithm_named(name);
        // Each algorithm must sort strictly after the one before it, which rules out both repeats
        // and any other order in one test.
        if (!algorithm || (!values.algorithms.empty() && *algorithm <= values.algorithms.back())) {
            return failure("line 1 does not name the algorithms once each in filedigest's order");
        }
        values.algorithms.push_back(*algorithm);
    }
    return values;
}

Result<ManifestHeader> read_header(std::string_view line) {
    auto header = read_header_values(line);
    // Writing the values again and comparing the result catches every spelling the parser accepts
    // but the writer never produces: spacing, member order, extra members, escapes.
    if (header && manifest_header_line(*header) != line) {
        return failure("line 1 is not written as filedigest-tree writes its header");
    }
    return header;
}

// The path must be the object's first member; ordered_json keeps members in the document's order,
// so front() and begin() are the first one written.
std::optional<std::string> path_of(const Json& entry) {
    if (!entry.is_object() || entry.empty() || !entry.front().is_string()) {
        return std::nullopt;
    }
    const std::string& stored = entry.front().get_ref<const std::string&>();
    if (entry.begin().key() == "path") {
        return stored;
    }
    if (entry.begin().key() == "escaped_path") {
        // An escaped path is turned back into its raw bytes, so both spellings give the bytes that
        // are compared and sharded.
        return unescape_path(stored);
    }
    return std::nullopt;
}

// A hashed file's digests, held to the header's algorithms.
std::optional<std::vector<hashing::AlgorithmDigest>> digests_of(const Json& data,
                                                                const ManifestHeader& header) {
    // The data object is wrapped as a result document so that the result reader's rules for
    // digests apply. The algorithms it finds must equal the header's, in the header's order.
    const auto recorded =
        parse_result_document("{\"result_schema\":1,\"data\":" + data.dump() + "}\n");
    if (!recorded || recorded_algorithms(*recorded) != header.algorithms) {
        return std::nullopt;
    }
    return recorded_digest_bytes(*recorded);
}

// The entry's values by the member after its path; whether they are spelled exactly as record
// spells them is checked by writing them again.
std::optional<ManifestEntry> entry_values(const Json& entry, const ManifestHeader& header) {
    std::optional<std::string> path = path_of(entry);
    if (!path) {
        return std::nullopt;
    }
    ManifestEntry values;
    values.path = std::move(*path);
    // "data" marks a hashed file and is tried first, then "failure", then "type". Any member that
    // none of these uses is caught when the caller writes the entry again.
    if (entry.contains("data")) {
        const Json size = entry.value("size", Json());
        const std::optional<Timestamp> modified = time_of(entry.value("modified", Json()));
        auto digests = digests_of(entry["data"], header);
        if (!size.is_number_unsigned() || !modified || !digests) {
            return std::nullopt;
        }
        values.size = size.get<std::uint64_t>();
        values.modified = *modified;
        values.digests = std::move(*digests);
    } else if (entry.contains("failure") && entry["failure"].is_string()) {
        values.type = EntryType::failed;
        values.failure = entry["failure"].get<std::string>();
    } else if (entry.value("type", Json()) == "link") {
        values.type = EntryType::link;
    } else if (entry.value("type", Json()) == "special") {
        values.type = EntryType::special;
    } else {
        return std::nullopt;
    }
    return values;
}

std::string entry_fault(std::size_t line_number, std::string_view path, const std::string& why) {
    return "line " + std::to_string(line_number) + ": the path \"" +
           platform::escape_for_terminal(std::string(path)) + "\" " + why;
}

// An entry line through the JSON parser, its values written again and compared: slow, but the
// judge of every line the scanner does not take, and the one that names what is wrong with it.
Result<ManifestEntry> parse_entry_as_json(std::string_view line, std::size_t line_number,
                                          const ManifestHeader& header) {
    const Json entry = parse_line(line);
    std::optional<ManifestEntry> values = entry_values(entry, header);
    // An entry is taken only if writing its values gives this very line, byte for byte.
    if (!values || manifest_entry_line(*values, header.hex_case) != line) {
        const std::optional<std::string> path = path_of(entry);
        // The path is named when it could be read at all, even though the rest of the line is
        // wrong.
        const std::string named = path ? " (\"" + platform::escape_for_terminal(*path) + "\")" : "";
        return failure("line " + std::to_string(line_number) + named +
                       " is not an entry as filedigest-tree writes it");
    }
    return std::move(*values);
}

// What the reader keeps of each entry: all its values.
class EntryValues {
  public:
    using Scanned = ManifestEntry;

    // The full scanner is used, since parse_manifest needs every value of the entry.
    static std::optional<ManifestEntry> scan(const EntryScanner& scanner, std::string_view line) {
        return scanner.scan(line);
    }
    static ManifestEntry from_values(ManifestEntry entry) { return entry; }
    static std::string_view path_of(const ManifestEntry& entry) { return entry.path; }

    void reserve(std::size_t count) { entries_.reserve(count); }
    std::optional<std::string_view> last_path() const {
        return entries_.empty() ? std::nullopt
                                : std::optional<std::string_view>(entries_.back().path);
    }
    // The line is not needed here because the values themselves are kept.
    void add(ManifestEntry entry, std::string_view /*line*/) {
        entries_.push_back(std::move(entry));
    }

    std::vector<ManifestEntry> take() && { return std::move(entries_); }

  private:
    std::vector<ManifestEntry> entries_;
};

// What an index keeps of each entry: where its line and its path are.
class EntryPlaces {
  public:
    using Scanned = ScannedPath;

    // text is the whole manifest; every line and in-line path passed to add must be a view into
    // it, because offsets are taken by pointer subtraction.
    explicit EntryPlaces(std::string_view text) : text_(text) {}

    static std::optional<ScannedPath> scan(const EntryScanner& scanner, std::string_view line) {
        return scanner.scan_path(line);
    }
    // Only the path survives from values the JSON parser read; the index keeps nothing else.
    static ScannedPath from_values(ManifestEntry entry) {
        return ScannedPath(std::move(entry.path));
    }
    static std::string_view path_of(const ScannedPath& path) { return path.bytes(); }

    void reserve(std::size_t count) { index_.entries.reserve(count); }
    std::optional<std::string_view> last_path() const {
        return index_.entries.empty() ? std::nullopt
                                      : std::optional(index_.path(text_, index_.entries.back()));
    }
    // line and a path in the text are views of text_.
    void add(const ScannedPath& path, std::string_view line) {
        const std::string_view bytes = path.bytes();
        // The casts hold because every line, and so every path in it, is at most
        // longest_manifest_line bytes long.
        IndexedEntry entry{offset_of(line), 0, static_cast<std::uint32_t>(line.size()),
                           static_cast<std::uint32_t>(bytes.size()), !path.in_line()};
        // A path with no escape is a view into the line, so only its offset is kept. A decoded
        // path is appended to decoded_paths, and its start is its offset there.
        if (path.in_line()) {
            entry.path_start = offset_of(bytes);
        } else {
            entry.path_start = index_.decoded_paths.size();
            index_.decoded_paths += bytes;
        }
        index_.entries.push_back(entry);
    }

    ManifestIndex take(ManifestHeader header) && {
        index_.header = std::move(header);
        return std::move(index_);
    }

  private:
    // Valid only for views into text_, which add's callers guarantee.
    std::size_t offset_of(std::string_view part) const {
        return static_cast<std::size_t>(part.data() - text_.data());
    }

    std::string_view text_;
    ManifestIndex index_;
};

template <typename Kept>
Result<typename Kept::Scanned> read_entry(std::string_view line, std::size_t line_number,
                                          const EntryScanner& scanner,
                                          const ManifestHeader& header) {
    // The scanner is tried first. A line it does not take is judged by the JSON parser, which also
    // says what is wrong with it.
    std::optional<typename Kept::Scanned> scanned = Kept::scan(scanner, line);
    if (!scanned) {
        auto values = parse_entry_as_json(line, line_number, header);
        if (!values) {
            return unexpected(std::move(values).error());
        }
        scanned.emplace(Kept::from_values(std::move(*values)));
    }
    const std::string_view path = Kept::path_of(*scanned);
    // Paths from both routes are checked alike: a path that would leave the root, or that names
    // something record never writes, is refused with its line number.
    if (const std::optional<std::string> fault = path_fault(path)) {
        return failure(entry_fault(line_number, path, *fault));
    }
    // With count 4, a path whose shard_of is 2 in the manifest of shard 1/4 is refused, which is
    // also why no path can appear in two shards.
    if (header.shard && shard_of(path, header.shard->count) != header.shard->index) {
        return failure(
            entry_fault(line_number, path, "is not in shard " + shard_name(*header.shard)));
    }
    return std::move(*scanned);
}

std::string too_long(std::size_t line_number) {
    return "line " + std::to_string(line_number) + " is longer than any line of a manifest (" +
           std::to_string(longest_manifest_line) + " bytes)";
}

// The lines of text, each without its line feed (text after the last line feed is left out), or
// the first that is too long.
Result<std::vector<std::string_view>> lines_of(std::string_view text) {
    // A piece after the last line feed is left out here; parse_lines refuses text that does not
    // end with a line feed on its own.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', start)) {
        // The line number is lines.size() + 1 because lines are counted from 1 and this line is
        // not pushed yet.
        if (end - start > longest_manifest_line) {
            return failure(too_long(lines.size() + 1));
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

template <typename Kept>
Result<void> read_entries(std::span<const std::string_view> lines, const ManifestHeader& header,
                          Kept& kept) {
    const EntryScanner scanner(header);
    kept.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t line_number = i + 2;
        const bool last = i + 1 == lines.size();
        const std::string_view line = lines[i];
        if (line.empty() || (line.back() == ',') == last) {
            return failure("line " + std::to_string(line_number) +
                           (last ? " ends the entries with a comma"
                                 : " does not end with the comma between entries"));
        }
        // The comma is dropped, so the line given to the scanner and kept in the index is the
        // entry's own, as manifest_entry_line writes it.
        const std::string_view entry_line = last ? line : line.substr(0, line.size() - 1);
        auto entry = read_entry<Kept>(entry_line, line_number, scanner, header);
        if (!entry) {
            return unexpected(std::move(entry).error());
        }
        const std::string_view path = Kept::path_of(*entry);
        // Paths must rise strictly in byte order, since char_traits<char> compares chars as
        // unsigned bytes. An equal path is a repeat, and a smaller one is out of order.
        if (const std::optional<std::string_view> previous = kept.last_path();
            previous && path <= *previous) {
            return failure(entry_fault(
                line_number, path,
                path == *previous ? "is given twice" : "comes before the entry above it"));
        }
        kept.add(std::move(*entry), entry_line);
    }
    return {};
}

// The header, the entries given to kept.
template <typename Kept>
Result<ManifestHeader> parse_lines(std::string_view text, Kept& kept) {
    // Line lengths are checked first, so an overlong line is reported even in text whose ending is
    // also wrong.
    const auto lines = lines_of(text);
    if (!lines) {
        return unexpected(lines.error());
    }
    if (text.empty() || text.back() != '\n') {
        return failure("it does not end with a line feed");
    }
    // At least the header and the closing "]}" line; the entries are whatever lies between them,
    // possibly none.
    if (lines->size() < 2 || lines->back() != "]}") {
        return failure("its last line is not \"]}\"");
    }
    auto header = read_header(lines->front());
    if (!header) {
        return unexpected(std::move(header).error());
    }
    auto entries = read_entries(std::span(*lines).subspan(1, lines->size() - 2), *header, kept);
    if (!entries) {
        return unexpected(std::move(entries).error());
    }
    return header;
}

struct ManifestText {
    std::string text;
    Timestamp written;
};

// Where the lines read so far stand: the first too long is refused as soon as it is, so that no
// file of one endless line is read whole.
class LineLengths {
  public:
    // Nothing while every line of text (the last perhaps not ended yet) is short enough.
    std::optional<std::string> fault(std::string_view text) {
        // The search resumes at scanned_, so across calls on the growing text each byte is
        // searched for a line feed once. start_ and line_number_ carry a line that is still
        // unfinished over to the next call.
        for (std::size_t end = text.find('\n', scanned_); end != std::string_view::npos;
             end = text.find('\n', start_)) {
            if (end - start_ > longest_manifest_line) {
                return too_long(line_number_);
            }
            start_ = end + 1;
            ++line_number_;
        }
        scanned_ = text.size();
        // The unfinished last line is measured too, so a file with no line feed at all is refused
        // once it passes the limit instead of being read whole.
        if (text.size() - start_ > longest_manifest_line) {
            return too_long(line_number_);
        }
        return std::nullopt;
    }

  private:
    std::size_t start_ = 0;    // where the line being read starts
    std::size_t scanned_ = 0;  // how much of the text holds no line feed past start_
    std::size_t line_number_ = 1;
};

Result<ManifestText> read_manifest_text(const std::string& path, const std::string& shown) {
    const std::string context = "Read manifest " + shown;
    const auto input = platform::open_input_without_waiting(path);
    if (!input) {
        return failure(platform::format_system_error(context, input.error()));
    }
    // A manifest that is not a regular file is refused before anything is read from it.
    if (!input->regular) {
        return failure(shown + ": not a manifest: it is not a regular file");
    }
    // The open input's own modification time is kept as the record's written time, which
    // can_carry_over relies on.
    ManifestText read{{}, {input->written.seconds, input->written.nanoseconds}};
    // A manifest may be tens of megabytes: it is read straight into the text, a block at a time,
    // into room for the whole and the read that finds its end. The size is only a start (the file
    // may change as it is read), and a size past any manifest's reserves no more than this.
    constexpr std::uint64_t largest_reserved = std::uint64_t{1} << 30;
    constexpr std::size_t block = hashing::hash_block_size;
    // For a 10 MB file this reserves 10 MB plus one block, so the final read that finds the end
    // needs no reallocation; no size reserves more than 1 GiB plus one block.
    read.text.reserve(static_cast<std::size_t>(std::min(input->size, largest_reserved)) + block);
    LineLengths lines;
    for (;;) {
        const std::size_t held = read.text.size();
        // The string grows by a block so the file can be read straight into it, then shrinks to
        // what was read. On failure it shrinks back to held.
        read.text.resize(held + block);
        const auto count = platform::read_file(
            input->file,
            std::span(reinterpret_cast<unsigned char*>(read.text.data()) + held, block));
        read.text.resize(held + (count ? *count : 0));
        if (!count) {
            return failure(platform::format_system_error(context, count.error()));
        }
        // A read of zero bytes is the end of the file.
        if (*count == 0) {
            return read;
        }
        // Checked after every block, so an endless line costs at most one block past the limit
        // before it is refused.
        if (const std::optional<std::string> fault = lines.fault(read.text)) {
            return failure(shown + ": not a manifest: " + *fault);
        }
    }
}

}  // namespace

// The checks run in this order, so an empty path gets "is empty" and "/a/.." gets "is absolute"
// rather than a component fault.
std::optional<std::string> path_fault(std::string_view path) {
    if (path.empty()) {
        return "is empty";
    }
    if (path.front() == '/') {
        return "is absolute";
    }
    if (path.find('\0') != std::string_view::npos) {
        return "holds a NUL byte";
    }
    // The loop runs while start <= size, so a trailing '/' leaves an empty last component: "a/"
    // and "a//b" are both refused as having an empty component.
    for (std::size_t start = 0; start <= path.size();) {
        // find gives npos when no '/' is left, and min turns that into the end of the path for the
        // last component.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == ".") {
            return "has an empty or \".\" component";
        }
        if (name == "..") {
            return "leaves the root through \"..\"";
        }
        // Whatever the name cannot be on this platform, the platform check refuses.
        if (!platform::is_plain_name_here(name)) {
            return "has a component that is no plain name on this system: \"" +
                   platform::escape_for_terminal(name) + "\"";
        }
        start = end + 1;
    }
    return std::nullopt;
}

Result<Manifest> parse_manifest(std::string_view text) {
    // Keeps every entry's values, for callers that compare or carry entries over.
    EntryValues entries;
    auto header = parse_lines(text, entries);
    if (!header) {
        return failure("not a manifest: " + std::move(header).error().message);
    }
    return Manifest{std::move(*header), std::move(entries).take()};
}

Result<ManifestIndex> index_manifest(std::string_view text) {
    // The index holds only offsets, so resolving its lines and paths later needs this same text.
    EntryPlaces places(text);
    auto header = parse_lines(text, places);
    if (!header) {
        return failure("not a manifest: " + std::move(header).error().message);
    }
    return std::move(places).take(std::move(*header));
}

Result<ManifestFile> read_manifest_file(const std::string& path) {
    const std::string shown = platform::escape_for_terminal(path);
    auto read = read_manifest_text(path, shown);
    if (!read) {
        return unexpected(std::move(read).error());
    }
    auto manifest = parse_manifest(read->text);
    if (!manifest) {
        return failure(shown + ": " + std::move(manifest).error().message);
    }
    // The text is kept beside its values, with each entry's line exactly as the writer gives it.
    return ManifestFile{std::move(*manifest), read->written, std::move(read->text)};
}

Result<Manifest> read_manifest(const std::string& path) {
    auto read = read_manifest_file(path);
    if (!read) {
        return unexpected(std::move(read).error());
    }
    return std::move(read->manifest);
}

Result<IndexedManifestFile> read_manifest_index(const std::string& path) {
    const std::string shown = platform::escape_for_terminal(path);
    auto read = read_manifest_text(path, shown);
    if (!read) {
        return unexpected(std::move(read).error());
    }
    auto index = index_manifest(read->text);
    if (!index) {
        return failure(shown + ": " + std::move(index).error().message);
    }
    // The text moves into the result together with its index, because the index's offsets refer to
    // it.
    return IndexedManifestFile{std::move(read->text), std::move(*index)};
}

}  // namespace filedigest::output
