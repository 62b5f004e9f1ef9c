#include "hashing/block_ring.h"

#include <algorithm>
#include <utility>

#include "hashing/pass_parameters.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"

namespace filedigest::hashing {
namespace {

// Reads at offset until block is full or a read meets the end of the input: a block read beside
// others must be whole, or the next one would not start where it ends.
platform::OsResult<std::size_t> read_whole_block(const platform::FileHandle& file,
                                                 std::uint64_t offset,
                                                 std::span<unsigned char> block) {
    std::size_t filled = 0;
    while (filled < block.size()) {
        const auto bytes_read =
            platform::read_file_at(file, offset + filled, block.subspan(filled));
        if (!bytes_read) {
            return bytes_read;
        }
        if (*bytes_read == 0) {
            break;
        }
        filled += *bytes_read;
    }
    return filled;
}

}  // namespace

BlockRing::BlockRing(std::vector<BlockMemory> blocks, std::size_t reads,
                     const std::vector<bool>& sink_prepares)
    : reads_at_offsets_(reads > 1), state_(start_pass(blocks.size(), reads, sink_prepares)) {
    slots_.reserve(blocks.size());
    for (BlockMemory& block : blocks) {
        slots_.push_back({std::move(block)});
    }
}

std::optional<Task> BlockRing::first_task() {
    MutexLock lock(mutex_);
    return follow(first_step(state_));
}

std::optional<Task> BlockRing::read_then_next(const Task& task, const platform::FileHandle& file) {
    // The slot is this thread's until the read is handed back.
    Slot& slot = slots_[task.block % slots_.size()];
    const std::span<unsigned char> room(slot.memory.get(), hash_block_size);
    const std::uint64_t offset = task.block * hash_block_size;
    const auto bytes_read =
        reads_at_offsets_ ? read_whole_block(file, offset, room) : platform::read_file(file, room);
    MutexLock lock(mutex_);
    if (!bytes_read) {
        remember_failure(read_position(task.block),
                         Failure{platform::format_system_error(platform::read_input_context,
                                                               bytes_read.error())});
        return follow(step_after(state_, task, TaskOutcome::failed));
    }
    if (*bytes_read == 0) {
        return follow(step_after(state_, task, TaskOutcome::end_of_input));
    }
    slot.size = *bytes_read;
    slot.offset = reads_at_offsets_ ? offset : next_read_offset_;
    next_read_offset_ += *bytes_read;
    return follow(step_after(state_, task, TaskOutcome::done));
}

std::optional<Task> BlockRing::next_after(const Task& task, Result<void> outcome) {
    MutexLock lock(mutex_);
    if (!outcome) {
        remember_failure(update_position(task.block, task.sink), std::move(outcome).error());
        return follow(step_after(state_, task, TaskOutcome::failed));
    }
    return follow(step_after(state_, task, TaskOutcome::done));
}

std::optional<Task> BlockRing::follow(Step step) {
    for (;;) {
        for (std::size_t woken = 0; woken < step.wake; ++woken) {
            woken_.notify_one();
        }
        if (step.task || step.leave) {
            return step.task;
        }
        std::optional<Step> after_wait;
        while (!after_wait) {
            woken_.wait(mutex_);
            after_wait = woken_step(state_);
        }
        step = *after_wait;
    }
}

// The slot's size and offset were written before the block was offered, under the mutex that the
// step giving this task then held; the slot's bytes stay as they are until every sink has taken the
// block in.
RingBlock BlockRing::block_of(const Task& task) const {
    const std::size_t index = static_cast<std::size_t>(task.block % slots_.size());
    const Slot& slot = slots_[index];
    return {index, slot.offset, {slot.memory.get(), slot.size}};
}

void BlockRing::remember_failure(PassPosition position, Failure failure) {
    failures_.emplace_back(position, std::move(failure));
}

Result<void> BlockRing::outcome() {
    MutexLock lock(mutex_);
    if (!state_.failure) {
        return {};
    }
    const PassPosition first = *state_.failure;
    const auto reported =
        std::find_if(failures_.begin(), failures_.end(),
                     [first](const auto& failure) { return failure.first == first; });
    return unexpected(reported->second);
}

}  // namespace filedigest::hashing
