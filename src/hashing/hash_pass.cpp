#include "hashing/hash_pass.h"

#include <memory>

#include "hashing/hash_sink.h"
#include "hashing/system_error.h"
#include "platform/files.h"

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

using SinkList = std::vector<std::unique_ptr<HashSink>>;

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

// Reads to the end, handing every block to every sink in turn before the next read.
bool feed_sinks(const platform::FileHandle& file, SinkList& sinks, std::string& error) {
    // Left uninitialised: zeroing a whole mebibyte would cost a small file more than hashing it.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(hash_block_size);
    for (;;) {
        std::uint32_t bytes_read = 0;
        platform::ErrorCode code = 0;
        if (!platform::read_file(file, buffer.get(), hash_block_size, bytes_read, code)) {
            error = format_system_error("ReadFile", code);
            return false;
        }
        if (bytes_read == 0) {
            return true;
        }
        for (const auto& sink : sinks) {
            if (!sink->update(buffer.get(), bytes_read, error)) {
                return false;
            }
        }
    }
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

}  // namespace

HashPassResult hash_file(const std::string& path, const std::vector<HashAlgorithm>& algorithms) {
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
    if (!create_sinks(algorithms, sinks, result.error) || !feed_sinks(file, sinks, result.error)) {
        file.close();
        return failed(std::move(result.error));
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

}  // namespace filedigest::hashing
