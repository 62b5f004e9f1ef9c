// The pass's own decisions and its two ways of feeding the sinks, opened to its tests and
// benchmarks; nothing else outside src/hashing includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "hashing/hash_pass.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_schedule.h"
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

// The one-thread pass's block: its allocation failure ends the program as any other does.
inline BlockMemory allocate_block() {
    return BlockMemory(new (std::align_val_t{block_alignment}) unsigned char[hash_block_size]);
}

// A block of the ring, or null when the memory cannot be had: the threaded pass then makes do with
// fewer blocks, or none, and runs as the one-thread pass would.
inline BlockMemory try_allocate_block() {
    return BlockMemory(
        new (std::align_val_t{block_alignment}, std::nothrow) unsigned char[hash_block_size]);
}

// Per sink, whether it is a PreparingSink.
std::vector<bool> sink_prepares(const SinkList& sinks);

// Reads file from its current position to the end and gives every block to every sink.
// No plan: on the calling thread alone, one block at a time through every sink before the next
// read. A plan: one thread reads ahead into a ring of plan->ring_depth buffers while
// plan->hashing_threads threads (the calling thread one of them) feed the sinks, each sink still in
// block order. Either way the failure returned is the one that the one-thread order (read block 0,
// the sinks in list order on it, read block 1, ...) meets first, and every thread has been joined.
Result<void> feed_sinks(const platform::FileHandle& file, const SinkList& sinks,
                        const std::optional<ParallelPlan>& plan);

// The two halves of feed_sinks. The parallel one runs with a shallower ring, and fewer threads,
// when the system cannot give it all it asks for, and as the other when it cannot have a single
// block of its ring or start its reader thread.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks);
Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const SinkList& sinks,
                                    const ParallelPlan& plan);

// The plan that the pass makes for hashing_threads threads: a ring as deep as for that many
// processors. 0: the one-thread pass.
std::optional<ParallelPlan> plan_for_threads(std::size_t hashing_threads, const SinkList& sinks);

// hash_file with the thread count given instead of chosen.
Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               std::size_t hashing_threads);

}  // namespace filedigest::hashing
