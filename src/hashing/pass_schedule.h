// The threaded pass's decisions, with no thread, lock or I/O in them: how many threads and how deep
// a ring, which task a free hashing thread takes next, when the reader may reuse a slot, and which
// of several failures is reported. The block ring keeps one PassState under its mutex and applies
// these functions to it; the interleaving test and the schedule simulator (bench/) drive the same
// functions without threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace filedigest::hashing {

// How the threaded pass runs: hashing_threads threads hash (the calling thread one of them) and one
// more reads ahead into a ring of ring_depth blocks.
struct ParallelPlan {
    std::size_t hashing_threads = 0;
    std::size_t ring_depth = 0;

    friend bool operator==(const ParallelPlan&, const ParallelPlan&) = default;
};

// sink_prepares: per sink, whether it has its blocks prepared ahead of their turn (a tree hash).
// A sink that prepares keeps one thread per block the ring holds busy, so with one the ring is as
// deep as there are processors to prepare on, within bounds; without, it is ring_depth blocks.
std::size_t choose_ring_depth(std::size_t usable_cpus, const std::vector<bool>& sink_prepares);
// How many threads the sinks can keep busy at once with that ring: one per sink, whose blocks go
// one after the other, but one per block in the ring for a sink that prepares.
std::size_t parallel_tasks(std::size_t ring_depth, const std::vector<bool>& sink_prepares);
// As many hashing threads as processors, up to what the sinks can keep busy; 0 (the one-thread
// pass, no thread started) on a single processor.
std::size_t choose_thread_count(std::size_t usable_cpus, std::size_t parallel_tasks);
// The plan for usable_cpus processors; nullopt: the one-thread pass.
std::optional<ParallelPlan> choose_parallel_plan(std::size_t usable_cpus,
                                                 const std::vector<bool>& sink_prepares);

// Where an event stands in the one-thread order: block b's read (step 0), then sink i's update
// of it (step 1 + i). Of several failures, the one at the earliest position is reported.
struct PassPosition {
    std::uint64_t block = 0;
    std::size_t step = 0;

    auto operator<=>(const PassPosition&) const = default;
};

constexpr PassPosition read_position(std::uint64_t block) {
    return {block, 0};
}
constexpr PassPosition update_position(std::uint64_t block, std::size_t sink) {
    return {block, sink + 1};
}

enum class TaskKind : std::uint8_t {
    prepare,  // work out the block ahead of its turn, for a sink that prepares blocks
    feed,     // give the block to the sink: the block's turn
};

struct Task {
    TaskKind kind = TaskKind::feed;
    std::size_t sink = 0;
    std::uint64_t block = 0;

    friend bool operator==(const Task&, const Task&) = default;
};

enum class Preparation : std::uint8_t { not_started, running, done };

struct SinkProgress {
    bool prepares = false;
    std::uint64_t blocks_taken = 0;  // fed to the sink, in order: the next one to feed
    bool busy = false;               // a thread is feeding it a block right now
};

// Block b lives in slot b % ring_depth from its read until every sink has taken it in.
struct PassState {
    std::size_t ring_depth = 0;
    std::vector<SinkProgress> sinks;
    // Of the block in each slot, per sink: slot * sinks.size() + sink.
    std::vector<Preparation> preparations;
    std::uint64_t blocks_read = 0;
    bool reading_over = false;  // the end of the input, or a failure: no block is read any more
    std::optional<PassPosition> failure;  // the earliest so far
};

PassState start_pass(std::size_t ring_depth, const std::vector<bool>& sink_prepares);

std::size_t slot_of(const PassState& state, std::uint64_t block);
Preparation preparation_of(const PassState& state, std::uint64_t block, std::size_t sink);

// The reader's side. The next block to read is state.blocks_read; its slot is free once every
// sink has taken in the block ring_depth before it. After a failure the reader stops.
bool may_read_next_block(const PassState& state);
bool reader_should_stop(const PassState& state);
void block_read(PassState& state);
void reading_ended(PassState& state);

// The hashing threads' side. The next task, if there is one now: of the tasks on offer, the one on
// the earliest block, so that the sink furthest behind goes first; after a failure, only the
// updates that the one-thread order makes before it (one of them may fail too and be the one to
// report). None with reading_over means that this thread is done: what is left waits on a task
// that another thread is running, and that thread goes on with it.
std::optional<Task> next_task(const PassState& state);
void task_started(PassState& state, const Task& task);
// succeeded: false for a sink that refused the block (record_failure takes the position).
void task_finished(PassState& state, const Task& task, bool succeeded);

// Records a failure; true when it comes first in the one-thread order of all recorded so far, and
// so is the one to report.
bool record_failure(PassState& state, PassPosition position);

}  // namespace filedigest::hashing
