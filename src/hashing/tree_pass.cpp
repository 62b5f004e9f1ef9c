#include "hashing/tree_pass.h"

#include <algorithm>
#include <atomic>

#include "hashing/hash_pass.h"
#include "hashing/pass_parameters.h"
#include "hashing/thread_group.h"
#include "platform/processors.h"

namespace filedigest::hashing {
namespace {

// The one way in to the file pass: on the calling thread alone, or with the threaded pass when no
// other file is being hashed, which takes the processors it chooses.
FileDigests hash_member(const std::string& location, const std::vector<HashAlgorithm>& algorithms,
                        bool alone) {
    return hash_file(location, algorithms, alone ? PassThreads{} : threads_at_most(1));
}

// The small files' indexes are taken in turn by whichever thread is free; each thread writes only
// the results of the indexes it took.
class SmallFileQueue {
  public:
    SmallFileQueue(const std::vector<TreeFile>& files, const std::vector<std::size_t>& indexes,
                   const std::vector<HashAlgorithm>& algorithms, std::vector<FileDigests>& results)
        : files_(files), indexes_(indexes), algorithms_(algorithms), results_(results) {}

    void work() {
        for (std::size_t taken = next_++; taken < indexes_.size(); taken = next_++) {
            const std::size_t index = indexes_[taken];
            results_[index] = hash_member(files_[index].location, algorithms_, false);
        }
    }

  private:
    const std::vector<TreeFile>& files_;
    const std::vector<std::size_t>& indexes_;
    const std::vector<HashAlgorithm>& algorithms_;
    std::vector<FileDigests>& results_;
    std::atomic<std::size_t> next_ = 0;
};

void hash_small_files(const std::vector<TreeFile>& files, const std::vector<std::size_t>& indexes,
                      const std::vector<HashAlgorithm>& algorithms,
                      std::vector<FileDigests>& results) {
    SmallFileQueue queue(files, indexes, algorithms, results);
    const std::size_t threads =
        std::min(platform::usable_processor_count(), std::max<std::size_t>(indexes.size(), 1));
    ThreadGroup helpers(threads - 1);
    for (std::size_t started = 1; started < threads; ++started) {
        if (!helpers.start([&queue] { queue.work(); })) {
            break;
        }
    }
    queue.work();
}

}  // namespace

std::vector<FileDigests> hash_tree_files(const std::vector<TreeFile>& files,
                                         const std::vector<HashAlgorithm>& algorithms) {
    std::vector<FileDigests> results(files.size(), failure("not hashed"));
    std::vector<std::size_t> small;
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < files.size(); ++i) {
        (files[i].size < min_parallel_size ? small : large).push_back(i);
    }
    hash_small_files(files, small, algorithms, results);
    for (const std::size_t index : large) {
        results[index] = hash_member(files[index].location, algorithms, true);
    }
    return results;
}

}  // namespace filedigest::hashing
