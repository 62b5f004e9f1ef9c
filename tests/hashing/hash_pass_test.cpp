// The file pass with every thread count, on sizes around the block and the ring: the same digests
// as on one thread, every sink fed every block in order, and of several failures the one that the
// one-thread order meets first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../support/hang_limit.h"
#include "hashing/catalogue.h"
#include "hashing/hash_pass.h"
#include "hashing/hash_pass_internal.h"
#include "hashing/hash_sink.h"
#include "platform/files.h"
#include "platform/processors.h"

namespace filedigest::hashing {
namespace {

constexpr std::uint64_t block = hash_block_size;
constexpr std::uint64_t ring = ring_depth * block;
constexpr std::size_t sink_count = 8;
// From no thread through one per sink to more than there are sinks.
constexpr std::size_t max_threads = sink_count + 2;

std::vector<unsigned char> random_bytes(std::uint64_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

// A file in the test's temporary directory, removed with the object.
class ScratchFile {
  public:
    explicit ScratchFile(const std::vector<unsigned char>& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("filedigest-pass-" + std::to_string(getpid()) + "-" +
                 std::to_string(next_number_++))) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { std::filesystem::remove(path_); }

    std::string path() const { return path_.string(); }

  private:
    static inline int next_number_ = 0;
    std::filesystem::path path_;
};

// FNV-1a over 8-byte words, then the last bytes: enough to tell one block's bytes from another's,
// and quick under ThreadSanitizer, which checks every load.
std::uint64_t fingerprint(const unsigned char* data, std::uint64_t count) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 0x100000001b3u;
    }
    for (; i < count; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3u;
    }
    return hash;
}

struct BlockSeen {
    std::uint64_t size;
    std::uint64_t fingerprint;
    bool operator==(const BlockSeen&) const = default;
};

std::vector<BlockSeen> blocks_of(const std::vector<unsigned char>& bytes) {
    std::vector<BlockSeen> blocks;
    for (std::uint64_t start = 0; start < bytes.size(); start += block) {
        const std::uint64_t size = std::min<std::uint64_t>(block, bytes.size() - start);
        blocks.push_back({size, fingerprint(bytes.data() + start, size)});
    }
    return blocks;
}

// A sink that remembers what it was given; told to, it takes its time over every block (so that
// the threads interleave otherwise than the list order) or refuses one block.
class ScriptedSink final : public HashSink {
  public:
    ScriptedSink(std::size_t index, std::chrono::microseconds pause,
                 std::optional<std::uint64_t> refused_block)
        : index_(index), pause_(pause), refused_block_(refused_block) {}

    Result<void> update(std::span<const unsigned char> data) override {
        std::this_thread::sleep_for(pause_);
        const std::uint64_t number = seen_.size();
        seen_.push_back({data.size(), fingerprint(data.data(), data.size())});
        if (refused_block_ == number) {
            return failure(message(index_, number));
        }
        return {};
    }

    Result<Digest> finalize() override { return Digest{}; }

    const std::vector<BlockSeen>& seen() const { return seen_; }

    static std::string message(std::size_t sink, std::uint64_t block_number) {
        return "sink " + std::to_string(sink) + " refused block " + std::to_string(block_number);
    }

  private:
    std::size_t index_;
    std::chrono::microseconds pause_;
    std::optional<std::uint64_t> refused_block_;
    std::vector<BlockSeen> seen_;
};

// The same as a sink that prepares blocks, taking its time in prepare_block instead: what
// prepare_block records of a block in its slot (where it starts, its fingerprint) must come back
// with that block to update_prepared, or the sink fails.
class ScriptedPreparingSink final : public PreparingSink {
  public:
    ScriptedPreparingSink(std::size_t index, std::chrono::microseconds pause,
                          std::optional<std::uint64_t> refused_block)
        : pause_(pause), scripted_(index, std::chrono::microseconds(0), refused_block) {}

    Result<void> update(std::span<const unsigned char> data) override {
        offset_ += data.size();
        return scripted_.update(data);
    }

