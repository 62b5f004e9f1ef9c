// The ring of blocks that the pass's threads read into and hash from: the slots, who owns a slot
// when, the failure to report, and the threads' waiting. What to do next, and whom to wake, is
// decided by the functions of pass_schedule.h on the ring's PassState, under its mutex; the ring
// does what they return and nothing else.
//
// Who owns a slot: block b lives in slot b % depth. The thread that takes the read of block b owns
// the slot, and writes it without the mutex, until it hands the read back. From then on the slot is
// read-only, shared by the tasks on block b, until every sink has taken block b in; only then does
// the schedule offer the slot's next read. A sink's preparation room for the slot belongs to the
// one prepare task running on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "hashing/block_memory.h"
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
    // One slot per block of memory given; reads (at once) and sink_prepares as for start_pass.
    BlockRing(std::vector<BlockMemory> blocks, std::size_t reads,
              const std::vector<bool>& sink_prepares);
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    std::size_t depth() const { return slots_.size(); }

    // A thread's calls, each a locked step that returns the thread's next task, or nullopt when
    // the thread is done; each waits, if the schedule says so, until a later step wakes it.
    // At the thread's start:
    std::optional<Task> first_task() FD_EXCLUDES(mutex_);
    // After the read task: reads the block into its slot. One read at a time goes on from the
    // file's current position, as the one-thread pass reads; several read each its own block at its
    // offset from the file's start, whole but for the last.
    std::optional<Task> read_then_next(const Task& task, const platform::FileHandle& file)
        FD_EXCLUDES(mutex_);
    // After a prepare or feed task, with its outcome: for a feed, the sink's.
    std::optional<Task> next_after(const Task& task, Result<void> outcome) FD_EXCLUDES(mutex_);

    // The block of a prepare or feed task taken and not yet finished.
    RingBlock block_of(const Task& task) const;

    // Once every thread has stopped: the failure that the one-thread order meets first, if any.
    Result<void> outcome() FD_EXCLUDES(mutex_);

  private:
    struct Slot {
        BlockMemory memory;
        std::size_t size = 0;      // written with the mutex held, before the block is offered
        std::uint64_t offset = 0;  // likewise
    };

    // Applies step: wakes whom it says, and waits while it says to, taking the step after each
    // wake-up; the task to run, or nullopt to leave.
    std::optional<Task> follow(Step step) FD_REQUIRES(mutex_);
    void remember_failure(PassPosition position, Failure failure) FD_REQUIRES(mutex_);

    std::vector<Slot> slots_;  // see "Who owns a slot" above
    const bool reads_at_offsets_;

    Mutex mutex_;
    // The threads the schedule has sent to wait, until a step wakes them.
    ConditionVariable woken_;
    PassState state_ FD_GUARDED_BY(mutex_);
    // Where the next read's bytes start in the input, when reads are made one at a time, in order.
    std::uint64_t next_read_offset_ FD_GUARDED_BY(mutex_) = 0;
    // Every failure met, by position; the one at state_.failure is reported.
    std::vector<std::pair<PassPosition, Failure>> failures_ FD_GUARDED_BY(mutex_);
};

}  // namespace filedigest::hashing
