// The single pass over the input: every requested digest from one front-to-back read.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hashing/block_memory.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_parameters.h"
#include "platform/files.h"
#include "platform/result.h"

namespace filedigest::hashing {

struct AlgorithmDigest {
    HashAlgorithm algorithm;
    Digest digest;

    friend bool operator==(const AlgorithmDigest&, const AlgorithmDigest&) = default;
};

// The threads a pass may run on, the calling thread one of them: by default as many as the usable
// processors (none beside the calling thread on a small file). A caller that runs several passes at
// once gives each a share: at_most 1 keeps a pass on the calling thread alone. exactly replaces the
// choice, whatever the file's size and the processors, for tests and benchmarks (0 or 1: the
// calling thread alone).
struct PassThreads {
    std::size_t at_most = std::numeric_limits<std::size_t>::max();
    std::optional<std::size_t> exactly;
};

inline PassThreads threads_at_most(std::size_t threads) {
    return {threads, std::nullopt};
}
inline PassThreads threads_exactly(std::size_t threads) {
    return {std::numeric_limits<std::size_t>::max(), threads};
}

// One digest per algorithm, in the order of algorithms, or the failure of the pass.
// algorithms: non-empty, without repeats (the option parser guarantees it).
Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               const PassThreads& threads = {});

// The same pass over a file the caller has just opened for reading (hash_file's way of opening
// it, or one that first made sure which file it reached), read from its start, and closed.
Result<std::vector<AlgorithmDigest>> hash_open_file(platform::FileHandle opened,
                                                    const std::vector<HashAlgorithm>& algorithms,
                                                    const PassThreads& threads = {});

// While it lives, every one-thread pass on the thread that made it reads into its block instead of
// allocating one of its own: a caller that runs many passes one after another, such as a thread
// of a tree's small files, pays for one block rather than one a file. When its block cannot be had,
// each pass takes its own, as without it. Made and ended on one thread.
class LentBlock {
  public:
    LentBlock();
    ~LentBlock();
    LentBlock(const LentBlock&) = delete;
    LentBlock& operator=(const LentBlock&) = delete;

  private:
    BlockMemory block_;
    unsigned char* earlier_;  // the block lent before this one on this thread, if any
};

}  // namespace filedigest::hashing
