#include "output/manifest.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"

namespace filedigest::output {
namespace {

using Json = nlohmann::ordered_json;

constexpr char upper_hex[] = "0123456789ABCDEF";

// Text that may hold any bytes (a system's failure text) as a JSON string; a byte outside UTF-8
// becomes U+FFFD, so that the line stays JSON and reads back as it was written.
std::string json_string(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string path_member(const std::string& path) {
    const char* name = platform::is_well_formed_utf8(path) ? "\"path\":" : "\"escaped_path\":";
    return name + json_string(stored_path(path));
}

std::string time_text(const Timestamp& time) {
    return "[" + std::to_string(time.seconds) + "," + std::to_string(time.nanoseconds) + "]";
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

std::string type_name(EntryType type) {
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

std::uint32_t shard_of(std::string_view path, std::uint32_t count) {
    constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
    constexpr std::uint64_t fnv_prime = 0x100000001b3;
    std::uint64_t hash = fnv_offset_basis;
    for (const char byte : stored_path(path)) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= fnv_prime;
    }
    return static_cast<std::uint32_t>(hash % count);
}

std::string manifest_header_line(const ManifestHeader& header) {
    Json names = Json::array();
    for (const hashing::HashAlgorithm algorithm : header.algorithms) {
        names.push_back(hashing::algorithm_display_name(algorithm));
    }
    const char* case_name = header.hex_case == HexCase::Upper ? "upper" : "lower";
    return "{\"manifest_schema\":" + std::to_string(manifest_format_version) +
           ",\"algorithms\":" + names.dump() + ",\"case\":\"" + case_name +
           "\",\"started\":" + time_text(header.started) + shard_text(header.shard) +
           ",\"entries\":[";
}

std::string manifest_entry_line(const ManifestEntry& entry, HexCase hex_case) {
    std::string line = "{" + path_member(entry.path);
    switch (entry.type) {
        case EntryType::file:
            line += ",\"size\":" + std::to_string(entry.size) +
                    ",\"modified\":" + time_text(entry.modified) +
                    ",\"data\":" + build_result_data(entry.digests, hex_case);
            break;
        case EntryType::failed:
            line += ",\"failure\":" + json_string(entry.failure);
            break;
        case EntryType::link:
        case EntryType::special:
            line += ",\"type\":\"" + type_name(entry.type) + "\"";
            break;
    }
    return line + "}";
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
        text += manifest_entry_line(manifest.entries[i], manifest.header.hex_case);
        text += i + 1 < manifest.entries.size() ? ",\n" : "\n";
    }
    text += "]}\n";
    return text;
}

}  // namespace filedigest::output
