// The one place that knows the eight algorithms: ids, command-line names, display names, order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filedigest::hashing {

enum class HashAlgorithm : std::int32_t {
    Sha256 = 0,
    Crc32 = 1,
    Blake3 = 2,
    Sha512 = 3,
    XxHash = 4,
    Sha3_256 = 5,
    Crc64 = 6,
    Sha384 = 7,
};

// A command-line name (any ASCII case, nothing trimmed) to its id; nothing for any other token.
std::optional<HashAlgorithm> lookup_algorithm_name(const std::string& token);

// A to Z lowered; every other byte, non-ASCII letters included, unchanged. No locale is consulted.
std::string ascii_lower(const std::string& text);

// The name used in the result document and in messages; "unknown" for any value outside 0 to 7.
std::string algorithm_display_name(HashAlgorithm algorithm);

// All eight ids in ascending order: the order of "all", of the sinks and of the document.
const std::vector<HashAlgorithm>& canonical_algorithm_order();

}  // namespace filedigest::hashing
