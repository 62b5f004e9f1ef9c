// The pass's threads take, each time, the task that the schedule (pass_schedule.h) offers through
// the ring of blocks (block_ring.h): reading the next block, preparing one, or feeding one to a
// sink; they run it without the ring's mutex and hand it back.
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
bool make_room_to_prepare(const std::vector<PreparingSink*>& preparing, std::size_t slots) {
    return std::all_of(preparing.begin(), preparing.end(), [&](PreparingSink* sink) {
        return sink == nullptr || sink->make_room_to_prepare(slots, hash_block_size);
    });
}

// As many blocks as asked for, or as many as the system gives, each with the sinks' room to
// prepare it; none when not even one can be had.
std::vector<BlockMemory> ring_memory(std::size_t depth,
                                     const std::vector<PreparingSink*>& preparing) {
    std::vector<BlockMemory> blocks;
    blocks.reserve(depth);
    while (blocks.size() < depth) {
        BlockMemory block = try_allocate_block();
        if (!block) {
            break;
        }
        blocks.push_back(std::move(block));
    }
    while (!blocks.empty() && !make_room_to_prepare(preparing, blocks.size())) {
        blocks.pop_back();
    }
    return blocks;
}

// Runs a prepare or feed task; the sink's outcome.
Result<void> run_on_sink(const Task& task, const RingBlock& block, HashSink& sink,
                         PreparingSink* preparing) {
    if (task.kind == TaskKind::prepare) {
        preparing->prepare_block(block.slot, block.offset, block.bytes);
        return {};
    }
    if (preparing != nullptr) {
        return preparing->update_prepared(block.slot, block.bytes);
    }
    return sink.update(block.bytes);
}

// One thread's whole work: the tasks the ring hands it, until it has none for it.
void run_tasks(BlockRing& ring, const platform::FileHandle& file, const PassSinks& sinks) {
    std::optional<Task> task = ring.first_task();
    while (task) {
        if (task->kind == TaskKind::read) {
            task = ring.read_then_next(*task, file);
        } else {
            task = ring.next_after(
                *task, run_on_sink(*task, ring.block_of(*task), *sinks.sinks[task->sink],
                                   sinks.preparing[task->sink]));
        }
    }
}

// threads threads run the tasks, the calling thread one of them. False when no other thread can
// be started: nothing has been read then.
bool run_threads(BlockRing& ring, const platform::FileHandle& file, const PassSinks& sinks,
                 std::size_t threads) {
    ThreadGroup group(threads - 1);
    std::size_t started = 0;
    while (started + 1 < threads && group.start([&] { run_tasks(ring, file, sinks); })) {
        ++started;
    }
    if (started == 0) {
        return false;
    }
    run_tasks(ring, file, sinks);
    return true;
}

// The threaded pass, or nullopt when it cannot start: nothing has been read then. The ring is
// gone when it returns, so that the one-thread pass can have its memory.
std::optional<Result<void>> feed_on_threads(const platform::FileHandle& file,
                                            const PassSinks& sinks, const ParallelPlan& plan) {
    std::vector<BlockMemory> blocks = ring_memory(plan.ring_depth, sinks.preparing);
    if (blocks.empty()) {
        return std::nullopt;
    }
    // A shallower ring keeps fewer threads busy.
    const std::size_t threads =
        std::min(plan.threads, parallel_tasks(blocks.size(), plan.reads_at_once, sinks.prepares));
    BlockRing ring(std::move(blocks), plan.reads_at_once, sinks.prepares);
    if (threads < 2 || !run_threads(ring, file, sinks, threads)) {
        return std::nullopt;
    }
    return ring.outcome();
}

}  // namespace

Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const PassSinks& sinks,
                                    const ParallelPlan& plan) {
    if (std::optional<Result<void>> fed = feed_on_threads(file, sinks, plan)) {
        return std::move(*fed);
    }
    return feed_sinks_one_thread(file, sinks.sinks);
}

}  // namespace filedigest::hashing
