// The single pass over the input: every requested digest from one front-to-back read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hashing/catalogue.h"

namespace filedigest::hashing {

inline constexpr std::uint32_t hash_block_size = 1048576;

struct AlgorithmDigest {
    HashAlgorithm algorithm;
    std::vector<std::uint8_t> digest;
};

struct HashPassResult {
    bool ok = false;
    std::string error;                     // the whole failure message; empty on success
    std::vector<AlgorithmDigest> digests;  // in request order on success; empty after any failure
};

// algorithms: non-empty, without repeats (the option parser guarantees it).
HashPassResult hash_file(const std::string& path, const std::vector<HashAlgorithm>& algorithms);

}  // namespace filedigest::hashing
