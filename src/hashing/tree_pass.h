// Many files hashed with the same algorithms in one process, each exactly as the single pass hashes
// it alone, without more busy threads than usable processors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hashing/hash_pass.h"
#include "platform/result.h"

namespace filedigest::hashing {

struct TreeFile {
    std::string location;  // the name the file is opened by
    std::uint64_t size;    // as listed: it decides which files go side by side
};

using FileDigests = Result<std::vector<AlgorithmDigest>>;

// One result per file, in the order of files. Files smaller than the threaded pass's size are
// hashed side by side, one thread per usable processor (the calling thread one of them), each file
// on one thread; the larger ones then one at a time, each with the threaded pass. Every thread has
// been joined when it returns.
std::vector<FileDigests> hash_tree_files(const std::vector<TreeFile>& files,
                                         const std::vector<HashAlgorithm>& algorithms);

}  // namespace filedigest::hashing
