#include "hashing/hash_pass.h"

#include <algorithm>
#include <memory>

#include "hashing/hash_pass_internal.h"
#include "hashing/system_error.h"
#include "platform/files.h"
#include "platform/processors.h"

namespace filedigest::hashing {
namespace {

struct Snapshot {
    std::uint64_t size = 0;
    platform::FileTime last_write;
};

bool take_snapshot(const platform::FileHandle& file, Snapshot& snapshot,
                   platform::ErrorCode& code) {
    return platform::query_file_size(file, snapshot.size, code) &&
           platform::query_last_write_time(file, snapshot.last_write, code);
}

bool create_sinks(const std::vector<HashAlgorithm>& algorithms, SinkList& sinks,
                  std::string& error) {
    sinks.reserve(algorithms.size());
    for (const HashAlgorithm algorithm : algorithms) {
        std::unique_ptr<HashSink> sink;
        if (!create_hash_sink(algorithm, sink, error)) {
            return false;
        }
        sinks.push_back(std::move(sink));
    }
    return true;
}

// Size and last-write time must be as they were before the first read; a failed query counts as
// a change, since nothing else can vouch for the file then.
bool unchanged_since(const platform::FileHandle& file, const Snapshot& before) {
    Snapshot after;
    platform::ErrorCode code = 0;
    return take_snapshot(file, after, code) && after.size == before.size &&
           platform::compare_file_time(after.last_write, before.last_write) == 0;
}

bool finalize_sinks(const std::vector<HashAlgorithm>& algorithms, SinkList& sinks,
                    HashPassResult& result) {
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        AlgorithmDigest entry{algorithms[i], {}};
        if (!sinks[i]->finalize(entry.digest, result.error)) {
            return false;
        }
        result.digests.push_back(std::move(entry));
    }
    return true;
}

HashPassResult failed(std::string error) {
    HashPassResult result;
    result.error = std::move(error);
    return result;
}

// Threads cost more than they save on a small file, so its run stays on the calling thread; the
// processors are counted only for a file big enough to use them.
std::size_t chosen_thread_count(std::uint64_t file_size, std::size_t sink_count) {
    if (file_size < min_parallel_size) {
        return 0;
    }
    return hashing_thread_count(platform::usable_processor_count(), sink_count);
}

// forced_threads, when given, replaces the choice made from the processors and the file size.
HashPassResult run_pass(const std::string& path, const std::vector<HashAlgorithm>& algorithms,
                        std::optional<std::size_t> forced_threads) {
    platform::FileHandle file;
    platform::ErrorCode code = 0;
    if (!platform::open_for_reading(path, file, code)) {
        return failed(format_system_error("CreateFileW", code));
    }

    Snapshot before;
    if (!take_snapshot(file, before, code)) {
        return failed(format_system_error("Read file metadata", code));
    }

    // The file is closed explicitly on each path below, after its last query and before the sinks
    // are destroyed.
    SinkList sinks;
    HashPassResult result;
    if (!create_sinks(algorithms, sinks, result.error)) {
        file.close();
        return failed(std::move(result.error));
    }
    const std::size_t threads =
        forced_threads ? *forced_threads : chosen_thread_count(before.size, sinks.size());
    if (std::optional<std::string> error = feed_sinks(file, sinks, threads)) {
        file.close();
        return failed(std::move(*error));
    }
    if (!unchanged_since(file, before)) {
        file.close();
        return failed("Input file changed while hashing");
    }
    const bool finalized = finalize_sinks(algorithms, sinks, result);
    file.close();
    if (!finalized) {
        return failed(std::move(result.error));
    }
    result.ok = true;
    return result;
}

}  // namespace

std::size_t hashing_thread_count(std::size_t usable_cpus, std::size_t sink_count) {
    if (usable_cpus < 2) {
        return 0;
    }
    return std::min(usable_cpus, sink_count);
}

// Reads to the end, handing every block to every sink in turn before the next read.
std::optional<std::string> feed_sinks_one_thread(const platform::FileHandle& file,
                                                 const SinkList& sinks) {
    // Left uninitialised: zeroing a whole mebibyte would cost a small file more than hashing it.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(hash_block_size);
    for (;;) {
        std::uint32_t bytes_read = 0;
        platform::ErrorCode code = 0;
        if (!platform::read_file(file, buffer.get(), hash_block_size, bytes_read, code)) {
            return format_system_error("ReadFile", code);
        }
        if (bytes_read == 0) {
            return std::nullopt;
        }
        for (const auto& sink : sinks) {
            std::string error;
            if (!sink->update(buffer.get(), bytes_read, error)) {
                return error;
            }
        }
    }
}

std::optional<std::string> feed_sinks(const platform::FileHandle& file, const SinkList& sinks,
                                      std::size_t hashing_threads) {
    if (hashing_threads == 0) {
        return feed_sinks_one_thread(file, sinks);
    }
    return feed_sinks_in_parallel(file, sinks, hashing_threads);
}

HashPassResult hash_file(const std::string& path, const std::vector<HashAlgorithm>& algorithms,
                         std::size_t hashing_threads) {
    return run_pass(path, algorithms, hashing_threads);
}

HashPassResult hash_file(const std::string& path, const std::vector<HashAlgorithm>& algorithms) {
    return run_pass(path, algorithms, std::nullopt);
}

}  // namespace filedigest::hashing