    bool make_room_to_prepare(std::size_t slots, std::size_t /*block_size*/) override {
        prepared_.assign(slots, {});
        return true;
    }

    void prepare_block(std::size_t slot, std::uint64_t offset,
                       std::span<const unsigned char> data) override {
        std::this_thread::sleep_for(pause_);
        prepared_.at(slot) = {offset, fingerprint(data.data(), data.size())};
    }

    Result<void> update_prepared(std::size_t slot, std::span<const unsigned char> data) override {
        const Prepared expected{offset_, fingerprint(data.data(), data.size())};
        if (prepared_.at(slot) != expected) {
            return failure("prepared for another block");
        }
        return update(data);
    }

    Result<Digest> finalize() override { return scripted_.finalize(); }

    const std::vector<BlockSeen>& seen() const { return scripted_.seen(); }

  private:
    struct Prepared {
        std::uint64_t offset = 0;
        std::uint64_t fingerprint = 0;
        bool operator==(const Prepared&) const = default;
    };

    std::chrono::microseconds pause_;
    ScriptedSink scripted_;
    std::uint64_t offset_ = 0;
    std::vector<Prepared> prepared_;
};

struct SinkScript {
    std::chrono::microseconds pause{0};
    std::optional<std::uint64_t> refused_block;
    bool prepares = false;
};

std::unique_ptr<HashSink> scripted_sink(std::size_t index, const SinkScript& script) {
    if (script.prepares) {
        return std::make_unique<ScriptedPreparingSink>(index, script.pause, script.refused_block);
    }
    return std::make_unique<ScriptedSink>(index, script.pause, script.refused_block);
}

const std::vector<BlockSeen>& seen_by(const HashSink& sink) {
    if (const auto* preparing = dynamic_cast<const ScriptedPreparingSink*>(&sink)) {
        return preparing->seen();
    }
    return static_cast<const ScriptedSink&>(sink).seen();
}

struct FeedOutcome {
    std::optional<std::string> failure;        // its message
    std::vector<std::vector<BlockSeen>> seen;  // per sink
};

// plan: as feed_sinks takes it; none for the one-thread pass.
FeedOutcome feed_with_plan(const ScratchFile& file, const std::vector<SinkScript>& scripts,
                           const std::optional<ParallelPlan>& plan) {
    SinkList list;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        list.push_back(scripted_sink(i, scripts[i]));
    }
    const PassSinks sinks = pass_sinks(std::move(list));
    const auto handle = platform::open_for_reading(file.path());
    EXPECT_TRUE(handle);
    FeedOutcome outcome;
    if (auto fed = feed_sinks(*handle, sinks, plan); !fed) {
        outcome.failure = fed.error().message;
    }
    for (const auto& sink : sinks.sinks) {
        outcome.seen.push_back(seen_by(*sink));
    }
    return outcome;
}

// With the ring the pass plans for that many threads.
FeedOutcome feed(const ScratchFile& file, const std::vector<SinkScript>& scripts,
                 std::size_t threads) {
    const bool prepares = std::any_of(scripts.begin(), scripts.end(),
                                      [](const SinkScript& script) { return script.prepares; });
    std::optional<ParallelPlan> plan;
    if (threads > 0) {
        plan = ParallelPlan{threads, choose_ring_depth(threads, {prepares}), reads_at_once};
    }
    return feed_with_plan(file, scripts, plan);
}

// The cases that run threads: a lost wake-up fails the case by name instead of hanging the binary.
class HashPassThreads : public testing_support::WithHangLimit {};
class HashPassFailures : public testing_support::WithHangLimit {};
class HashPassReadFaults : public testing_support::WithHangLimit {};

std::size_t threads_in_process() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A joined thread has run its last instruction, but the kernel may list it a moment longer while
// it finishes the thread's exit: the count is taken again for up to a second before it is believed.
std::size_t threads_left_after_join(std::size_t expected) {
    std::size_t count = threads_in_process();
    for (int attempt = 0; attempt < 100 && count > expected; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threads_in_process();
    }
    return count;
}

