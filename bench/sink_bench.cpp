// Throughput of each digest's update over 1 MiB blocks, the size the file pass hands out.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "digests/crc.h"
#include "digests/sha3.h"
#include "hashing/catalogue.h"
#include "hashing/hash_pass.h"
#include "hashing/hash_sink.h"

namespace {

using filedigest::hashing::HashAlgorithm;

// Built once, on the first call, from a generator with a fixed seed, so every run and every
// benchmark hashes the same hash_block_size bytes; each byte keeps the low eight bits of one
// 64-bit draw.
const std::vector<unsigned char>& block() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(filedigest::hashing::hash_block_size);
        std::mt19937_64 generator(42);
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(generator());
        }
        return bytes;
    }();
    return data;
}

// The sink is created once, outside the timed loop, so only update is measured; a sink that cannot
// be created skips the benchmark with its error message.
void sink_update(benchmark::State& state, HashAlgorithm algorithm) {
    auto sink = filedigest::hashing::create_hash_sink(algorithm);
    if (!sink) {
        state.SkipWithError(sink.error().message.c_str());
        return;
    }
    const auto& data = block();
    for (auto _ : state) {
        // DoNotOptimize on update's result keeps the call from being dropped even though the
        // result is never looked at.
        benchmark::DoNotOptimize((*sink)->update(data));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// Times one CRC implementation directly, without a sink. An implementation the processor lacks is
// skipped rather than run.
template <typename Register>
void crc_implementation(benchmark::State& state,
                        filedigest::digests::CrcImplementation<Register> implementation) {
    if (!implementation.supported()) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    const auto& data = block();
    // The CRC is chained through the iterations, so each update depends on the one before and
    // cannot be hoisted out of the loop.
    Register crc = 0;
    for (auto _ : state) {
        crc = implementation.update(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// Bytes per second of SHA3-256 input: one permutation per 136-byte block.
void keccak_permutation(benchmark::State& state,
                        filedigest::digests::KeccakImplementation implementation) {
    if (!implementation.supported()) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    // The lanes start at zero and are permuted in place on every iteration, so each permutation
    // works on the previous one's output.
    filedigest::digests::KeccakLanes lanes{};
    for (auto _ : state) {
        implementation.permute(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetBytesProcessed(state.iterations() * 136);
}

// Bytes per second of whole SHA3-256 blocks absorbed from a 1 MiB buffer, as the sink feeds them.
void keccak_absorb(benchmark::State& state,
                   filedigest::digests::KeccakImplementation implementation) {
    if (!implementation.supported()) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    constexpr std::size_t rate = 136;
    const std::vector<unsigned char> data(std::size_t{1} << 20, 0x5a);
    // Only whole 136-byte blocks are absorbed: 1048576 / 136 = 7710 blocks, or 1048560 bytes, and
    // the last 16 bytes of the buffer are never used. The bytes reported are 1048560 per
    // iteration, not 1 MiB.
    const std::size_t blocks = data.size() / rate;
    filedigest::digests::KeccakLanes lanes{};
    for (auto _ : state) {
        implementation.absorb(lanes, data.data(), blocks, rate);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blocks * rate));
}

// Runs during static initialisation, before the benchmark library lists what to run. It registers
// one update benchmark per catalogue algorithm and, per CRC-32, CRC-64 and Keccak implementation,
// a benchmark named by its family and the implementation's name. Keccak gets two, permutation and
// absorb. The bool exists only so that the lambda is called.
const bool registered = [] {
    for (const auto& algorithm : filedigest::hashing::algorithm_table) {
        benchmark::RegisterBenchmark(("update/" + std::string(algorithm.display_name)).c_str(),
                                     sink_update, algorithm.id);
    }
    for (const auto& implementation : filedigest::digests::crc32_implementations()) {
        benchmark::RegisterBenchmark((std::string("crc32/") + implementation.name).c_str(),
                                     crc_implementation<std::uint32_t>, implementation);
    }
    for (const auto& implementation : filedigest::digests::crc64_implementations()) {
        benchmark::RegisterBenchmark((std::string("crc64/") + implementation.name).c_str(),
                                     crc_implementation<std::uint64_t>, implementation);
    }
    for (const auto& implementation : filedigest::digests::keccak_implementations()) {
        benchmark::RegisterBenchmark((std::string("keccak/") + implementation.name).c_str(),
                                     keccak_permutation, implementation);
        benchmark::RegisterBenchmark((std::string("keccak-absorb/") + implementation.name).c_str(),
                                     keccak_absorb, implementation);
    }
    return true;
}();

}  // namespace
