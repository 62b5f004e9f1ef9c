// The single pass over the input: every requested digest from one front-to-back read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_parameters.h"
#include "platform/result.h"

namespace filedigest::hashing {

struct AlgorithmDigest {
    HashAlgorithm algorithm;
    Digest digest;

    friend bool operator==(const AlgorithmDigest&, const AlgorithmDigest&) = default;
};

// One digest per algorithm, in the order of algorithms, or the failure of the pass.
// algorithms: non-empty, without repeats (the option parser guarantees it).
Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms);

}  // namespace filedigest::hashing
