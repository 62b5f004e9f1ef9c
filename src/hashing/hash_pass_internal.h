// The pass's own decisions and its two ways of feeding the sinks, opened to its tests; nothing
// outside src/hashing includes this header but its tests and the pass benchmark (bench/pass_bench).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hashing/hash_pass.h"
#include "hashing/hash_sink.h"
#include "platform/files.h"
#include "platform/result.h"

namespace filedigest::hashing {

using SinkList = std::vector<std::unique_ptr<HashSink>>;

// Where the blocks are read to: a page boundary. The kernel copies a read into memory aligned so
// several times faster than into the 16-byte alignment of an ordinary allocation on some
// processors (0.05 s against 0.25 s for 512 MiB in 1 MiB reads on the AMD EPYC of
// bench/RESULTS.md), and the alignment costs nothing anywhere.
inline constexpr std::size_t block_alignment = 4096;

struct AlignedBlockDelete {
    void operator()(unsigned char* block) const {
        ::operator delete[](block, std::align_val_t{block_alignment});
    }
};

// One block's memory, hash_block_size bytes, left uninitialised: zeroing a whole mebibyte would
// cost a small file more than hashing it, and every byte a sink sees has been read into it first.
using BlockMemory = std::unique_ptr<unsigned char[], AlignedBlockDelete>;

inline BlockMemory allocate_block() {
    return BlockMemory(new (std::align_val_t{block_alignment}) unsigned char[hash_block_size]);
}

// How many threads hash on usable_cpus processors when the sinks can keep at most parallel_tasks
// threads busy at once; 0 means the one-thread pass, with no thread started. A sink takes its
// blocks one after the other, so it keeps one thread busy, but a sink that prepares blocks keeps
// one per block the ring holds.
std::size_t hashing_thread_count(std::size_t usable_cpus, std::size_t parallel_tasks);
std::size_t parallel_tasks_of(const SinkList& sinks);

// Reads file from its current position to the end and gives every block to every sink.
// hashing_threads 0: on the calling thread alone, one block at a time through every sink before
// the next read. Otherwise: one thread reads ahead into a ring of ring_depth buffers while
// hashing_threads threads (the calling thread one of them) feed the sinks, each sink still in block
// order. Either way the failure returned is the one that the one-thread order (read block 0, the
// sinks in list order on it, read block 1, ...) meets first, and every thread has been joined.
Result<void> feed_sinks(const platform::FileHandle& file, const SinkList& sinks,
                        std::size_t hashing_threads);

// The two halves of feed_sinks. The parallel one, for hashing_threads >= 1, falls back to the
// other when the system cannot start its reader thread.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks);
Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const SinkList& sinks,
                                    std::size_t hashing_threads);

// hash_file with the thread count given instead of chosen.
Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               std::size_t hashing_threads);

}  // namespace filedigest::hashing
