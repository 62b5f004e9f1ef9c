// The pass's own decisions and its two ways of feeding the sinks, opened to its tests and
// benchmarks; nothing else outside src/hashing includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hashing/block_memory.h"
#include "hashing/hash_pass.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_schedule.h"
#include "platform/files.h"
#include "platform/result.h"

namespace filedigest::hashing {

using SinkList = std::vector<std::unique_ptr<HashSink>>;

// The sinks of a pass, with which of them prepare their blocks, known once.
struct PassSinks {
    SinkList sinks;
    std::vector<PreparingSink*> preparing;  // per sink: the sink as a PreparingSink, or null
    std::vector<bool> prepares;             // per sink: whether it is one
};

PassSinks pass_sinks(SinkList sinks);

// How a pass runs, decided once before its first read, from the file's size, the sinks and the
// threads it may have: the plan (none: the calling thread alone), and whether to tell the system
// that the file is read front to back. The processors are counted only for a file big enough to
// gain from threads.
struct PassSetUp {
    std::optional<ParallelPlan> plan;
    bool read_ahead = false;
};

PassSetUp set_up_pass(std::uint64_t file_size, const std::vector<bool>& sink_prepares,
                      const PassThreads& threads);

// Reads file from its current position to the end and gives every block to every sink.
// No plan: on the calling thread alone, one block at a time through every sink before the next
// read. A plan: plan->threads threads (the calling thread one of them) read ahead into a ring of
// plan->ring_depth buffers and feed the sinks, whichever is free taking the next task, each sink
// still in block order; with plan->reads_at_once above 1, up to that many blocks are read at once,
// each at its offset from the file's start (where the pass has just opened it). Either way the
// failure returned is the one that the one-thread order (read block 0, the sinks in list order on
// it, read block 1, ...) meets first, and every thread has been joined.
Result<void> feed_sinks(const platform::FileHandle& file, const PassSinks& sinks,
                        const std::optional<ParallelPlan>& plan);

// The two halves of feed_sinks. The parallel one runs with a shallower ring, and fewer threads,
// when the system cannot give it all it asks for, and as the other when it cannot have a single
// block of its ring or start a second thread.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks);
Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const PassSinks& sinks,
                                    const ParallelPlan& plan);

}  // namespace filedigest::hashing
