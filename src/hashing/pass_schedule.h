// The threaded pass's decisions, with no thread, lock or I/O in them: how many threads and how deep
// a ring, which task a free thread takes next (reading a block, preparing one, feeding one to a
// sink), when a slot may be read into again, which of several failures is reported, and which
// waiting threads each step wakes. The block ring keeps one PassState under its mutex and applies
// these functions to it; the interleaving test and the schedule simulator (bench/) drive the same
// functions without threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace filedigest::hashing {

// How the threaded pass runs: threads threads (the calling thread one of them) take the tasks the
// schedule offers, reads among them, with a ring of ring_depth blocks and at most reads_at_once
// reads in flight.
struct ParallelPlan {
    std::size_t threads = 0;
    std::size_t ring_depth = 0;
    std::size_t reads_at_once = 1;

    friend bool operator==(const ParallelPlan&, const ParallelPlan&) = default;
};

// sink_prepares: per sink, whether it has its blocks prepared ahead of their turn (a tree hash).
// A sink that prepares keeps one thread per block the ring holds busy, so with one the ring is as
// deep as there are processors to prepare on, within bounds; without, it is ring_depth blocks.
std::size_t choose_ring_depth(std::size_t usable_cpus, const std::vector<bool>& sink_prepares);
// How many tasks can run at once with that ring: the reads in flight, one per sink, whose blocks go
// one after the other, but one per block in the ring for a sink that prepares.
std::size_t parallel_tasks(std::size_t ring_depth, std::size_t reads,
                           const std::vector<bool>& sink_prepares);
// As many threads as processors, up to what the tasks can keep busy; 0 (the one-thread pass, no
// thread started) on a single processor.
std::size_t choose_thread_count(std::size_t usable_cpus, std::size_t parallel_tasks);
// One read at a time, but reads_in_flight where a sink prepares its blocks, the processors are
// enough for reading to be the bound, and the platform runs reads at offsets side by side
// (parallel_reads).
std::size_t choose_reads_at_once(std::size_t usable_cpus, const std::vector<bool>& sink_prepares,
                                 bool parallel_reads);
// The plan for usable_cpus processors; nullopt: the one-thread pass.
std::optional<ParallelPlan> choose_parallel_plan(std::size_t usable_cpus,
                                                 const std::vector<bool>& sink_prepares,
                                                 bool parallel_reads);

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
    read,     // read the block into its slot (sink unused)
    prepare,  // work out the block ahead of its turn, for a sink that prepares blocks
    feed,     // give the block to the sink: the block's turn
};

struct Task {
    TaskKind kind = TaskKind::feed;
    std::size_t sink = 0;
    std::uint64_t block = 0;

    friend bool operator==(const Task&, const Task&) = default;
};

// How a task ended. A read: its block filled (bytes read), the end of the input (0 bytes read), or
// failed. A feed: done, or failed (the sink refused the block). A prepare is always done.
enum class TaskOutcome : std::uint8_t { done, end_of_input, failed };

enum class Preparation : std::uint8_t { not_started, running, done };

// Of the read of the block a slot is to hold: what the read task has reported so far.
enum class SlotRead : std::uint8_t { reading, filled, end_of_input, failed };

struct SinkProgress {
    bool prepares = false;
    std::uint64_t blocks_taken = 0;  // fed to the sink, in order: the next one to feed
    bool busy = false;               // a thread is feeding it a block right now
};

// Block b lives in slot b % ring_depth from the start of its read until every sink has taken it
// in. Reads start front to back, may end in any order, and their blocks are offered to the sinks
// front to back: block b only once every block before it is.
struct PassState {
    std::size_t ring_depth = 0;
    std::size_t reads_at_once = 1;
    std::vector<SinkProgress> sinks;
    // Of the block in each slot, per sink: slot * sinks.size() + sink.
    std::vector<Preparation> preparations;
    std::vector<SlotRead> reads;      // per slot, of the blocks from blocks_read to reads_started
    std::uint64_t reads_started = 0;  // the next block to read
    std::size_t reads_running = 0;
    std::uint64_t blocks_read = 0;  // read whole and offered to the sinks
    bool reading_over = false;      // the end of the input, or a failure: no block is read any more
    std::optional<PassPosition> failure;  // the earliest so far
    std::size_t threads_waiting = 0;      // asleep until a step wakes them
    std::size_t threads_woken = 0;        // woken by a step, not yet back at the schedule
};

PassState start_pass(std::size_t ring_depth, std::size_t reads_at_once,
                     const std::vector<bool>& sink_prepares);

std::size_t slot_of(const PassState& state, std::uint64_t block);
Preparation preparation_of(const PassState& state, std::uint64_t block, std::size_t sink);

// The next task, if there is one now: the read of the next block, once its slot is free (every sink
// has taken in the block ring_depth before it) and fewer than reads_at_once reads run; otherwise,
// of the tasks on offer, the one on the earliest block, so that the sink furthest behind goes
// first. After a failure, only the updates that the one-thread order makes before it (one of them
// may fail too and be the one to report).
std::optional<Task> next_task(const PassState& state);
void task_started(PassState& state, const Task& task);
void task_finished(PassState& state, const Task& task, TaskOutcome outcome);
// How many tasks are on offer now, each to a thread of its own.
std::size_t tasks_on_offer(const PassState& state);
// The pass is over for a thread that finds no task: the reading is over, and what is left waits on
// a task another thread is running, which that thread goes on with.
bool pass_over(const PassState& state);

// Records a failure; true when it comes first in the one-thread order of all recorded so far, and
// so is the one to report.
bool record_failure(PassState& state, PassPosition position);

// What a thread does after a locked step: run task, leave (the pass is over for it), or, with
// neither, wait until a later step wakes it. In every case it first wakes `wake` waiting threads.
struct Step {
    std::optional<Task> task;
    bool leave = false;
    std::size_t wake = 0;

    friend bool operator==(const Step&, const Step&) = default;
};

// The locked steps, one per time a thread holds the ring's mutex: a thread's first, one after a
// task it ran, and one after it was woken (woken_step false: the wake-up was not one a step gave,
// and the thread waits on). Each wakes as many waiting threads as there is work on offer that the
// threads awake will not take, and every one of them once the pass is over.
Step first_step(PassState& state);
Step step_after(PassState& state, const Task& task, TaskOutcome outcome);
std::optional<Step> woken_step(PassState& state);

}  // namespace filedigest::hashing