TEST_F(HashPassThreads, AsManyAsTheProcessorsUpToWhatTheSinksCanUse) {
    struct Case {
        std::size_t cpus;
        std::vector<bool> sink_prepares;
        bool parallel_reads;  // whether the platform runs reads at offsets side by side
        std::optional<ParallelPlan> plan;
    };
    const std::vector<bool> one = {false};
    const std::vector<bool> three = {false, false, false};
    // The eight digests, BLAKE3 the one that prepares its blocks.
    const std::vector<bool> eight = {false, false, true, false, false, false, false, false};
    const std::vector<bool> preparing = {true};
    constexpr std::size_t several = reads_in_flight;
    // A sink that prepares keeps a thread per block of the ring busy, and its ring has a block per
    // processor and one more, within bounds. With it, from 3 processors on, reading is the bound,
    // and several reads run at once where the platform lets them; each is one more task to run.
    const Case cases[] = {
        {1, eight, true, std::nullopt},
        {1, one, true, std::nullopt},
        {2, one, true, ParallelPlan{2, ring_depth, 1}},
        {4, three, true, ParallelPlan{4, ring_depth, 1}},
        {64, {false, false}, true, ParallelPlan{3, ring_depth, 1}},
        {2, eight, true, ParallelPlan{2, ring_depth, 1}},
        {16, eight, false, ParallelPlan{16, 17, 1}},
        {16, eight, true, ParallelPlan{16, 17, several}},
        {64, eight, false, ParallelPlan{1 + 7 + max_ring_depth, max_ring_depth, 1}},
        {64, eight, true, ParallelPlan{several + 7 + max_ring_depth, max_ring_depth, several}},
        {2, preparing, true, ParallelPlan{2, ring_depth, 1}},
        {3, preparing, false, ParallelPlan{3, ring_depth, 1}},
        {3, preparing, true, ParallelPlan{3, ring_depth, several}},
        {8, preparing, true, ParallelPlan{8, 9, several}},
        {64, preparing, false, ParallelPlan{1 + max_ring_depth, max_ring_depth, 1}},
        {64, preparing, true, ParallelPlan{several + max_ring_depth, max_ring_depth, several}},
        {8, {true, false}, true, ParallelPlan{8, 9, several}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_parallel_plan(c.cpus, c.sink_prepares, c.parallel_reads), c.plan)
            << c.cpus << " processors, " << c.sink_prepares.size() << " sinks, parallel reads "
            << c.parallel_reads;
    }
}

// BLAKE3's sink prepares its blocks when CMake built it on the library's internals.
TEST_F(HashPassThreads, Blake3PreparesItsBlocksWhenBuiltToDoSo) {
    SinkList sinks;
    sinks.push_back(std::move(*create_hash_sink(HashAlgorithm::Blake3)));
    EXPECT_EQ(pass_sinks(std::move(sinks)).prepares, std::vector<bool>{FILEDIGEST_BLAKE3_PREPARES});
}

// The one step that sets a pass up: threads only for a file big enough and within the threads
// allowed, an exact count whatever the size, and the read-ahead advice for every big file.
TEST_F(HashPassThreads, SetUpOnceFromTheSizeTheSinksAndTheThreadsAllowed) {
    const std::vector<bool> eight = {false, false, true, false, false, false, false, false};
    const std::size_t processors = platform::usable_processor_count();
    const bool parallel = platform::reads_at_offsets_run_in_parallel();
    struct Case {
        const char* name;
        std::uint64_t size;
        PassThreads threads;
        PassSetUp expected;
    };
    const Case cases[] = {
        {"small", min_parallel_size - 1, {}, {std::nullopt, false}},
        {"big", min_parallel_size, {}, {choose_parallel_plan(processors, eight, parallel), true}},
        {"big, the calling thread alone",
         min_parallel_size,
         threads_at_most(1),
         {std::nullopt, true}},
        {"big, two threads at most",
         min_parallel_size,
         threads_at_most(2),
         {choose_parallel_plan(std::min<std::size_t>(2, processors), eight, parallel), true}},
        {"small, three threads exactly",
         1,
         threads_exactly(3),
         {choose_parallel_plan(3, eight, parallel), false}},
        {"big, one thread exactly", min_parallel_size, threads_exactly(1), {std::nullopt, true}},
    };
    for (const Case& c : cases) {
        const PassSetUp set_up = set_up_pass(c.size, eight, c.threads);
        EXPECT_EQ(set_up.plan, c.expected.plan) << c.name;
        EXPECT_EQ(set_up.read_ahead, c.expected.read_ahead) << c.name;
    }
}

