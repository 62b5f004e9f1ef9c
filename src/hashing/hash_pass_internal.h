// The pass's own decisions and its two ways of feeding the sinks, opened to its tests and
// benchmarks; nothing else outside src/hashing includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hashing/block_memory.h"
#include "hashing/hash_pass.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_schedule.h"
#include "platform/files.h"
#include "platform/result.h"

namespace filedigest::hashing {

using SinkList = std::vector<std::unique_ptr<HashSink>>;

// Per sink, whether it is a PreparingSink, and the sink as one (null when it is not).
std::vector<bool> sink_prepares(const SinkList& sinks);
std::vector<PreparingSink*> preparing_sinks(const SinkList& sinks);

// Reads file from its current position to the end and gives every block to every sink.
// No plan: on the calling thread alone, one block at a time through every sink before the next
// read. A plan: plan->threads threads (the calling thread one of them) read ahead into a ring of
// plan->ring_depth buffers and feed the sinks, whichever is free taking the next task, each sink
// still in block order. Either way the failure returned is the one that the one-thread order (read
// block 0, the sinks in list order on it, read block 1, ...) meets first, and every thread has been
// joined.
Result<void> feed_sinks(const platform::FileHandle& file, const SinkList& sinks,
                        const std::optional<ParallelPlan>& plan);

// The two halves of feed_sinks. The parallel one runs with a shallower ring, and fewer threads,
// when the system cannot give it all it asks for, and as the other when it cannot have a single
// block of its ring or start a second thread.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks);
Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const SinkList& sinks,
                                    const ParallelPlan& plan);

// The plan that the pass makes for threads threads: a ring as deep as for that many processors.
// 0 or 1: the one-thread pass.
std::optional<ParallelPlan> plan_for_threads(std::size_t threads, const SinkList& sinks);

// hash_file with the thread count given instead of chosen.
Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               std::size_t threads);

}  // namespace filedigest::hashing
