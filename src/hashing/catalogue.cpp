/*
 * Answers the catalogue's lookups by walking algorithm_table. It maps a command-line token to its
 * id, an id to its display name, and an id to a fresh sink made by that row's factory;
 * find_algorithm checks every id before its row is used.
 */
#include "hashing/catalogue.h"

#include "platform/ascii.h"
#include "platform/failure_texts.h"

namespace filedigest::hashing {
namespace {

// Compared as unsigned, so that negative values fall outside too.
const AlgorithmInfo* find_algorithm(HashAlgorithm algorithm) {
    const auto place = static_cast<std::uint32_t>(algorithm);
    return place < algorithm_table.size() ? &algorithm_table[place] : nullptr;
}

}  // namespace

std::optional<HashAlgorithm> lookup_algorithm_name(const std::string& token) {
    // Lowered once, so each option_name, held in lower case, compares exactly: "SHA256" and
    // "Sha256" both give Sha256, while " sha256" matches nothing.
    const std::string lowered = platform::ascii_lower(token);
    for (const AlgorithmInfo& algorithm : algorithm_table) {
        if (lowered == algorithm.option_name) {
            return algorithm.id;
        }
    }
    return std::nullopt;
}

std::string algorithm_display_name(HashAlgorithm algorithm) {
    const AlgorithmInfo* info = find_algorithm(algorithm);
    return std::string(info != nullptr ? info->display_name : "unknown");
}

Result<std::unique_ptr<HashSink>> create_hash_sink(HashAlgorithm algorithm) {
    const AlgorithmInfo* info = find_algorithm(algorithm);
    if (info == nullptr) {
        return failure(platform::unknown_algorithm_text);
    }
    return info->create_sink();
}

}  // namespace filedigest::hashing