// Sizes on both sides of one block, of the ring, and past the ring with a tail.
const std::uint64_t boundary_sizes[] = {
    0, 1, block - 1, block, block + 1, ring - 1, ring, ring + 1, 2 * ring + block / 2 + 3};

TEST_F(HashPassThreads, EverySinkGetsEveryBlockInOrder) {
    for (const std::uint64_t size : boundary_sizes) {
        const std::vector<unsigned char> bytes =
            random_bytes(size, static_cast<std::uint32_t>(size));
        const ScratchFile file(bytes);
        const std::vector<BlockSeen> expected = blocks_of(bytes);
        // One slow sink, so that the others run ahead of it as far as the ring lets them, and one
        // slow to prepare its blocks, several at once.
        std::vector<SinkScript> scripts(sink_count);
        scripts[sink_count / 2].pause = std::chrono::microseconds(300);
        scripts[1] = {std::chrono::microseconds(500), std::nullopt, true};
        for (std::size_t threads = 0; threads <= max_threads; ++threads) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
            const FeedOutcome outcome = feed(file, scripts, threads);
            EXPECT_EQ(outcome.failure, std::nullopt);
            for (const std::vector<BlockSeen>& seen : outcome.seen) {
                EXPECT_EQ(seen, expected);
            }
        }
    }
}

// The ring the pass falls back to when the system does not give it every block it asks for.
TEST_F(HashPassThreads, AShallowerRingGivesEverySinkEveryBlockInOrder) {
    const std::vector<unsigned char> bytes = random_bytes(2 * ring + block / 2, 3);
    const ScratchFile file(bytes);
    const std::vector<BlockSeen> expected = blocks_of(bytes);
    std::vector<SinkScript> scripts(3);
    scripts[0].pause = std::chrono::microseconds(300);
    scripts[2] = {std::chrono::microseconds(300), std::nullopt, true};
    for (std::size_t depth = 1; depth < ring_depth; ++depth) {
        for (std::size_t threads = 1; threads <= 3; ++threads) {
            SCOPED_TRACE(testing::Message()
                         << "ring of " << depth << ", " << threads << " threads");
            const FeedOutcome outcome =
                feed_with_plan(file, scripts, ParallelPlan{threads, depth, reads_at_once});
            EXPECT_EQ(outcome.failure, std::nullopt);
            for (const std::vector<BlockSeen>& seen : outcome.seen) {
                EXPECT_EQ(seen, expected);
            }
        }
    }
}

// Several reads at once, each of its own block at its offset: every sink still gets every block
// whole and in order, the short last one too, and a sink that prepares gets each with the offset it
// starts at.
TEST_F(HashPassThreads, ReadsInFlightGiveEverySinkEveryBlockInOrder) {
    for (const std::uint64_t size : boundary_sizes) {
        const std::vector<unsigned char> bytes =
            random_bytes(size, static_cast<std::uint32_t>(size) + 2);
        const ScratchFile file(bytes);
        const std::vector<BlockSeen> expected = blocks_of(bytes);
        std::vector<SinkScript> scripts(3);
        scripts[0].pause = std::chrono::microseconds(300);
        scripts[1] = {std::chrono::microseconds(500), std::nullopt, true};
        for (const std::size_t reads : {std::size_t{2}, reads_in_flight}) {
            for (std::size_t threads = 2; threads <= reads + 2; ++threads) {
                SCOPED_TRACE(testing::Message() << size << " bytes, " << reads << " reads at once, "
                                                << threads << " threads");
                const FeedOutcome outcome = feed_with_plan(
                    file, scripts,
                    ParallelPlan{threads, choose_ring_depth(threads, {true}), reads});
                EXPECT_EQ(outcome.failure, std::nullopt);
                for (const std::vector<BlockSeen>& seen : outcome.seen) {
                    EXPECT_EQ(seen, expected);
                }
            }
        }
    }
}

