// The threaded pass's schedule in every interleaving of small passes. An abstract pass (a reader,
// hashing threads, sinks that may prepare blocks) is driven by the pass's own schedule functions;
// from every state each thread that can move is moved in turn, and each read and each update may
// also fail, so every order of events and every set of up to two failures is reached. Beside the
// schedule's state the test keeps its own record of what each slot holds and what each sink has
// taken in, and checks after every step: each sink's updates in block order, none after it failed,
// a slot refilled only once every sink has taken in its block, and no task on a block that is not
// in its slot. At every end it checks that nothing is stuck, that every event the one-thread order
// makes before the reported failure (or every event, without one) was made, and that the failure
// reported is one that happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "hashing/pass_parameters.h"
#include "hashing/pass_schedule.h"

namespace filedigest::hashing {
namespace {

constexpr int failures_per_pass = 2;

struct Configuration {
    std::size_t hashing_threads;
    std::size_t depth;
    std::vector<bool> sink_prepares;
    std::uint64_t blocks;
};

std::string describe(const Configuration& c) {
    std::ostringstream text;
    text << c.hashing_threads << " hashing threads, ring of " << c.depth << ", sinks ";
    for (const bool prepares : c.sink_prepares) {
        text << (prepares ? 'P' : 'F');
    }
    text << ", " << c.blocks << " blocks";
    return text.str();
}

enum class Reader : std::uint8_t { waiting, reading, done };

struct HashingThread {
    std::optional<Task> task;
    bool done = false;
};

// A state of the abstract pass: the schedule's own, the threads', and the test's record.
struct Pass {
    PassState schedule;
    Reader reader = Reader::waiting;
    std::vector<HashingThread> threads;
    // The test's record. Per slot, the block whose bytes it holds (none while the reader fills
    // it); per slot and sink, the block prepared in the sink's room for it.
    std::vector<std::optional<std::uint64_t>> slot_holds;
    std::vector<std::optional<std::uint64_t>> prepared;
    std::vector<std::uint64_t> updates_made;  // per sink, in block order
    std::uint64_t reads_made = 0;             // blocks read whole
    bool end_of_input_seen = false;
    std::vector<PassPosition> failed;  // events that failed
    int failures_left = failures_per_pass;
};

std::string describe(const Task& task) {
    return std::string(task.kind == TaskKind::prepare ? "prepare" : "feed") + " block " +
           std::to_string(task.block) + " to sink " + std::to_string(task.sink);
}

// The state as numbers, with the hashing threads (which are alike) in a fixed order.
std::vector<std::uint64_t> key_of(const Pass& pass) {
    std::vector<std::uint64_t> key;
    const PassState& s = pass.schedule;
    key.push_back(s.blocks_read);
    key.push_back(s.reading_over);
    key.push_back(s.failure ? s.failure->block * 8 + s.failure->step + 1 : 0);
    for (const SinkProgress& sink : s.sinks) {
        key.push_back(sink.blocks_taken * 2 + sink.busy);
    }
    for (const Preparation preparation : s.preparations) {
        key.push_back(static_cast<std::uint64_t>(preparation));
    }
    key.push_back(static_cast<std::uint64_t>(pass.reader));
    std::vector<std::uint64_t> threads;
    for (const HashingThread& thread : pass.threads) {
        threads.push_back(thread.done    ? 1
                          : !thread.task ? 0
                                         : 2 + (thread.task->block * 8 + thread.task->sink) * 2 +
                                               (thread.task->kind == TaskKind::prepare));
    }
    std::sort(threads.begin(), threads.end());
    key.insert(key.end(), threads.begin(), threads.end());
    for (const auto& held : pass.slot_holds) {
        key.push_back(held ? *held + 1 : 0);
    }
    for (const auto& held : pass.prepared) {
        key.push_back(held ? *held + 1 : 0);
    }
    key.insert(key.end(), pass.updates_made.begin(), pass.updates_made.end());
    key.push_back(pass.reads_made);
    key.push_back(pass.end_of_input_seen);
    std::vector<std::uint64_t> failed;
    for (const PassPosition& position : pass.failed) {
        failed.push_back(position.block * 8 + position.step);
    }
    std::sort(failed.begin(), failed.end());
    key.insert(key.end(), failed.begin(), failed.end());
    return key;
}

struct KeyHash {
    std::size_t operator()(const std::vector<std::uint64_t>& key) const {
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const std::uint64_t word : key) {
            hash = (hash ^ word) * 0x100000001b3u;
        }
        return static_cast<std::size_t>(hash);
    }
};

class Explorer {
  public:
    explicit Explorer(const Configuration& c) : c_(c) {}

