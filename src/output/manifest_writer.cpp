#include "output/manifest.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"

namespace filedigest::output {
namespace {

using Json = nlohmann::ordered_json;

constexpr char upper_hex[] = "0123456789ABCDEF";
constexpr char lower_hex[] = "0123456789abcdef";

// Well-formed UTF-8 as a JSON string, as nlohmann::json writes it: only the quote, the backslash
// and the control characters escaped, the short forms where JSON has them. Written here because
// a manifest holds a string or two on every one of its many lines.
void append_json_string(std::string& line, std::string_view text) {
    line += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            case '\b':
                line += "\\b";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\f':
                line += "\\f";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    line += "\\u00";
                    line += lower_hex[static_cast<unsigned char>(c) >> 4];
                    line += lower_hex[c & 15];
                } else {
                    line += c;
                }
        }
    }
    line += '"';
}

// Text that may hold any bytes (a system's failure text) as a JSON string; a byte outside UTF-8
// becomes U+FFFD, so that the line stays JSON and reads back as it was written.
void append_any_text(std::string& line, const std::string& text) {
    if (platform::is_well_formed_utf8(text)) {
        append_json_string(line, text);
    } else {
        line += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

void append_path_member(std::string& line, const std::string& path) {
    if (platform::is_well_formed_utf8(path)) {
        line += "\"path\":";
        append_json_string(line, path);
    } else {
        line += "\"escaped_path\":";
        append_json_string(line, escape_path(path));
    }
}

void append_time(std::string& line, const Timestamp& time) {
    line += '[';
    line += std::to_string(time.seconds);
    line += ',';
    line += std::to_string(time.nanoseconds);
    line += ']';
}

std::string shard_text(const std::optional<Shard>& shard) {
    if (!shard) {
        return {};
    }
    return ",\"shard\":[" + std::to_string(shard->index) + "," + std::to_string(shard->count) + "]";
}

// The most bytes an entry's line and the comma and line feed after it can take: a byte of a
// path or a failure is at most six in JSON (a control as \u00XX; a byte outside UTF-8 as \\xHH, or
// U+FFFD in a failure), a digest's byte two hex digits, and the rest fits in the fixed part.
std::size_t longest_entry_line(const ManifestEntry& entry) {
    constexpr std::size_t members = 128;    // keys, braces, numbers of 20 digits at most
    constexpr std::size_t per_digest = 32;  // its name, quotes and braces
    std::size_t longest = members + 6 * (entry.path.size() + entry.failure.size());
    for (const hashing::AlgorithmDigest& digest : entry.digests) {
        longest += per_digest + 2 * digest.digest.size();
    }
    return longest;
}

const char* type_name(EntryType type) {
    return type == EntryType::link ? "link" : "special";
}

}  // namespace

std::string escape_path(std::string_view bytes) {
    std::string escaped;
    while (!bytes.empty()) {
        const std::optional<platform::Utf8Character> character =
            platform::decode_utf8_character(bytes);
        if (!character) {
            const auto byte = static_cast<unsigned char>(bytes[0]);
            escaped += "\\x";
            escaped += upper_hex[byte >> 4];
            escaped += upper_hex[byte & 15];
            bytes.remove_prefix(1);
            continue;
        }
        if (bytes[0] == '\\') {
            escaped += "\\\\";
        } else {
            escaped += bytes.substr(0, character->length);
        }
        bytes.remove_prefix(character->length);
    }
    return escaped;
}

std::string shard_name(const Shard& shard) {
    return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::string stored_path(std::string_view path) {
    return platform::is_well_formed_utf8(path) ? std::string(path) : escape_path(path);
}

namespace {

std::uint64_t fnv1a_64(std::string_view bytes) {
    constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
    constexpr std::uint64_t fnv_prime = 0x100000001b3;
    std::uint64_t hash = fnv_offset_basis;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= fnv_prime;
    }
    return hash;
}

}  // namespace

// A shard's walk asks this of every name in the tree: the common path, a name stored as it is,
// takes no copy.
std::uint32_t shard_of(std::string_view path, std::uint32_t count) {
    const std::uint64_t hash =
        platform::is_well_formed_utf8(path) ? fnv1a_64(path) : fnv1a_64(escape_path(path));
    return static_cast<std::uint32_t>(hash % count);
}

std::string manifest_header_line(const ManifestHeader& header) {
    Json names = Json::array();
    for (const hashing::HashAlgorithm algorithm : header.algorithms) {
        names.push_back(hashing::algorithm_display_name(algorithm));
    }
    const char* case_name = header.hex_case == HexCase::Upper ? "upper" : "lower";
    return "{\"manifest_schema\":" + std::to_string(manifest_format_version) +
           ",\"algorithms\":" + names.dump() + ",\"case\":\"" + case_name + "\"" +
           shard_text(header.shard) + ",\"entries\":[";
}

namespace {

void append_entry_line(std::string& line, const ManifestEntry& entry, HexCase hex_case) {
    line += '{';
    append_path_member(line, entry.path);
    switch (entry.type) {
        case EntryType::file:
            line += ",\"size\":";
            line += std::to_string(entry.size);
            line += ",\"modified\":";
            append_time(line, entry.modified);
            line += ",\"data\":";
            line += build_result_data(entry.digests, hex_case);
            break;
        case EntryType::failed:
            line += ",\"failure\":";
            append_any_text(line, entry.failure);
            break;
        case EntryType::link:
        case EntryType::special:
            line += ",\"type\":\"";
            line += type_name(entry.type);
            line += '"';
            break;
    }
    line += '}';
}

}  // namespace

std::string manifest_entry_line(const ManifestEntry& entry, HexCase hex_case) {
    std::string line;
    append_entry_line(line, entry, hex_case);
    return line;
}

std::string build_manifest(const Manifest& manifest) {
    // The text of a large tree is the largest thing a record holds, and a string grown by doubling
    // holds up to three times its size while it moves: room for the longest text the entries can
    // give is taken at once instead, and only the part written is ever touched.
    std::string text = manifest_header_line(manifest.header) + "\n";
    std::size_t longest = text.size() + 3;
    for (const ManifestEntry& entry : manifest.entries) {
        longest += longest_entry_line(entry);
    }
    text.reserve(longest);
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        append_entry_line(text, manifest.entries[i], manifest.header.hex_case);
        text += i + 1 < manifest.entries.size() ? ",\n" : "\n";
    }
    text += "]}\n";
    return text;
}

}  // namespace filedigest::output
