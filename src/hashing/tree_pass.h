// Many files hashed with the same algorithms in one process, each exactly as the single pass hashes
// it alone, without more busy threads than usable processors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hashing/hash_pass.h"
#include "platform/directory_walk.h"
#include "platform/file_identity.h"
#include "platform/result.h"

namespace filedigest::hashing {

struct TreeFile {
    std::string path;    // below the walked tree's root, as the walk gave it
    std::uint64_t size;  // as listed: it decides which files go side by side
    std::optional<platform::FileIdentity> identity;  // as listed, where the walk could tell
};

using FileDigests = Result<std::vector<AlgorithmDigest>>;

// How far the files have come: those finished (hashed or failed) and their listed sizes.
struct TreeCounts {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Told the counts so far on the calling thread alone, after each file that thread finishes, so
// that it may show them without any other thread waiting on it.
using TreeProgress = std::function<void(const TreeCounts&)>;

// Given each file to hash as soon as it is known, on the calling thread.
using TreeFileFound = std::function<void(TreeFile file)>;

// Finds the files to hash, telling each to found: a walk of the tree, say, whose files are hashed
// while it goes on.
using TreeListing = std::function<void(const TreeFileFound& found)>;

// One result per file listing finds, in the order it finds them, each opened below tree's root
// without following a link or waiting on a FIFO: a file found there that is not the regular file
// listed (another file, a link, a FIFO) is not hashed and fails with
// platform::input_replaced_text. Files smaller than the threaded pass's size are hashed side by
// side as they are found, one thread per usable processor (the calling thread one of them once the
// listing is over), each file on one thread; the larger ones after them, one at a time, each with
// the threaded pass. Every thread has been joined when it returns.
std::vector<FileDigests> hash_tree_files(const platform::WalkedTree& tree,
                                         const TreeListing& listing,
                                         const std::vector<HashAlgorithm>& algorithms,
                                         const TreeProgress& progress = {});

}  // namespace filedigest::hashing