    // Explores every state reachable from the start; the first violation found, if any.
    std::optional<std::string> explore() {
        Pass start;
        start.schedule = start_pass(c_.depth, c_.sink_prepares);
        start.threads.resize(c_.hashing_threads);
        start.slot_holds.resize(c_.depth);
        start.prepared.resize(c_.depth * c_.sink_prepares.size());
        start.updates_made.resize(c_.sink_prepares.size());
        visit(start);
        return violation_;
    }

    std::size_t states() const { return seen_.size(); }

  private:
    void visit(const Pass& pass) {
        if (violation_ || !seen_.insert(key_of(pass)).second) {
            return;
        }
        bool moved = false;
        moved |= move_reader(pass);
        for (std::size_t thread = 0; thread < pass.threads.size() && !violation_; ++thread) {
            moved |= move_hashing_thread(pass, thread);
        }
        if (!moved && !violation_) {
            check_end(pass);
        }
    }

    void fail(const std::string& what) {
        if (!violation_) {
            violation_ = what;
        }
    }

    std::size_t slot(std::uint64_t block) const {
        return static_cast<std::size_t>(block % c_.depth);
    }

    std::size_t room(std::uint64_t block, std::size_t sink) const {
        return slot(block) * c_.sink_prepares.size() + sink;
    }

    bool move_reader(const Pass& pass) {
        if (pass.reader == Reader::waiting) {
            if (reader_should_stop(pass.schedule)) {
                Pass next = pass;
                reading_ended(next.schedule);
                next.reader = Reader::done;
                visit(next);
                return true;
            }
            if (!may_read_next_block(pass.schedule)) {
                return false;
            }
            const std::uint64_t block = pass.schedule.blocks_read;
            check_slot_free_for(pass, block);
            Pass next = pass;
            next.slot_holds[slot(block)].reset();
            next.reader = Reader::reading;
            visit(next);
            return true;
        }
        if (pass.reader == Reader::reading) {
            const std::uint64_t block = pass.schedule.blocks_read;
            Pass next = pass;
            next.reader = Reader::waiting;
            if (block == c_.blocks) {
                next.end_of_input_seen = true;
                reading_ended(next.schedule);
                next.reader = Reader::done;
            } else {
                next.slot_holds[slot(block)] = block;
                next.reads_made = block + 1;
                block_read(next.schedule);
            }
            visit(next);
            if (pass.failures_left > 0) {
                Pass failed = pass;
                --failed.failures_left;
                failed.failed.push_back(read_position(block));
                record_failure(failed.schedule, read_position(block));
                reading_ended(failed.schedule);
                failed.reader = Reader::done;
                visit(failed);
            }
            return true;
        }
        return false;
    }

    void check_slot_free_for(const Pass& pass, std::uint64_t block) {
        const std::optional<std::uint64_t> held = pass.slot_holds[slot(block)];
        for (std::size_t sink = 0; held && sink < pass.updates_made.size(); ++sink) {
            if (pass.updates_made[sink] <= *held) {
                fail("the reader reuses the slot of block " + std::to_string(*held) +
                     " for block " + std::to_string(block) + " before sink " +
                     std::to_string(sink) + " has taken it in");
            }
        }
        for (const HashingThread& thread : pass.threads) {
            if (thread.task && slot(thread.task->block) == slot(block)) {
                fail("the reader reuses a slot while a thread is at " + describe(*thread.task));
            }
        }
    }

    bool move_hashing_thread(const Pass& pass, std::size_t thread) {
        const HashingThread& me = pass.threads[thread];
        if (me.done) {
            return false;
        }
        if (me.task) {
            finish_task(pass, thread, *me.task);
            return true;
        }
        if (const std::optional<Task> task = next_task(pass.schedule)) {
            check_task(pass, *task);
            Pass next = pass;
            task_started(next.schedule, *task);
            next.threads[thread].task = task;
            visit(next);
            return true;
        }
        if (pass.schedule.reading_over) {
            Pass next = pass;
            next.threads[thread].done = true;
            visit(next);
            return true;
        }
        return false;
    }

    void check_task(const Pass& pass, const Task& task) {
        for (const PassPosition& failed : pass.failed) {
            if (failed.step == update_position(0, task.sink).step) {
                fail(describe(task) + " offered after that sink failed");
            }
        }
        if (pass.slot_holds[slot(task.block)] != task.block) {
            fail(describe(task) + " offered while its slot does not hold it");
        }
        for (const HashingThread& other : pass.threads) {
            if (other.task && other.task->sink == task.sink && other.task->kind == task.kind &&
                (task.kind == TaskKind::feed || slot(other.task->block) == slot(task.block))) {
                fail(describe(task) + " offered while another thread is at " +
                     describe(*other.task));
            }
        }
        if (task.kind == TaskKind::feed) {
            if (task.block != pass.updates_made[task.sink]) {
                fail(describe(task) + " offered after " +
                     std::to_string(pass.updates_made[task.sink]) + " updates: out of order");
            }
            if (c_.sink_prepares[task.sink] &&
                pass.prepared[room(task.block, task.sink)] != task.block) {
                fail(describe(task) + " offered before it is prepared");
            }
        }
    }

