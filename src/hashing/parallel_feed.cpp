// One thread reads blocks ahead into a ring of buffers; the hashing threads take, each time, the
// next block of the sink that is furthest behind among those free, so that a slow sink always has a
// thread while the others share what is left. A sink's blocks stay in order because a sink is
// never given to two threads at once; a sink that prepares blocks (a tree hash) has its blocks
// prepared by any threads, several at once, and only the cheap update that joins them goes in
// order.
#include <algorithm>
#include <array>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "hashing/hash_pass_internal.h"
#include "hashing/hash_sink.h"
#include "platform/system_error.h"

namespace filedigest::hashing {
namespace {

// Where an event stands in the one-thread order: block b's read (step 0), then sink i's update
// of it (step 1 + i). Of several failures, the earliest position is the one reported.
struct Position {
    std::uint64_t block = 0;
    std::size_t step = 0;

    auto operator<=>(const Position&) const = default;
};

constexpr std::size_t read_step = 0;

constexpr std::size_t sink_step(std::size_t sink) {
    return sink + 1;
}

struct SinkProgress {
    PreparingSink* preparing = nullptr;  // the sink, when it prepares blocks
    std::uint64_t next_block = 0;        // blocks this sink has taken in, in order
    bool busy = false;                   // a thread is feeding it a block right now
};

struct Task {
    std::size_t sink = 0;
    std::uint64_t block = 0;
    bool prepare = false;  // prepare the block for the sink, rather than feed it to the sink
};

enum class Preparation { not_started, running, done };

struct RingSlot {
    BlockMemory data = allocate_block();
    std::size_t size = 0;
    std::uint64_t offset = 0;  // of the block's first byte in the input
    // Per sink, for the sinks that prepare blocks.
    std::vector<Preparation> preparation;
    std::vector<PreparedBlock> prepared;

    std::span<unsigned char> whole() const { return {data.get(), hash_block_size}; }
    std::span<const unsigned char> filled() const { return {data.get(), size}; }
};

class ParallelFeed {
  public:
    ParallelFeed(const platform::FileHandle& file, const SinkList& sinks)
        : file_(file), sinks_(sinks), progress_(sinks.size()) {
        for (std::size_t sink = 0; sink < sinks.size(); ++sink) {
            progress_[sink].preparing = dynamic_cast<PreparingSink*>(sinks[sink].get());
        }
        for (RingSlot& slot : ring_) {
            slot.prepared.resize(sinks.size());
        }
    }

    // False when no reader thread could be started: nothing has been read then.
    bool run(std::size_t hashing_threads);
    // After run: the failure the one-thread order meets first, if any.
    Result<void> outcome() &&;

  private:
    void read_blocks();
    void hash_blocks();
    void prepare(const Task& task, std::unique_lock<std::mutex>& lock);
    void feed(const Task& task, std::unique_lock<std::mutex>& lock);

    // The helpers below are called with mutex_ held.
    bool slot_is_free(std::uint64_t block) const;
    bool comes_before_failure(Position position) const;
    std::optional<Task> task_for(std::size_t sink) const;
    std::optional<Task> next_task() const;
    void record_failure(Position position, Failure failure);

    const platform::FileHandle& file_;
    const SinkList& sinks_;
    std::array<RingSlot, ring_depth> ring_;

