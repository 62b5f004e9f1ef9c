#include "hashing/catalogue.h"

#include <array>
#include <string_view>

namespace filedigest::hashing {
namespace {

struct AlgorithmName {
    std::string_view option_name;
    HashAlgorithm algorithm;
};

constexpr std::array<AlgorithmName, 8> algorithm_name_table = {{
    {"sha256", HashAlgorithm::Sha256},
    {"crc32", HashAlgorithm::Crc32},
    {"blake3", HashAlgorithm::Blake3},
    {"sha512", HashAlgorithm::Sha512},
    {"xxhash", HashAlgorithm::XxHash},
    {"sha3-256", HashAlgorithm::Sha3_256},
    {"crc64", HashAlgorithm::Crc64},
    {"sha384", HashAlgorithm::Sha384},
}};

}  // namespace

std::optional<HashAlgorithm> lookup_algorithm_name(const std::string& token) {
    const std::string lowered = ascii_lower(token);
    for (const auto& row : algorithm_name_table) {
        if (lowered == row.option_name) {
            return row.algorithm;
        }
    }
    return std::nullopt;
}

std::string ascii_lower(const std::string& text) {
    std::string lowered = text;
    for (char& unit : lowered) {
        if (unit >= 'A' && unit <= 'Z') {
            unit = static_cast<char>(unit + ('a' - 'A'));
        }
    }
    return lowered;
}

std::string algorithm_display_name(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return "SHA-256";
        case HashAlgorithm::Crc32:
            return "CRC32";
        case HashAlgorithm::Blake3:
            return "BLAKE3";
        case HashAlgorithm::Sha512:
            return "SHA-512";
        case HashAlgorithm::XxHash:
            return "xxHash";
        case HashAlgorithm::Sha3_256:
            return "SHA-3-256";
        case HashAlgorithm::Crc64:
            return "CRC64";
        case HashAlgorithm::Sha384:
            return "SHA-384";
    }
    return "unknown";
}

const std::vector<HashAlgorithm>& canonical_algorithm_order() {
    static const std::vector<HashAlgorithm> order = {
        HashAlgorithm::Sha256, HashAlgorithm::Crc32,  HashAlgorithm::Blake3,
        HashAlgorithm::Sha512, HashAlgorithm::XxHash, HashAlgorithm::Sha3_256,
        HashAlgorithm::Crc64,  HashAlgorithm::Sha384,
    };
    return order;
}

}  // namespace filedigest::hashing
