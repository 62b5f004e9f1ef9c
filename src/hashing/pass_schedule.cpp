/*
 * Keeps the threaded pass's schedule as plain state: which ring blocks are read, each slot's
 * preparation per sink, how far each sink has taken the input, and the earliest failure. A thread
 * calls first_step, then step_after with each task's outcome, or woken_step after waiting. Each
 * answers with a task or leave, and with how many waiting threads to wake. next_task prefers
 * starting a read, then the lowest block any sink can take, and the choose_* functions size the
 * plan before the pass.
 */
#include "hashing/pass_schedule.h"

#include <algorithm>

#include "hashing/pass_parameters.h"

namespace filedigest::hashing {
namespace {

// A position before the recorded failure is one the one-thread order would still reach; with no
// failure, every position is.
bool comes_before_failure(const PassState& state, PassPosition position) {
    return !state.failure || position < *state.failure;
}

// The sink's next block, when it is read and (for a sink that prepares) prepared; otherwise, for
// a sink that prepares, the first block read that nobody has begun to prepare.
std::optional<Task> task_for(const PassState& state, std::size_t sink) {
    const SinkProgress& progress = state.sinks[sink];
    const std::uint64_t next = progress.blocks_taken;
    // busy allows one feed per sink at a time, so its updates arrive in block order even when
    // several threads are free.
    if (!progress.busy && next < state.blocks_read &&
        (!progress.prepares || preparation_of(state, next, sink) == Preparation::done)) {
        return Task{TaskKind::feed, sink, next};
    }
    if (!progress.prepares) {
        return std::nullopt;
    }
    // Blocks before next are already taken, so the search runs from next to the last offered
    // block, skipping preparations already running or done.
    for (std::uint64_t block = next; block < state.blocks_read; ++block) {
        if (preparation_of(state, block, sink) == Preparation::not_started) {
            return Task{TaskKind::prepare, sink, block};
        }
    }
    return std::nullopt;
}

// The slot of the next block to read is free once every sink has taken in the block before it
// there.
bool may_start_read(const PassState& state) {
    if (state.reading_over || state.reads_running >= state.reads_at_once) {
        return false;
    }
    const std::uint64_t block = state.reads_started;
    if (block < state.ring_depth) {
        return true;
    }
    // With depth 4, reading block 6 reuses slot 2, which still holds block 2: it may start only
    // once every sink has blocks_taken of 3 or more.
    const std::uint64_t leaving = block - state.ring_depth;
    return std::all_of(state.sinks.begin(), state.sinks.end(),
                       [&](const SinkProgress& sink) { return sink.blocks_taken > leaving; });
}

Preparation& preparation_slot(PassState& state, std::uint64_t block, std::size_t sink) {
    return state.preparations[slot_of(state, block) * state.sinks.size() + sink];
}

// Offers the blocks whose reads, and every read before theirs, have ended: up to the first that
// did not fill its block, which ends the reading. A read ended past the end of the input or past a
// failure is dropped: the one-thread order never makes it.
void offer_blocks_read(PassState& state) {
    while (!state.reading_over && state.blocks_read < state.reads_started) {
        const SlotRead read = state.reads[slot_of(state, state.blocks_read)];
        // An earlier read still running holds back later reads that have ended, so blocks are
        // offered strictly in order.
        if (read == SlotRead::reading) {
            return;
        }
        if (read == SlotRead::filled) {
            for (std::size_t sink = 0; sink < state.sinks.size(); ++sink) {
                // The slot's preparations belonged to the block that left it; they start over for
                // the new block.
                preparation_slot(state, state.blocks_read, sink) = Preparation::not_started;
            }
            ++state.blocks_read;
            continue;
        }
        if (read == SlotRead::failed) {
            record_failure(state, read_position(state.blocks_read));
        }
        state.reading_over = true;
    }
}

void read_finished(PassState& state, const Task& task, TaskOutcome outcome) {
    --state.reads_running;
    // After the end or a failure, a late read's outcome is dropped; only the running count goes
    // down.
    if (state.reading_over) {
        return;
    }
    state.reads[slot_of(state, task.block)] = outcome == TaskOutcome::done ? SlotRead::filled
                                              : outcome == TaskOutcome::end_of_input
                                                  ? SlotRead::end_of_input
                                                  : SlotRead::failed;
    offer_blocks_read(state);
}

// As many waiting threads as there is work on offer beyond what the threads already woken will
// take; every waiting thread once the pass is over, so that it leaves.
std::size_t wake_for_work(PassState& state) {
    if (state.threads_waiting == 0) {
        return 0;  // the common case, with every thread at work: nothing to count
    }
    // Example: 3 threads waiting, 4 tasks on offer and 2 threads already woken wake min(3, 4 − 2)
    // = 2 threads.
    std::size_t wake = state.threads_waiting;
    if (!pass_over(state)) {
        const std::size_t offered = tasks_on_offer(state);
        const std::size_t untaken =
            offered > state.threads_woken ? offered - state.threads_woken : 0;
        wake = std::min(wake, untaken);
    }
    state.threads_waiting -= wake;
    state.threads_woken += wake;
    return wake;
}

// The thread takes the task on offer, or leaves, or waits; then wakes whom the work calls for.
Step take_or_wait(PassState& state) {
    Step step;
    // The task is marked started before the wake-ups are counted, so tasks_on_offer no longer
    // counts it.
    if (const std::optional<Task> task = next_task(state)) {
        task_started(state, *task);
        step.task = task;
    } else if (pass_over(state)) {
        step.leave = true;
    } else {
        ++state.threads_waiting;
    }
    step.wake = wake_for_work(state);
    return step;
}

}  // namespace

std::size_t choose_ring_depth(std::size_t usable_cpus, const std::vector<bool>& sink_prepares) {
    // With no preparing sink, the depth is the fixed ring_depth, whatever the processors.
    if (std::find(sink_prepares.begin(), sink_prepares.end(), true) == sink_prepares.end()) {
        return ring_depth;
    }
    // Example: 8 processors give 9 blocks; 2 give 3, raised to 4; 40 give 41, cut to 32.
    return std::clamp(usable_cpus + extra_blocks_beside_preparing, ring_depth, max_ring_depth);
}

std::size_t parallel_tasks(std::size_t depth, std::size_t reads,
                           const std::vector<bool>& sink_prepares) {
    // Each read in flight and each plain sink is one task at a time, while a preparing sink can
    // run one per block of the ring. Example: 1 read, depth 9, and sinks plain, preparing, plain
    // give 1 + 1 + 9 + 1 = 12.
    std::size_t tasks = reads;
    for (const bool prepares : sink_prepares) {
        tasks += prepares ? depth : 1;
    }
    return tasks;
}

std::size_t choose_thread_count(std::size_t usable_cpus, std::size_t tasks) {
    // 0 stands for no plan, and the pass then stays on the calling thread.
    if (usable_cpus < 2) {
        return 0;
    }
    return std::min(usable_cpus, tasks);
}

std::size_t choose_reads_at_once(std::size_t usable_cpus, const std::vector<bool>& sink_prepares,
                                 bool parallel_reads) {
    const bool one_prepares =
        std::find(sink_prepares.begin(), sink_prepares.end(), true) != sink_prepares.end();
    // Example: 4 processors with a preparing sink, on a platform that runs reads at offsets side
    // by side, give reads_in_flight; 2 processors, or no preparing sink, give reads_at_once.
    if (parallel_reads && one_prepares && usable_cpus >= min_processors_for_reads_in_flight) {
        return reads_in_flight;
    }
    return reads_at_once;
}

std::optional<ParallelPlan> choose_parallel_plan(std::size_t usable_cpus,
                                                 const std::vector<bool>& sink_prepares,
                                                 bool parallel_reads) {
    const std::size_t depth = choose_ring_depth(usable_cpus, sink_prepares);
    const std::size_t reads = choose_reads_at_once(usable_cpus, sink_prepares, parallel_reads);
    const std::size_t threads =
        choose_thread_count(usable_cpus, parallel_tasks(depth, reads, sink_prepares));
    if (threads == 0) {
        return std::nullopt;
    }
    return ParallelPlan{threads, depth, reads};
}

PassState start_pass(std::size_t depth, std::size_t reads, const std::vector<bool>& sink_prepares) {
    PassState state;
    state.ring_depth = depth;
    state.reads_at_once = reads;
    for (const bool prepares : sink_prepares) {
        state.sinks.push_back({.prepares = prepares});
    }
    // One entry per slot and sink, at slot × sink count + sink, as preparation_of and
    // preparation_slot index it.
    state.preparations.assign(depth * sink_prepares.size(), Preparation::not_started);
    state.reads.assign(depth, SlotRead::reading);
    return state;
}

std::size_t slot_of(const PassState& state, std::uint64_t block) {
    return static_cast<std::size_t>(block % state.ring_depth);
}

Preparation preparation_of(const PassState& state, std::uint64_t block, std::size_t sink) {
    return state.preparations[slot_of(state, block) * state.sinks.size() + sink];
}

std::optional<Task> next_task(const PassState& state) {
    if (may_start_read(state)) {
        // A read task names no sink, so its sink field is left 0.
        return Task{TaskKind::read, 0, state.reads_started};
    }
    std::optional<Task> chosen;
    for (std::size_t sink = 0; sink < state.sinks.size(); ++sink) {
        const std::optional<Task> task = task_for(state, sink);
        // Tasks past the failure are skipped. The strict comparison keeps the lowest block, and
        // the earlier sink on a tie, as the one-thread order would reach them.
        if (task && comes_before_failure(state, update_position(task->block, sink)) &&
            (!chosen || task->block < chosen->block)) {
            chosen = task;
        }
    }
    return chosen;
}

void task_started(PassState& state, const Task& task) {
    switch (task.kind) {
        case TaskKind::read:
            state.reads[slot_of(state, task.block)] = SlotRead::reading;
            ++state.reads_started;
            ++state.reads_running;
            return;
        case TaskKind::prepare:
            preparation_slot(state, task.block, task.sink) = Preparation::running;
            return;
        case TaskKind::feed:
            state.sinks[task.sink].busy = true;
            return;
    }
}

void task_finished(PassState& state, const Task& task, TaskOutcome outcome) {
    switch (task.kind) {
        case TaskKind::read:
            read_finished(state, task, outcome);
            return;
        case TaskKind::prepare:
            preparation_slot(state, task.block, task.sink) = Preparation::done;
            return;
        case TaskKind::feed: {
            SinkProgress& progress = state.sinks[task.sink];
            progress.busy = false;
            if (outcome == TaskOutcome::done) {
                ++progress.blocks_taken;
            } else {
                record_failure(state, update_position(task.block, task.sink));
            }
            return;
        }
    }
}

std::size_t tasks_on_offer(const PassState& state) {
    // The tasks are started greedily on a copy. Each start marks its read, slot or sink as taken,
    // so the loop finds each offered task once and then ends.
    PassState taken = state;
    std::size_t offered = 0;
    while (const std::optional<Task> task = next_task(taken)) {
        task_started(taken, *task);
        ++offered;
    }
    return offered;
}

bool pass_over(const PassState& state) {
    return state.reading_over && !next_task(state);
}

bool record_failure(PassState& state, PassPosition position) {
    // Only a failure earlier than the one recorded replaces it, so the kept failure is the one the
    // one-thread order meets first, whatever order the threads finish in.
    if (!comes_before_failure(state, position)) {
        return false;
    }
    state.failure = position;
    state.reading_over = true;
    return true;
}

Step first_step(PassState& state) {
    return take_or_wait(state);
}

Step step_after(PassState& state, const Task& task, TaskOutcome outcome) {
    task_finished(state, task, outcome);
    return take_or_wait(state);
}

std::optional<Step> woken_step(PassState& state) {
    // A thread gets a step after waiting only if wake_for_work counted a wake for it; otherwise
    // the state is left unchanged.
    if (state.threads_woken == 0) {
        return std::nullopt;
    }
    --state.threads_woken;
    return take_or_wait(state);
}

}  // namespace filedigest::hashing
