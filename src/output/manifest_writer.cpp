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
    std::string text = manifest_header_line(manifest.header) + "\n";
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        text += manifest_entry_line(manifest.entries[i], manifest.header.hex_case);
        text += i + 1 < manifest.entries.size() ? ",\n" : "\n";
    }
    return text + "]}\n";
}

}  // namespace filedigest::output