TEST_F(HashPassThreads, SameDigestsAndNoThreadLeftWhateverTheThreadCount) {
    std::vector<HashAlgorithm> all;
    for (const AlgorithmInfo& info : algorithm_table) {
        all.push_back(info.id);
    }
    // Counted after a first threaded pass: a sanitizer's runtime starts a helper thread of its own
    // with the first thread the program starts, and keeps it.
    {
        const ScratchFile warm_up(random_bytes(block, 1));
        ASSERT_TRUE(hash_file(warm_up.path(), all, threads_exactly(2)));
    }
    const std::size_t threads_before = threads_in_process();
    for (const std::uint64_t size : boundary_sizes) {
        const ScratchFile file(random_bytes(size, static_cast<std::uint32_t>(size) + 1));
        const auto reference = hash_file(file.path(), all, threads_exactly(0));
        ASSERT_TRUE(reference) << reference.error().message;
        for (std::size_t threads = 1; threads <= max_threads; ++threads) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
            const auto result = hash_file(file.path(), all, threads_exactly(threads));
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_EQ(result->size(), reference->size());
            for (std::size_t i = 0; i < result->size(); ++i) {
                EXPECT_EQ((*result)[i].algorithm, (*reference)[i].algorithm);
                EXPECT_EQ((*result)[i].digest, (*reference)[i].digest);
            }
            EXPECT_EQ(threads_left_after_join(threads_before), threads_before);
        }
    }
}

// Whole blocks join BLAKE3's tree as prepared subtrees; the counts of blocks give every shape of
// the hasher's stack at the end, with and without a tail that its own update takes.
TEST_F(HashPassThreads, Blake3JoinsPreparedBlocksAsItsOwnHasherDoes) {
    for (std::uint64_t blocks = 1; blocks <= 9; ++blocks) {
        for (const std::uint64_t tail : {std::uint64_t{0}, std::uint64_t{1000}}) {
            const std::uint64_t size = blocks * block + tail;
            const ScratchFile file(random_bytes(size, static_cast<std::uint32_t>(size)));
            const auto reference =
                hash_file(file.path(), {HashAlgorithm::Blake3}, threads_exactly(0));
            ASSERT_TRUE(reference);
            for (std::size_t threads = 1; threads <= 3; ++threads) {
                const auto result =
                    hash_file(file.path(), {HashAlgorithm::Blake3}, threads_exactly(threads));
                ASSERT_TRUE(result);
                EXPECT_EQ(result->front().digest, reference->front().digest)
                    << size << " bytes, " << threads << " threads";
            }
        }
    }
}

// The digests of the file, every sink fed by the pass on plan and finished as hash_file finishes
// them.
std::vector<Digest> digests_with_plan(const ScratchFile& file,
                                      const std::vector<HashAlgorithm>& algorithms,
                                      const ParallelPlan& plan) {
    SinkList list;
    for (const HashAlgorithm algorithm : algorithms) {
        list.push_back(std::move(*create_hash_sink(algorithm)));
    }
    const PassSinks sinks = pass_sinks(std::move(list));
    const auto handle = platform::open_for_reading(file.path());
    EXPECT_TRUE(handle);
    const Result<void> fed = feed_sinks(*handle, sinks, plan);
    EXPECT_TRUE(fed) << fed.error().message;
    std::vector<Digest> digests;
    for (const auto& sink : sinks.sinks) {
        digests.push_back(*sink->finalize());
    }
    return digests;
}

