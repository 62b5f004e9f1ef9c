// The one place that knows the eight algorithms: ids, command-line names, display names, digest
// sizes, sinks, and their canonical order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hashing/hash_sink.h"

namespace filedigest::hashing {

// The id is the algorithm's place in algorithm_table.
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

// Each algorithm's sink, defined with the sink classes in sink_factory.cpp (BLAKE3's in the
// blake3_sink_*.cpp that cmake/Blake3.cmake picks); the rest of the program asks create_hash_sink.
using SinkFactory = Result<std::unique_ptr<HashSink>> (*)();
Result<std::unique_ptr<HashSink>> create_sha256_sink();
Result<std::unique_ptr<HashSink>> create_crc32_sink();
Result<std::unique_ptr<HashSink>> create_blake3_sink();
Result<std::unique_ptr<HashSink>> create_sha512_sink();
Result<std::unique_ptr<HashSink>> create_xxhash_sink();
Result<std::unique_ptr<HashSink>> create_sha3_256_sink();
Result<std::unique_ptr<HashSink>> create_crc64_sink();
Result<std::unique_ptr<HashSink>> create_sha384_sink();

struct AlgorithmInfo {
    HashAlgorithm id;
    std::string_view option_name;   // on the command line, in lower case
    std::string_view display_name;  // in the result document and in messages
    std::size_t digest_size;        // in bytes
    SinkFactory create_sink;
};

// In canonical order: the order of "all", of the sinks and of the document. It is not alphabetical
// and does not group the families.
inline constexpr std::array<AlgorithmInfo, 8> algorithm_table = {{
    {HashAlgorithm::Sha256, "sha256", "SHA-256", 32, create_sha256_sink},
    {HashAlgorithm::Crc32, "crc32", "CRC32", 4, create_crc32_sink},
    {HashAlgorithm::Blake3, "blake3", "BLAKE3", 32, create_blake3_sink},
    {HashAlgorithm::Sha512, "sha512", "SHA-512", 64, create_sha512_sink},
    {HashAlgorithm::XxHash, "xxhash", "xxHash", 8, create_xxhash_sink},
    {HashAlgorithm::Sha3_256, "sha3-256", "SHA-3-256", 32, create_sha3_256_sink},
    {HashAlgorithm::Crc64, "crc64", "CRC64", 8, create_crc64_sink},
    {HashAlgorithm::Sha384, "sha384", "SHA-384", 48, create_sha384_sink},
}};

consteval bool ids_are_places() {
    for (std::size_t i = 0; i < algorithm_table.size(); ++i) {
        if (static_cast<std::size_t>(algorithm_table[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(ids_are_places());

// The row of one of the eight ids.
constexpr const AlgorithmInfo& algorithm_info(HashAlgorithm algorithm) {
    return algorithm_table[static_cast<std::size_t>(algorithm)];
}

// A command-line name (any ASCII case, nothing trimmed) to its id; nothing for any other token.
std::optional<HashAlgorithm> lookup_algorithm_name(const std::string& token);

// The name used in the result document and in messages; "unknown" for a value outside the table.
std::string algorithm_display_name(HashAlgorithm algorithm);

// A new sink for algorithm, ready for data, or the failure of its set-up.
Result<std::unique_ptr<HashSink>> create_hash_sink(HashAlgorithm algorithm);

}  // namespace filedigest::hashing
