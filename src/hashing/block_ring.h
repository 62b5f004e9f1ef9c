// The ring of blocks between the reader thread and the hashing threads: the slots, the reader's
// loop, who owns a slot when, and the failure to report. What to do next is decided by the
// functions of pass_schedule.h on the ring's PassState, under its mutex.
//
// Who owns a slot: block b lives in slot b % depth. The reader owns the slot, and writes it
// without the mutex, from wait_for_slot_to_read handing it block b until finish_read publishes
// block b. From then on the slot is read-only, shared by the tasks on block b, until every sink has
// taken block b in; only then does may_read_next_block give it to the reader again. A sink's
// preparation room for the slot belongs to the one prepare task running on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hashing/hash_pass_internal.h"
#include "hashing/pass_schedule.h"
#include "hashing/thread_safety.h"
#include "platform/files.h"
#include "platform/result.h"

namespace filedigest::hashing {

// A block as a task sees it.
struct RingBlock {
    std::size_t slot = 0;
    std::uint64_t offset = 0;  // of its first byte in the input
    std::span<const unsigned char> bytes;
};

class BlockRing {
  public:
    // One slot per block of memory given; sink_prepares as for start_pass.
    BlockRing(std::vector<BlockMemory> blocks, const std::vector<bool>& sink_prepares);
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    std::size_t depth() const { return slots_.size(); }

    // The reader thread's whole work: reads the file from its current position to its end, or to
    // the first failure of the pass, into the slots as they come free.
    void read_blocks(const platform::FileHandle& file) FD_EXCLUDES(mutex_);

    // For a hashing thread: waits for the next task and takes it; nullopt when the thread is done.
    std::optional<Task> take_task() FD_EXCLUDES(mutex_);
    // The block of a task taken and not yet finished.
    RingBlock block_of(const Task& task) const;
    // outcome: for a feed task, the sink's; a prepare task does not fail.
    void finish_task(const Task& task, Result<void> outcome) FD_EXCLUDES(mutex_);

    // Once every thread has stopped: the failure that the one-thread order meets first, if any.
    Result<void> outcome() FD_EXCLUDES(mutex_);

  private:
    struct Slot {
        BlockMemory memory;
        std::size_t size = 0;      // written with the mutex held, before the block is published
        std::uint64_t offset = 0;  // likewise
    };

    // The next block to read, once its slot is free; nullopt when the reader is to stop.
    std::optional<std::uint64_t> wait_for_slot_to_read() FD_EXCLUDES(mutex_);
    // Publishes the read of block; false when the reading is over (the end, or a failure).
    bool finish_read(std::uint64_t block, std::uint64_t offset,
                     const platform::OsResult<std::size_t>& bytes_read) FD_EXCLUDES(mutex_);
    void end_reading() FD_REQUIRES(mutex_);
    void record_failure_at(PassPosition position, Failure failure) FD_REQUIRES(mutex_);

    std::vector<Slot> slots_;  // see "Who owns a slot" above

    Mutex mutex_;
    // A task may be on offer, or the reading is over: the hashing threads wait on it.
    ConditionVariable work_or_end_;
    // A slot may have come free, or a failure stops the reader: the reader waits on it.
    ConditionVariable slot_free_or_failure_;
    PassState state_ FD_GUARDED_BY(mutex_);
    Failure failure_ FD_GUARDED_BY(mutex_);  // at state_.failure
};

}  // namespace filedigest::hashing