    void finish_task(const Pass& pass, std::size_t thread, const Task& task) {
        Pass next = pass;
        next.threads[thread].task.reset();
        if (task.kind == TaskKind::prepare) {
            next.prepared[room(task.block, task.sink)] = task.block;
            task_finished(next.schedule, task, true);
            visit(next);
            return;
        }
        Pass failed = next;
        ++next.updates_made[task.sink];
        task_finished(next.schedule, task, true);
        visit(next);
        if (failed.failures_left > 0) {
            --failed.failures_left;
            failed.failed.push_back(update_position(task.block, task.sink));
            record_failure(failed.schedule, update_position(task.block, task.sink));
            task_finished(failed.schedule, task, false);
            visit(failed);
        }
    }

    // Nothing can move: every thread must have ended, with the one-thread order's outcome.
    void check_end(const Pass& pass) {
        const bool all_ended = pass.reader == Reader::done &&
                               std::all_of(pass.threads.begin(), pass.threads.end(),
                                           [](const HashingThread& thread) { return thread.done; });
        if (!all_ended) {
            fail("stuck: nothing can move, but not every thread has ended (blocks read " +
                 std::to_string(pass.schedule.blocks_read) + ")");
            return;
        }
        const std::optional<PassPosition> reported = pass.schedule.failure;
        if (!reported) {
            if (!pass.failed.empty()) {
                fail("a failure happened but none is reported");
            }
            if (!pass.end_of_input_seen || pass.reads_made != c_.blocks) {
                fail("ended without reading the whole input");
            }
            for (std::size_t sink = 0; sink < pass.updates_made.size(); ++sink) {
                if (pass.updates_made[sink] != c_.blocks) {
                    fail("ended with sink " + std::to_string(sink) + " at " +
                         std::to_string(pass.updates_made[sink]) + " blocks");
                }
            }
            return;
        }
        if (std::find(pass.failed.begin(), pass.failed.end(), *reported) == pass.failed.end()) {
            fail("reports a failure that did not happen");
        }
        // Every event before the reported one in the one-thread order was made, and succeeded.
        const std::string where = " (block " + std::to_string(reported->block) + ", step " +
                                  std::to_string(reported->step) + ")";
        if (pass.reads_made < reported->block) {
            fail("reports a failure at" + where + " before reading every block ahead of it");
        }
        for (std::size_t sink = 0; sink < pass.updates_made.size(); ++sink) {
            const std::uint64_t before =
                reported->block + (update_position(reported->block, sink) < *reported ? 1 : 0);
            if (pass.updates_made[sink] < before) {
                fail("reports the failure at" + where + " though sink " + std::to_string(sink) +
                     " has made only " + std::to_string(pass.updates_made[sink]) +
                     " updates: the one-thread order may fail earlier");
            }
        }
    }

    const Configuration& c_;
    std::unordered_set<std::vector<std::uint64_t>, KeyHash> seen_;
    std::optional<std::string> violation_;
};

std::vector<Configuration> small_passes() {
    const std::vector<std::vector<bool>> sink_sets = {{false},
                                                      {true},
                                                      {false, false},
                                                      {false, true},
                                                      {true, false},
                                                      {false, false, false},
                                                      {false, true, false}};
    std::vector<Configuration> configurations;
    for (std::size_t threads = 1; threads <= 3; ++threads) {
        for (std::size_t depth = 1; depth <= ring_depth; ++depth) {
            for (const std::vector<bool>& sinks : sink_sets) {
                for (std::uint64_t blocks = 0; blocks <= 6; ++blocks) {
                    configurations.push_back({threads, depth, sinks, blocks});
                }
            }
        }
    }
    return configurations;
}

TEST(PassSchedule, EveryInterleavingOfSmallPassesKeepsOrderSlotsAndTheFirstFailure) {
    std::size_t states = 0;
    const std::vector<Configuration> configurations = small_passes();
    for (const Configuration& c : configurations) {
        Explorer explorer(c);
        const std::optional<std::string> violation = explorer.explore();
        states += explorer.states();
        ASSERT_EQ(violation, std::nullopt) << describe(c);
    }
    std::cout << "explored " << states << " states of " << configurations.size()
              << " small passes\n";
}

}  // namespace
}  // namespace filedigest::hashing
