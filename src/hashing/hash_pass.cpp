#include "hashing/hash_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "hashing/hash_pass_internal.h"
#include "platform/failure_texts.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/system_error.h"

namespace filedigest::hashing {
namespace {

struct Snapshot {
    std::uint64_t size = 0;
    platform::FileTime last_write;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

platform::OsResult<Snapshot> take_snapshot(const platform::FileHandle& file) {
    const auto size = platform::query_file_size(file);
    if (!size) {
        return unexpected(size.error());
    }
    const auto last_write = platform::query_last_write_time(file);
    if (!last_write) {
        return unexpected(last_write.error());
    }
    return Snapshot{*size, *last_write};
}

Result<SinkList> create_sinks(const std::vector<HashAlgorithm>& algorithms) {
    SinkList sinks;
    sinks.reserve(algorithms.size());
    for (const HashAlgorithm algorithm : algorithms) {
        auto sink = create_hash_sink(algorithm);
        if (!sink) {
            return unexpected(std::move(sink).error());
        }
        sinks.push_back(std::move(*sink));
    }
    return sinks;
}

// Size and last-write time must be as they were before the first read; a failed query counts as
// a change, since nothing else can vouch for the file then.
bool unchanged_since(const platform::FileHandle& file, const Snapshot& before) {
    const auto after = take_snapshot(file);
    return after && *after == before;
}

Result<std::vector<AlgorithmDigest>> finalize_sinks(const std::vector<HashAlgorithm>& algorithms,
                                                    const SinkList& sinks) {
    std::vector<AlgorithmDigest> digests;
    digests.reserve(sinks.size());
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        auto digest = sinks[i]->finalize();
        if (!digest) {
            return unexpected(std::move(digest).error());
        }
        digests.push_back({algorithms[i], std::move(*digest)});
    }
    return digests;
}

}  // namespace

PassSinks pass_sinks(SinkList sinks) {
    PassSinks pass{std::move(sinks), {}, {}};
    for (const auto& sink : pass.sinks) {
        pass.preparing.push_back(sink->preparing());
        pass.prepares.push_back(pass.preparing.back() != nullptr);
    }
    return pass;
}

// Threads cost more than they save on a small file, so its run stays on the calling thread; the
// processors are counted, and the system told to read ahead, only for a file big enough to gain
// from it: a small file's run makes no call it does not need.
PassSetUp set_up_pass(std::uint64_t file_size, const std::vector<bool>& sink_prepares,
                      const PassThreads& threads) {
    const bool big = file_size >= min_parallel_size;
    const bool parallel_reads = platform::reads_at_offsets_run_in_parallel();
    if (threads.exactly) {
        return {choose_parallel_plan(*threads.exactly, sink_prepares, parallel_reads), big};
    }
    if (!big || threads.at_most < 2) {
        return {std::nullopt, big};
    }
    const std::size_t processors = std::min(threads.at_most, platform::usable_processor_count());
    return {choose_parallel_plan(processors, sink_prepares, parallel_reads), true};
}

Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               const PassThreads& threads) {
    auto file = platform::open_for_reading(path);
    if (!file) {
        return failure(platform::format_system_error(platform::open_input_context, file.error()));
    }
    return hash_open_file(std::move(*file), algorithms, threads);
}

Result<std::vector<AlgorithmDigest>> hash_open_file(platform::FileHandle opened,
                                                    const std::vector<HashAlgorithm>& algorithms,
                                                    const PassThreads& threads) {
    // Declared before the file, so that leaving scope closes the file first, after its last query,
    // and destroys the sinks after it.
    PassSinks sinks;
    const platform::FileHandle file = std::move(opened);
    const auto before = take_snapshot(file);
    if (!before) {
        return failure(
            platform::format_system_error(platform::input_metadata_context, before.error()));
    }
    auto created = create_sinks(algorithms);
    if (!created) {
        return unexpected(std::move(created).error());
    }
    sinks = pass_sinks(std::move(*created));
    const PassSetUp set_up = set_up_pass(before->size, sinks.prepares, threads);
    if (set_up.read_ahead) {
        platform::advise_sequential_reading(file);
    }
    if (auto fed = feed_sinks(file, sinks, set_up.plan); !fed) {
        return unexpected(std::move(fed).error());
    }
    if (!unchanged_since(file, *before)) {
        return failure(platform::input_changed_text);
    }
    return finalize_sinks(algorithms, sinks.sinks);
}

namespace {

// The block a LentBlock of this thread lends, or null. Only a pointer: on a small file, mapping a
// block and unmapping it again costs more than reading it, and the unmapping interrupts every
// other processor that runs the program; but a thread_local that owned its block would be freed
// by a destructor at the thread's end, which MinGW's emulated thread storage may run after it has
// released the storage itself.
thread_local unsigned char* lent_block = nullptr;

}  // namespace

LentBlock::LentBlock() : block_(try_allocate_block()), earlier_(lent_block) {
    lent_block = block_.get();
}

LentBlock::~LentBlock() {
    lent_block = earlier_;
}

// Reads to the end, handing every block to every sink in turn before the next read.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks) {
    BlockMemory own;
    if (lent_block == nullptr) {
        own = allocate_block();
    }
    const std::span<unsigned char> block(own ? own.get() : lent_block, hash_block_size);
    for (;;) {
        const auto bytes_read = platform::read_file(file, block);
        if (!bytes_read) {
            return failure(
                platform::format_system_error(platform::read_input_context, bytes_read.error()));
        }
        if (*bytes_read == 0) {
            return {};
        }
        for (const auto& sink : sinks) {
            if (auto fed = sink->update(block.first(*bytes_read)); !fed) {
                return fed;
            }
        }
    }
}

Result<void> feed_sinks(const platform::FileHandle& file, const PassSinks& sinks,
                        const std::optional<ParallelPlan>& plan) {
    if (!plan) {
        return feed_sinks_one_thread(file, sinks.sinks);
    }
    return feed_sinks_in_parallel(file, sinks, *plan);
}

}  // namespace filedigest::hashing
