// The whole pass on small files, on the calling thread alone and with threads, to show where the
// threads start to pay for themselves (min_parallel_size). Wall time, since that is what threads
// change; run it on an otherwise idle machine with at least two processors.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "hashing/hash_pass_internal.h"

namespace {

using filedigest::hashing::HashAlgorithm;

// One file per size, in the temporary directory, kept for the program's run.
const std::string& input_of_size(std::int64_t size) {
    static std::vector<std::pair<std::int64_t, std::string>> files;
    for (const auto& [known, path] : files) {
        if (known == size) {
            return path;
        }
    }
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("filedigest-pass-bench-" + std::to_string(getpid()) + "-" + std::to_string(size)))
            .string();
    std::mt19937_64 generator(static_cast<std::uint64_t>(size));
    std::vector<char> bytes(static_cast<std::size_t>(size));
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    files.emplace_back(size, path);
    std::atexit([] {
        for (const auto& [known, file] : files) {
            std::filesystem::remove(file);
        }
    });
    return files.back().second;
}

// Arguments: file size in MiB (or 0 for 4 KiB), hashing threads (0: the one-thread pass).
void pass(benchmark::State& state, const std::vector<HashAlgorithm>& algorithms) {
    const std::int64_t size = state.range(0) == 0 ? 4096 : state.range(0) << 20;
    const std::string& path = input_of_size(size);
    const auto threads =
        std::min<std::size_t>(static_cast<std::size_t>(state.range(1)), algorithms.size());
    for (auto _ : state) {
        const auto result = filedigest::hashing::hash_file(
            path, algorithms, filedigest::hashing::threads_exactly(threads));
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void all(benchmark::State& state) {
    std::vector<HashAlgorithm> every;
    for (const auto& info : filedigest::hashing::algorithm_table) {
        every.push_back(info.id);
    }
    pass(state, every);
}

void sha256(benchmark::State& state) {
    pass(state, {HashAlgorithm::Sha256});
}

void sizes_and_threads(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t mib : {0, 1, 2, 3, 4, 6, 8}) {
        for (const std::int64_t threads : {0, 2}) {
            benchmark->Args({mib, threads});
        }
    }
    benchmark->ArgNames({"MiB", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(all)->Apply(sizes_and_threads);
BENCHMARK(sha256)->Apply(sizes_and_threads);

}  // namespace
