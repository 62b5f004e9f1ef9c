#include "hashing/tree_pass.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "hashing/hash_pass.h"
#include "hashing/pass_parameters.h"
#include "hashing/thread_group.h"
#include "hashing/thread_safety.h"
#include "platform/failure_texts.h"
#include "platform/processors.h"
#include "platform/system_error.h"

namespace filedigest::hashing {
namespace {

// The one way in to the file pass, on the file found at the listed path only when it is the one
// listed: on the calling thread alone, or with the threaded pass when no other file is being
// hashed, which takes the processors it chooses.
FileDigests hash_member(platform::MemberOpener& opener, const TreeFile& listed,
                        const std::vector<HashAlgorithm>& algorithms, bool alone) {
    auto opened = opener.open(listed.path);
    if (!opened) {
        return failure(platform::format_system_error(platform::open_input_context, opened.error()));
    }
    const bool same = opened->type == platform::MemberType::file &&
                      (!listed.identity || opened->identity == listed.identity);
    if (!same) {
        return failure(platform::input_replaced_text);
    }
    return hash_open_file(std::move(opened->file), algorithms,
                          alone ? PassThreads{} : threads_at_most(1));
}

// What every thread adds to and the calling thread reports.
class Counter {
  public:
    explicit Counter(const TreeProgress& progress) : progress_(progress) {}

    void add(const TreeFile& file, bool calling_thread) {
        const std::uint64_t files = files_.fetch_add(1, std::memory_order_relaxed) + 1;
        const std::uint64_t bytes =
            bytes_.fetch_add(file.size, std::memory_order_relaxed) + file.size;
        if (calling_thread && progress_) {
            progress_(TreeCounts{files, bytes});
        }
    }

  private:
    const TreeProgress& progress_;
    std::atomic<std::uint64_t> files_ = 0;
    std::atomic<std::uint64_t> bytes_ = 0;
};

// A file found and the place of its result.
struct TreeJob {
    TreeFile file;
    FileDigests* result;
};

// The small files, taken in turn as the listing finds them by whichever thread is free; each
// thread writes only the results of the files it took, and opens its files with an opener of its
// own. A thread that finds none waiting sleeps until a few have been found, not one: a listing
// that keeps few of the names it meets would otherwise wake it for every file.
class SmallFileQueue {
  public:
    SmallFileQueue(const platform::WalkedTree& tree, const std::vector<HashAlgorithm>& algorithms,
                   Counter& counter)
        : tree_(tree), algorithms_(algorithms), counter_(counter) {}

    void add(TreeJob job) FD_EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        waiting_.push_back(std::move(job));
        if (waiting_.size() == files_to_wake_a_thread) {
            found_.notify_one();
        }
    }

    // No more files will be added.
    void close() FD_EXCLUDES(mutex_) {
        {
            const MutexLock lock(mutex_);
            closed_ = true;
        }
        found_.notify_all();
    }

    void work(bool calling_thread) FD_EXCLUDES(mutex_) {
        platform::MemberOpener opener(tree_);
        const LentBlock block;
        while (const std::optional<TreeJob> job = take()) {
            *job->result = hash_member(opener, job->file, algorithms_, false);
            counter_.add(job->file, calling_thread);
        }
    }

  private:
    static constexpr std::size_t files_to_wake_a_thread = 16;

    // The next file waiting, or nothing once the queue is closed and empty. A file taken leaves
    // the queue, so that it holds only the files not yet begun.
    std::optional<TreeJob> take() FD_EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        while (waiting_.empty() && !closed_) {
            found_.wait(mutex_);
        }
        if (waiting_.empty()) {
            return std::nullopt;
        }
        TreeJob job = std::move(waiting_.front());
        waiting_.pop_front();
        return job;
    }

    const platform::WalkedTree& tree_;
    const std::vector<HashAlgorithm>& algorithms_;
    Counter& counter_;
    Mutex mutex_;
    ConditionVariable found_;
    std::deque<TreeJob> waiting_ FD_GUARDED_BY(mutex_);
    bool closed_ FD_GUARDED_BY(mutex_) = false;
};

// The results in the order the files were found, and the larger files kept for after the small
// ones. Only the listing's thread adds; a result's place never moves once made.
class FoundFiles {
  public:
    explicit FoundFiles(SmallFileQueue& small) : small_(small) {}

    void add(TreeFile file) {
        FileDigests* result = &results_.emplace_back(failure("not hashed"));
        if (file.size < min_parallel_size) {
            small_.add({std::move(file), result});
        } else {
            large_.push_back({std::move(file), result});
        }
    }

    const std::vector<TreeJob>& large() const { return large_; }

    std::vector<FileDigests> results() && {
        return {std::make_move_iterator(results_.begin()), std::make_move_iterator(results_.end())};
    }

  private:
    SmallFileQueue& small_;
    std::deque<FileDigests> results_;
    std::vector<TreeJob> large_;
};

// Helpers for every usable processor but the calling thread's, which lists first.
void start_helpers(ThreadGroup& helpers, std::size_t count, SmallFileQueue& queue) {
    for (std::size_t started = 0; started < count; ++started) {
        if (!helpers.start([&queue] { queue.work(false); })) {
            break;
        }
    }
}

}  // namespace

std::vector<FileDigests> hash_tree_files(const platform::WalkedTree& tree,
                                         const TreeListing& listing,
                                         const std::vector<HashAlgorithm>& algorithms,
                                         const TreeProgress& progress) {
    Counter counter(progress);
    SmallFileQueue queue(tree, algorithms, counter);
    FoundFiles found(queue);
    {
        const std::size_t helper_count = platform::usable_processor_count() - 1;
        ThreadGroup helpers(helper_count);
        start_helpers(helpers, helper_count, queue);
        listing([&found](TreeFile file) { found.add(std::move(file)); });
        queue.close();
        queue.work(true);
    }
    platform::MemberOpener opener(tree);
    for (const TreeJob& job : found.large()) {
        *job.result = hash_member(opener, job.file, algorithms, true);
        counter.add(job.file, true);
    }
    return std::move(found).results();
}

}  // namespace filedigest::hashing
