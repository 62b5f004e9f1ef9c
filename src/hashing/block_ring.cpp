#include "hashing/block_ring.h"

#include <utility>

#include "hashing/pass_parameters.h"
#include "platform/system_error.h"

namespace filedigest::hashing {

BlockRing::BlockRing(std::vector<BlockMemory> blocks, const std::vector<bool>& sink_prepares)
    : state_(start_pass(blocks.size(), sink_prepares)) {
    slots_.reserve(blocks.size());
    for (BlockMemory& block : blocks) {
        slots_.push_back({std::move(block)});
    }
}

void BlockRing::read_blocks(const platform::FileHandle& file) {
    std::uint64_t offset = 0;
    while (const std::optional<std::uint64_t> block = wait_for_slot_to_read()) {
        // The slot is the reader's until finish_read publishes the block.
        Slot& slot = slots_[*block % slots_.size()];
        const auto bytes_read = platform::read_file(file, {slot.memory.get(), hash_block_size});
        if (!finish_read(*block, offset, bytes_read)) {
            return;
        }
        offset += *bytes_read;
    }
}

std::optional<std::uint64_t> BlockRing::wait_for_slot_to_read() {
    MutexLock lock(mutex_);
    while (!reader_should_stop(state_) && !may_read_next_block(state_)) {
        slot_free_or_failure_.wait(mutex_);
    }
    if (reader_should_stop(state_)) {
        end_reading();
        return std::nullopt;
    }
    return state_.blocks_read;
}

bool BlockRing::finish_read(std::uint64_t block, std::uint64_t offset,
                            const platform::OsResult<std::size_t>& bytes_read) {
    MutexLock lock(mutex_);
    if (!bytes_read) {
        record_failure_at(read_position(block),
                          Failure{platform::format_system_error("ReadFile", bytes_read.error())});
        end_reading();
        return false;
    }
    if (*bytes_read == 0) {
        end_reading();
        return false;
    }
    Slot& slot = slots_[block % slots_.size()];
    slot.size = *bytes_read;
    slot.offset = offset;
    block_read(state_);
    work_or_end_.notify_all();
    return true;
}

void BlockRing::end_reading() {
    reading_ended(state_);
    work_or_end_.notify_all();
}

std::optional<Task> BlockRing::take_task() {
    MutexLock lock(mutex_);
    for (;;) {
        if (const std::optional<Task> task = next_task(state_)) {
            task_started(state_, *task);
            return task;
        }
        if (state_.reading_over) {
            return std::nullopt;
        }
        work_or_end_.wait(mutex_);
    }
}

// The slot's size and offset were written before the block was published, under the mutex that
// take_task then held; the slot's bytes stay as they are until every sink has taken the block in.
RingBlock BlockRing::block_of(const Task& task) const {
    const std::size_t index = static_cast<std::size_t>(task.block % slots_.size());
    const Slot& slot = slots_[index];
    return {index, slot.offset, {slot.memory.get(), slot.size}};
}

void BlockRing::finish_task(const Task& task, Result<void> outcome) {
    MutexLock lock(mutex_);
    if (!outcome) {
        record_failure_at(update_position(task.block, task.sink), std::move(outcome).error());
    }
    task_finished(state_, task, outcome.has_value());
    work_or_end_.notify_all();
    if (task.kind == TaskKind::feed) {
        slot_free_or_failure_.notify_one();
    }
}

void BlockRing::record_failure_at(PassPosition position, Failure failure) {
    if (record_failure(state_, position)) {
        failure_ = std::move(failure);
    }
}

Result<void> BlockRing::outcome() {
    MutexLock lock(mutex_);
    if (state_.failure) {
        return unexpected(failure_);
    }
    return {};
}

}  // namespace filedigest::hashing
