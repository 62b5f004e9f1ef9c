#include "hashing/tree_pass.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "hashing/hash_pass.h"
#include "hashing/pass_parameters.h"
#include "hashing/thread_group.h"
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

// The small files' indexes are taken in turn by whichever thread is free; each thread writes only
// the results of the indexes it took, and opens its files with an opener of its own.
class SmallFileQueue {
  public:
    SmallFileQueue(const platform::WalkedTree& tree, const std::vector<TreeFile>& files,
                   const std::vector<std::size_t>& indexes,
                   const std::vector<HashAlgorithm>& algorithms, std::vector<FileDigests>& results,
                   Counter& counter)
        : tree_(tree),
          files_(files),
          indexes_(indexes),
          algorithms_(algorithms),
          results_(results),
          counter_(counter) {}

    void work(bool calling_thread) {
        platform::MemberOpener opener(tree_);
        for (std::size_t taken = next_++; taken < indexes_.size(); taken = next_++) {
            const std::size_t index = indexes_[taken];
            results_[index] = hash_member(opener, files_[index], algorithms_, false);
            counter_.add(files_[index], calling_thread);
        }
    }

  private:
    const platform::WalkedTree& tree_;
    const std::vector<TreeFile>& files_;
    const std::vector<std::size_t>& indexes_;
    const std::vector<HashAlgorithm>& algorithms_;
    std::vector<FileDigests>& results_;
    Counter& counter_;
    std::atomic<std::size_t> next_ = 0;
};

void hash_small_files(SmallFileQueue& queue, std::size_t count) {
    const std::size_t threads =
        std::min(platform::usable_processor_count(), std::max<std::size_t>(count, 1));
    ThreadGroup helpers(threads - 1);
    for (std::size_t started = 1; started < threads; ++started) {
        if (!helpers.start([&queue] { queue.work(false); })) {
            break;
        }
    }
    queue.work(true);
}

}  // namespace

std::vector<FileDigests> hash_tree_files(const platform::WalkedTree& tree,
                                         const std::vector<TreeFile>& files,
                                         const std::vector<HashAlgorithm>& algorithms,
                                         const TreeProgress& progress) {
    std::vector<FileDigests> results(files.size(), failure("not hashed"));
    std::vector<std::size_t> small;
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < files.size(); ++i) {
        (files[i].size < min_parallel_size ? small : large).push_back(i);
    }
    Counter counter(progress);
    SmallFileQueue queue(tree, files, small, algorithms, results, counter);
    hash_small_files(queue, small.size());
    platform::MemberOpener opener(tree);
    for (const std::size_t index : large) {
        results[index] = hash_member(opener, files[index], algorithms, true);
        counter.add(files[index], true);
    }
    return results;
}

}  // namespace filedigest::hashing