TEST_F(HashPassThreads, ReadsInFlightGiveTheOneThreadDigests) {
    std::vector<HashAlgorithm> all;
    for (const AlgorithmInfo& info : algorithm_table) {
        all.push_back(info.id);
    }
    for (const std::uint64_t size : {ring + 1, 2 * ring + block / 2 + 3, 3 * ring}) {
        const ScratchFile file(random_bytes(size, static_cast<std::uint32_t>(size) + 3));
        const auto reference = hash_file(file.path(), all, threads_exactly(0));
        ASSERT_TRUE(reference) << reference.error().message;
        for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, max_threads}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
            const std::vector<Digest> digests = digests_with_plan(
                file, all,
                ParallelPlan{threads, choose_ring_depth(threads, {true}), reads_in_flight});
            ASSERT_EQ(digests.size(), reference->size());
            for (std::size_t i = 0; i < digests.size(); ++i) {
                EXPECT_EQ(digests[i], (*reference)[i].digest) << algorithm_table[i].option_name;
            }
        }
    }
}

struct FailureCase {
    const char* name;
    std::vector<SinkScript> scripts;
    // The failure that the one-thread order meets first.
    std::size_t failed_sink;
    std::uint64_t failed_block;
};

constexpr std::chrono::microseconds slow{2000};

// Each case puts the failure to report on a sink that is slow to get there, so that on several
// threads a later failure in the one-thread order is usually met first in time.
std::vector<FailureCase> sink_failure_cases() {
    return {
        {"an earlier block wins over an earlier sink", {{{}, 5}, {slow, 3}, {}}, 1, 3},
        {"on the same block the earlier sink wins", {{slow, 2}, {{}, 2}, {{}, 2}}, 0, 2},
        {"a later sink on an earlier block wins", {{{}, 3}, {}, {slow, 2}}, 2, 2},
        {"the first block", {{{}, 0}, {slow, 0}}, 0, 0},
        {"the last block", {{}, {slow, 9}}, 1, 9},
        {"a sink that prepares its blocks", {{{}, 5}, {slow, 3, true}, {{}, 4}}, 1, 3},
    };
}

TEST_F(HashPassFailures, TheOneThreadOrderDecidesWhichSinkFailureIsReported) {
    const std::vector<unsigned char> bytes = random_bytes(10 * block, 11);
    const ScratchFile file(bytes);
    const std::vector<BlockSeen> blocks = blocks_of(bytes);
    for (const FailureCase& c : sink_failure_cases()) {
        for (std::size_t threads = 0; threads <= c.scripts.size() + 1; ++threads) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            const FeedOutcome outcome = feed(file, c.scripts, threads);
            EXPECT_EQ(outcome.failure, ScriptedSink::message(c.failed_sink, c.failed_block));
            // Every update that the one-thread pass makes up to its failure was made, in order.
            // Past it a sink may have gone on, but the reader, held back by the failed sink,
            // cannot have read further than the ring holds beyond that sink's block.
            for (std::size_t i = 0; i < c.scripts.size(); ++i) {
                const std::vector<BlockSeen>& seen = outcome.seen[i];
                const std::uint64_t made_before = c.failed_block + (i <= c.failed_sink ? 1 : 0);
                ASSERT_GE(seen.size(), made_before) << "sink " << i;
                EXPECT_LE(seen.size(), c.failed_block + ring_depth) << "sink " << i;
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), blocks.begin())) << "sink " << i;
            }
        }
    }
}

// Reads are made to fail by the fault injector (tests/support), preloaded into this program by
// the CTest entry unit.pass_read_faults; without it these tests report themselves skipped.
using SetFaultRules = void (*)(const char*);

SetFaultRules fault_rules_setter() {
    return reinterpret_cast<SetFaultRules>(dlsym(RTLD_DEFAULT, "fault_injection_set_rules"));
}

std::string read_failure_message() {
    return "ReadFile failed: Input/output error";
}