    std::mutex mutex_;
    std::condition_variable block_read_or_done_;  // the hashing threads wait on it
    std::condition_variable slot_freed_or_done_;  // the reader waits on it
    std::uint64_t blocks_read_ = 0;
    bool reading_over_ = false;  // end of file or a failure: the reader reads no more
    std::vector<SinkProgress> progress_;
    std::optional<Position> failure_position_;
    Failure failure_;
};

// Block b goes into slot b % ring_depth, which then holds block b - ring_depth until every sink
// has taken that one in.
bool ParallelFeed::slot_is_free(std::uint64_t block) const {
    if (block < ring_depth) {
        return true;
    }
    return std::all_of(progress_.begin(), progress_.end(), [&](const SinkProgress& sink) {
        return sink.next_block > block - ring_depth;
    });
}

// Once something has failed, only the events that the one-thread pass would have reached before
// it are still run: one of them may fail too, and then it is the one to report.
bool ParallelFeed::comes_before_failure(Position position) const {
    return !failure_position_ || position < *failure_position_;
}

// The sink's next block, when it is free and (for a sink that prepares blocks) the block is
// prepared; otherwise, for a sink that prepares blocks, the first block read that nobody has begun
// to prepare.
std::optional<Task> ParallelFeed::task_for(std::size_t sink) const {
    const SinkProgress& progress = progress_[sink];
    const auto preparation = [&](std::uint64_t block) {
        return ring_[block % ring_depth].preparation[sink];
    };
    if (!progress.busy && progress.next_block < blocks_read_ &&
        (!progress.preparing || preparation(progress.next_block) == Preparation::done)) {
        return Task{sink, progress.next_block};
    }
    if (!progress.preparing) {
        return std::nullopt;
    }
    for (std::uint64_t block = progress.next_block; block < blocks_read_; ++block) {
        if (preparation(block) == Preparation::not_started) {
            return Task{sink, block, true};
        }
    }
    return std::nullopt;
}

// Of the tasks on offer, the one on the earliest block: the sink furthest behind goes first.
std::optional<Task> ParallelFeed::next_task() const {
    std::optional<Task> chosen;
    for (std::size_t sink = 0; sink < progress_.size(); ++sink) {
        const std::optional<Task> task = task_for(sink);
        if (task && comes_before_failure({task->block, sink_step(sink)}) &&
            (!chosen || task->block < chosen->block)) {
            chosen = task;
        }
    }
    return chosen;
}

void ParallelFeed::record_failure(Position position, Failure failure) {
    if (comes_before_failure(position)) {
        failure_position_ = position;
        failure_ = std::move(failure);
    }
}

void ParallelFeed::read_blocks() {
    std::uint64_t offset = 0;
    for (std::uint64_t block = 0;; ++block) {
        RingSlot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            slot_freed_or_done_.wait(lock,
                                     [&] { return failure_position_ || slot_is_free(block); });
            if (failure_position_) {
                break;
            }
            slot = &ring_[block % ring_depth];
        }
        const auto bytes_read = platform::read_file(file_, slot->whole());
        std::lock_guard lock(mutex_);
        if (!bytes_read) {
            record_failure({block, read_step},
                           Failure{platform::format_system_error("ReadFile", bytes_read.error())});
            break;
        }
        if (*bytes_read == 0) {
            break;
        }
        slot->offset = offset;
        slot->size = *bytes_read;
        slot->preparation.assign(sinks_.size(), Preparation::not_started);
        offset += *bytes_read;
        blocks_read_ = block + 1;
        block_read_or_done_.notify_all();
    }
    std::lock_guard lock(mutex_);
    reading_over_ = true;
    block_read_or_done_.notify_all();
}

void ParallelFeed::hash_blocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<Task> task;
        block_read_or_done_.wait(lock, [&] {
            task = next_task();
            return task || reading_over_;
        });
        // With the reading over, a sink that has nothing to take now never will: what is left
        // waits on a block that a thread is feeding or preparing already, and that thread goes on
        // with it.
        if (!task) {
            return;
        }
        if (task->prepare) {
            prepare(*task, lock);
        } else {
            feed(*task, lock);
        }
    }
}

// Preparing takes nothing from the sink's state, so it runs while the sink takes other blocks.
void ParallelFeed::prepare(const Task& task, std::unique_lock<std::mutex>& lock) {
    RingSlot& slot = ring_[task.block % ring_depth];
    slot.preparation[task.sink] = Preparation::running;
    lock.unlock();
    PreparedBlock prepared =
        progress_[task.sink].preparing->prepare_block(slot.offset, slot.filled());
    lock.lock();
    slot.prepared[task.sink] = prepared;
    slot.preparation[task.sink] = Preparation::done;
    block_read_or_done_.notify_all();
}

void ParallelFeed::feed(const Task& task, std::unique_lock<std::mutex>& lock) {
    SinkProgress& progress = progress_[task.sink];
    progress.busy = true;
    const RingSlot& slot = ring_[task.block % ring_depth];
    lock.unlock();
    auto fed = progress.preparing
                   ? progress.preparing->update_prepared(slot.filled(), slot.prepared[task.sink])
                   : sinks_[task.sink]->update(slot.filled());
    lock.lock();
    progress.busy = false;
    if (fed) {
        ++progress.next_block;
    } else {
        record_failure({task.block, sink_step(task.sink)}, std::move(fed).error());
    }
    slot_freed_or_done_.notify_one();
    block_read_or_done_.notify_all();
}

// Every thread started here is joined when the group goes out of scope.
class ThreadGroup {
  public:
    explicit ThreadGroup(std::size_t capacity) { threads_.reserve(capacity); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // False when the system has no thread to give (EAGAIN under a limit on threads): the pass then
    // makes do with those it has, so that a busy machine slows it down instead of failing it.
    template <typename Work>
    bool start(Work work) {
        try {
            threads_.emplace_back(std::move(work));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

  private:
    std::vector<std::thread> threads_;
};

bool ParallelFeed::run(std::size_t hashing_threads) {
    ThreadGroup threads(hashing_threads);
    if (!threads.start([this] { read_blocks(); })) {
        return false;
    }
    for (std::size_t started = 1; started < hashing_threads; ++started) {
        if (!threads.start([this] { hash_blocks(); })) {
            break;
        }
    }
    hash_blocks();
    return true;
}

Result<void> ParallelFeed::outcome() && {
    if (failure_position_) {
        return unexpected(std::move(failure_));
    }
    return {};
}

}  // namespace

Result<void> feed_sinks_in_parallel(const platform::FileHandle& file, const SinkList& sinks,
                                    std::size_t hashing_threads) {
    ParallelFeed feed(file, sinks);
    if (!feed.run(hashing_threads)) {
        return feed_sinks_one_thread(file, sinks);
    }
    return std::move(feed).outcome();
}

}  // namespace filedigest::hashing
