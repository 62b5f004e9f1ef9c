// One thread reads blocks ahead into a ring of buffers (block_ring.h); the hashing threads take,
// each time, the task that the schedule (pass_schedule.h) offers, run it without the ring's mutex,
// and hand it back.
#include <algorithm>
#include <span>
#include <vector>

#include "hashing/block_ring.h"
#include "hashing/hash_pass_internal.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_parameters.h"
#include "hashing/thread_group.h"

namespace filedigest::hashing {
namespace {

// The sinks that prepare blocks get room for every slot of the ring, or the ring is made shallower
// until they do.
bool make_room_to_prepare(const SinkList& sinks, std::size_t slots) {
    for (const auto& sink : sinks) {
        auto* preparing = dynamic_cast<PreparingSink*>(sink.get());
        if (preparing && !preparing->make_room_to_prepare(slots, hash_block_size)) {
            return false;
        }
    }
    return true;
}

// As many blocks as asked for, or as many as the system gives, each with the sinks' room to
// prepare it; none when not even one can be had.
std::vector<BlockMemory> ring_memory(std::size_t depth, const SinkList& sinks) {
    std::vector<BlockMemory> blocks;
    blocks.reserve(depth);
    while (blocks.size() < depth) {
        BlockMemory block = try_allocate_block();
        if (!block) {
            break;
        }
        blocks.push_back(std::move(block));
    }
    while (!blocks.empty() && !make_room_to_prepare(sinks, blocks.size())) {
        blocks.pop_back();
    }
    return blocks;
}

void hash_blocks(BlockRing& ring, const SinkList& sinks) {
    while (const std::optional<Task> task = ring.take_task()) {
        const RingBlock block = ring.block_of(*task);
        HashSink& sink = *sinks[task->sink];
        auto* preparing = dynamic_cast<PreparingSink*>(&sink);
        if (task->kind == TaskKind::prepare) {
            preparing->prepare_block(block.slot, block.offset, block.bytes);
            ring.finish_task(*task, {});
        } else if (preparing) {
            ring.finish_task(*task, preparing->update_prepared(block.slot, block.bytes));
        } else {
            ring.finish_task(*task, sink.update(block.bytes));
        }
    }
}

// hashing_threads threads hash, the calling thread one of them, beside the reader thread. False
// when the reader cannot be started: nothing has been read then.
bool run_threads(BlockRing& ring, const platform::FileHandle& file, const SinkList& sinks,
                 std::size_t hashing_threads) {
    const std::size_t hashing_threads_to_start = hashing_threads - 1;
    ThreadGroup threads(1 + hashing_threads_to_start);
    if (!threads.start([&] { ring.read_blocks(file); })) {
        return false;
    }
    for (std::size_t started = 0; started < hashing_threads_to_start; ++started) {
        if (!threads.start([&] { hash_blocks(ring, sinks); })) {
            break;
        }
    }
    hash_blocks(ring, sinks);
    return true;
}

// The threaded pass, or nullopt when it cannot start: nothing has been read then. The ring is
// gone when it returns, so that the one-thread pass can have its memory.
std::optional<Result<void>> feed_on_threads(const platform::FileHandle& file, const SinkList& sinks,
                                            const ParallelPlan& plan) {
    std::vector<BlockMemory> blocks = ring_memory(plan.ring_depth, sinks);
    if (blocks.empty()) {
        return std::nullopt;
    }
    const std::vector<bool> prepares = sink_prepares(sinks);
    // A shallower ring keeps fewer threads busy.
    const std::size_t hashing_threads =
        std::min(plan.hashing_threads, parallel_tasks(blocks.size(), prepares));
    BlockRing ring(std::move(blocks), prepares);
    if (!run_threads(ring, file, sinks, hashing_threads)) {
        return std::nullopt;
    }
    return ring.outcome();
}

}  // namespace

Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const SinkList& sinks,
                                    const ParallelPlan& plan) {
    if (std::optional<Result<void>> fed = feed_on_threads(file, sinks, plan)) {
        return std::move(*fed);
    }
    return feed_sinks_one_thread(file, sinks);
}

}  // namespace filedigest::hashing