TEST_F(HashPassReadFaults, AReadFailureWinsOverSinkFailuresFromItsBlockOn) {
    const SetFaultRules set_rules = fault_rules_setter();
    if (set_rules == nullptr) {
        GTEST_SKIP() << "the fault injector is not preloaded";
    }
    const ScratchFile file(random_bytes(10 * block, 12));
    struct Case {
        std::uint64_t failed_read;  // block number
        std::optional<std::uint64_t> refused_block;
        bool read_reported;
    };
    const Case cases[] = {
        {0, std::nullopt, true}, {4, std::nullopt, true}, {5, 5, true}, {5, 6, true},
        {5, 4, false},           {2, 1, false},
    };
    for (const Case& c : cases) {
        for (std::size_t threads = 0; threads <= 4; ++threads) {
            SCOPED_TRACE(testing::Message() << "read of block " << c.failed_read << " fails, "
                                            << threads << " threads");
            set_rules(("read:EIO:" + std::to_string(c.failed_read + 1)).c_str());
            // The refusing sink is slow, so that the reader gets to its failure first in time.
            const FeedOutcome outcome = feed(file, {{}, {slow, c.refused_block}, {}}, threads);
            set_rules("");
            const std::string expected = c.read_reported
                                             ? read_failure_message()
                                             : ScriptedSink::message(1, *c.refused_block);
            EXPECT_EQ(outcome.failure, expected);
            // The one-thread order reaches no sink on the block whose read failed.
            for (const std::vector<BlockSeen>& seen : outcome.seen) {
                EXPECT_LE(seen.size(), c.failed_read);
            }
        }
    }
}

// With several reads at once, each of its own block at its offset (pread, which the injector
// counts as a read): the n-th read made is block n - 1's or one up to reads_in_flight before it,
// whichever thread gets to the system first, so the cases keep the failures they compare further
// apart than that, in a ring deep enough for the reads to go that far past a refused block. A
// short read is completed before its block is offered.
TEST_F(HashPassReadFaults, ReadsInFlightReportWhatTheOneThreadOrderMeetsFirst) {
    const SetFaultRules set_rules = fault_rules_setter();
    if (set_rules == nullptr) {
        GTEST_SKIP() << "the fault injector is not preloaded";
    }
    const std::vector<unsigned char> bytes = random_bytes(10 * block + block / 3, 13);
    const ScratchFile file(bytes);
    std::string every_read_short;
    for (int read = 1; read <= 40; ++read) {
        every_read_short += "read:short:" + std::to_string(read) + ";";
    }
    struct Case {
        const char* name;
        std::string rules;
        std::optional<std::uint64_t> refused_block;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"the first read fails", "read:EIO:1", std::nullopt, read_failure_message()},
        {"a later read fails", "read:EIO:5", std::nullopt, read_failure_message()},
        {"a read fails before a sink refuses", "read:EIO:2", 7, read_failure_message()},
        {"a sink refuses before a read fails", "read:EIO:7", 1, ScriptedSink::message(1, 1)},
        {"every read short", every_read_short, std::nullopt, std::nullopt},
        {"a read interrupted", "read:EINTR:3", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        for (std::size_t threads = 2; threads <= reads_in_flight + 1; ++threads) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            set_rules(c.rules.c_str());
            // The refusing sink is slow, so that the reads get ahead of it.
            const FeedOutcome outcome =
                feed_with_plan(file, {{}, {slow, c.refused_block}, {{}, std::nullopt, true}},
                               ParallelPlan{threads, 2 * ring_depth, reads_in_flight});
            set_rules("");
            EXPECT_EQ(outcome.failure, c.failure);
            const std::vector<BlockSeen> blocks = blocks_of(bytes);
            for (const std::vector<BlockSeen>& seen : outcome.seen) {
                if (!c.failure) {
                    EXPECT_EQ(seen, blocks);
                }
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), blocks.begin()));
            }
        }
    }
}

}  // namespace
}  // namespace filedigest::hashing
