#include "hashing/hash_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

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

// Threads cost more than they save on a small file, so its run stays on the calling thread; the
// processors are counted, and the system told to read ahead, only for a file big enough to gain
// from it: a small file's run makes no call it does not need.
std::optional<ParallelPlan> choose_plan(std::uint64_t file_size, const SinkList& sinks) {
    if (file_size < min_parallel_size) {
        return std::nullopt;
    }
    return choose_parallel_plan(platform::usable_processor_count(), sink_prepares(sinks));
}

// forced_threads, when given, replaces the choice made from the processors and the file size.
Result<std::vector<AlgorithmDigest>> run_pass(const std::string& path,
                                              const std::vector<HashAlgorithm>& algorithms,
                                              std::optional<std::size_t> forced_threads) {
    // Declared before the file, so that leaving scope closes the file first, after its last query,
    // and destroys the sinks after it.
    SinkList sinks;
    const auto file = platform::open_for_reading(path);
    if (!file) {
        return failure(platform::format_system_error(platform::open_input_context, file.error()));
    }
    const auto before = take_snapshot(*file);
    if (!before) {
        return failure(
            platform::format_system_error(platform::input_metadata_context, before.error()));
    }
    auto created = create_sinks(algorithms);
    if (!created) {
        return unexpected(std::move(created).error());
    }
    sinks = std::move(*created);
    const std::optional<ParallelPlan> plan = forced_threads
                                                 ? plan_for_threads(*forced_threads, sinks)
                                                 : choose_plan(before->size, sinks);
    if (before->size >= min_parallel_size) {
        platform::advise_sequential_reading(*file);
    }
    if (auto fed = feed_sinks(*file, sinks, plan); !fed) {
        return unexpected(std::move(fed).error());
    }
    if (!unchanged_since(*file, *before)) {
        return failure(platform::input_changed_text);
    }
    return finalize_sinks(algorithms, sinks);
}

}  // namespace

std::vector<PreparingSink*> preparing_sinks(const SinkList& sinks) {
    std::vector<PreparingSink*> preparing;
    preparing.reserve(sinks.size());
    for (const auto& sink : sinks) {
        preparing.push_back(sink->preparing());
    }
    return preparing;
}

std::vector<bool> sink_prepares(const SinkList& sinks) {
    std::vector<bool> prepares;
    prepares.reserve(sinks.size());
    for (const auto& sink : sinks) {
        prepares.push_back(sink->preparing() != nullptr);
    }
    return prepares;
}

std::optional<ParallelPlan> plan_for_threads(std::size_t threads, const SinkList& sinks) {
    if (threads < 2) {
        return std::nullopt;
    }
    return ParallelPlan{threads, choose_ring_depth(threads, sink_prepares(sinks)), reads_at_once};
}

// Reads to the end, handing every block to every sink in turn before the next read.
Result<void> feed_sinks_one_thread(const platform::FileHandle& file, const SinkList& sinks) {
    const BlockMemory buffer = allocate_block();
    const std::span<unsigned char> block(buffer.get(), hash_block_size);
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

Result<void> feed_sinks(const platform::FileHandle& file, const SinkList& sinks,
                        const std::optional<ParallelPlan>& plan) {
    if (!plan) {
        return feed_sinks_one_thread(file, sinks);
    }
    return feed_sinks_in_parallel(file, sinks, *plan);
}

Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms,
                                               std::size_t threads) {
    return run_pass(path, algorithms, threads);
}

Result<std::vector<AlgorithmDigest>> hash_file(const std::string& path,
                                               const std::vector<HashAlgorithm>& algorithms) {
    return run_pass(path, algorithms, std::nullopt);
}

}  // namespace filedigest::hashing
