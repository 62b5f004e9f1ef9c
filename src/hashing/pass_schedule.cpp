#include "hashing/pass_schedule.h"

#include <algorithm>

#include "hashing/pass_parameters.h"

namespace filedigest::hashing {
namespace {

bool comes_before_failure(const PassState& state, PassPosition position) {
    return !state.failure || position < *state.failure;
}

// The sink's next block, when it is read and (for a sink that prepares) prepared; otherwise, for
// a sink that prepares, the first block read that nobody has begun to prepare.
std::optional<Task> task_for(const PassState& state, std::size_t sink) {
    const SinkProgress& progress = state.sinks[sink];
    const std::uint64_t next = progress.blocks_taken;
    if (!progress.busy && next < state.blocks_read &&
        (!progress.prepares || preparation_of(state, next, sink) == Preparation::done)) {
        return Task{TaskKind::feed, sink, next};
    }
    if (!progress.prepares) {
        return std::nullopt;
    }
    for (std::uint64_t block = next; block < state.blocks_read; ++block) {
        if (preparation_of(state, block, sink) == Preparation::not_started) {
            return Task{TaskKind::prepare, sink, block};
        }
    }
    return std::nullopt;
}

Preparation& preparation_slot(PassState& state, std::uint64_t block, std::size_t sink) {
    return state.preparations[slot_of(state, block) * state.sinks.size() + sink];
}

}  // namespace

std::size_t choose_ring_depth(std::size_t usable_cpus, const std::vector<bool>& sink_prepares) {
    if (std::find(sink_prepares.begin(), sink_prepares.end(), true) == sink_prepares.end()) {
        return ring_depth;
    }
    return std::clamp(usable_cpus + extra_blocks_beside_preparing, ring_depth, max_ring_depth);
}

std::size_t parallel_tasks(std::size_t depth, const std::vector<bool>& sink_prepares) {
    std::size_t tasks = 0;
    for (const bool prepares : sink_prepares) {
        tasks += prepares ? depth : 1;
    }
    return tasks;
}

std::size_t choose_thread_count(std::size_t usable_cpus, std::size_t tasks) {
    if (usable_cpus < 2) {
        return 0;
    }
    return std::min(usable_cpus, tasks);
}

std::optional<ParallelPlan> choose_parallel_plan(std::size_t usable_cpus,
                                                 const std::vector<bool>& sink_prepares) {
    const std::size_t depth = choose_ring_depth(usable_cpus, sink_prepares);
    const std::size_t threads =
        choose_thread_count(usable_cpus, parallel_tasks(depth, sink_prepares));
    if (threads == 0) {
        return std::nullopt;
    }
    return ParallelPlan{threads, depth};
}

PassState start_pass(std::size_t depth, const std::vector<bool>& sink_prepares) {
    PassState state;
    state.ring_depth = depth;
    for (const bool prepares : sink_prepares) {
        state.sinks.push_back({.prepares = prepares});
    }
    state.preparations.assign(depth * sink_prepares.size(), Preparation::not_started);
    return state;
}

std::size_t slot_of(const PassState& state, std::uint64_t block) {
    return static_cast<std::size_t>(block % state.ring_depth);
}

Preparation preparation_of(const PassState& state, std::uint64_t block, std::size_t sink) {
    return state.preparations[slot_of(state, block) * state.sinks.size() + sink];
}

bool may_read_next_block(const PassState& state) {
    const std::uint64_t block = state.blocks_read;
    if (block < state.ring_depth) {
        return true;
    }
    const std::uint64_t leaving = block - state.ring_depth;
    return std::all_of(state.sinks.begin(), state.sinks.end(),
                       [&](const SinkProgress& sink) { return sink.blocks_taken > leaving; });
}

bool reader_should_stop(const PassState& state) {
    return state.failure.has_value();
}

void block_read(PassState& state) {
    for (std::size_t sink = 0; sink < state.sinks.size(); ++sink) {
        preparation_slot(state, state.blocks_read, sink) = Preparation::not_started;
    }
    ++state.blocks_read;
}

void reading_ended(PassState& state) {
    state.reading_over = true;
}

std::optional<Task> next_task(const PassState& state) {
    std::optional<Task> chosen;
    for (std::size_t sink = 0; sink < state.sinks.size(); ++sink) {
        const std::optional<Task> task = task_for(state, sink);
        if (task && comes_before_failure(state, update_position(task->block, sink)) &&
            (!chosen || task->block < chosen->block)) {
            chosen = task;
        }
    }
    return chosen;
}

void task_started(PassState& state, const Task& task) {
    if (task.kind == TaskKind::prepare) {
        preparation_slot(state, task.block, task.sink) = Preparation::running;
    } else {
        state.sinks[task.sink].busy = true;
    }
}

void task_finished(PassState& state, const Task& task, bool succeeded) {
    if (task.kind == TaskKind::prepare) {
        preparation_slot(state, task.block, task.sink) = Preparation::done;
        return;
    }
    SinkProgress& progress = state.sinks[task.sink];
    progress.busy = false;
    if (succeeded) {
        ++progress.blocks_taken;
    }
}

bool record_failure(PassState& state, PassPosition position) {
    if (!comes_before_failure(state, position)) {
        return false;
    }
    state.failure = position;
    return true;
}

}  // namespace filedigest::hashing
