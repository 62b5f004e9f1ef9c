// The threaded pass's schedule in every interleaving of small passes. An abstract pass (threads
// that take reads, preparations and feeds as tasks, sinks that may prepare blocks, one or two reads
// in flight) is driven by the pass's own schedule functions; from every state each thread that can
// move is moved in turn, and each read and each update may also fail, so every order of events and
// every set of up to two failures is reached. A thread the schedule sends to wait stays asleep
// until a step wakes it, as on the ring's condition variable. Beside the schedule's state the test
// keeps its own record of what each slot holds and what each sink has taken in, and checks after
// every step: each sink's updates in block order, none after it failed, reads front to back, each
// block read once, into a slot no sink needs any more, no task on a block that is not in its slot,
// and no work on offer (nor the end of the pass) while every idle thread sleeps. At every end it
// checks that nothing is stuck, that every event the one-thread order makes before the reported
// failure (or every event, without one) was made, and that the failure reported is one that
// happened.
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
    std::size_t threads;
    std::size_t depth;
    std::size_t reads_at_once;
    std::vector<bool> sink_prepares;
    std::uint64_t blocks;
};

std::string describe(const Configuration& c) {
    std::ostringstream text;
    text << c.threads << " threads, ring of " << c.depth << ", " << c.reads_at_once
         << " reads at once, sinks ";
    for (const bool prepares : c.sink_prepares) {
        text << (prepares ? 'P' : 'F');
    }
    text << ", " << c.blocks << " blocks";
    return text.str();
}

// starting: before its first step; woken: a step has woken it, and it has not yet taken its step
// after the wait.
enum class Phase : std::uint8_t { starting, running, asleep, woken, done };

struct Thread {
    Phase phase = Phase::starting;
    Task task;  // while running
};

// A state of the abstract pass: the schedule's own, the threads', and the test's record.
struct Pass {
    PassState schedule;
    std::vector<Thread> threads;
    // The test's record. Per slot, the block whose bytes it holds (none while a read fills it);
    // per slot and sink, the block prepared in the sink's room for it.
    std::vector<std::optional<std::uint64_t>> slot_holds;
    std::vector<std::optional<std::uint64_t>> prepared;
    std::vector<std::uint64_t> updates_made;  // per sink, in block order
    std::uint64_t reads_begun = 0;
    std::vector<std::uint64_t> blocks_filled;  // in the order their reads ended
    bool end_of_input_seen = false;
    std::vector<PassPosition> failed;  // events that failed
    int failures_left = failures_per_pass;
};

std::string describe(const Task& task) {
    if (task.kind == TaskKind::read) {
        return "read block " + std::to_string(task.block);
    }
    return std::string(task.kind == TaskKind::prepare ? "prepare" : "feed") + " block " +
           std::to_string(task.block) + " to sink " + std::to_string(task.sink);
}

std::uint64_t code_of(const Task& task) {
    return (task.block * 8 + task.sink) * 3 + static_cast<std::uint64_t>(task.kind);
}

// The state as numbers, with the threads (which are alike) in a fixed order.
std::vector<std::uint64_t> key_of(const Pass& pass) {
    std::vector<std::uint64_t> key;
    const PassState& s = pass.schedule;
    key.push_back(s.blocks_read);
    key.push_back(s.reads_started);
    key.push_back(s.reads_running);
    key.push_back(s.reading_over);
    key.push_back(s.failure ? s.failure->block * 8 + s.failure->step + 1 : 0);
    key.push_back(s.threads_waiting);
    key.push_back(s.threads_woken);
    for (const SinkProgress& sink : s.sinks) {
        key.push_back(sink.blocks_taken * 2 + sink.busy);
    }
    for (const Preparation preparation : s.preparations) {
        key.push_back(static_cast<std::uint64_t>(preparation));
    }
    for (const SlotRead read : s.reads) {
        key.push_back(static_cast<std::uint64_t>(read));
    }
    std::vector<std::uint64_t> threads;
    for (const Thread& thread : pass.threads) {
        threads.push_back(static_cast<std::uint64_t>(thread.phase) +
                          (thread.phase == Phase::running ? 8 * (code_of(thread.task) + 1) : 0));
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
    key.push_back(pass.reads_begun);
    std::vector<std::uint64_t> filled = pass.blocks_filled;
    std::sort(filled.begin(), filled.end());
    key.insert(key.end(), filled.begin(), filled.end());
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

std::size_t count_in(const Pass& pass, Phase phase) {
    return static_cast<std::size_t>(
        std::count_if(pass.threads.begin(), pass.threads.end(),
                      [&](const Thread& thread) { return thread.phase == phase; }));
}

class Explorer {
  public:
    explicit Explorer(const Configuration& c) : c_(c) {}

    // Explores every state reachable from the start; the first violation found, if any.
    std::optional<std::string> explore() {
        Pass start;
        start.schedule = start_pass(c_.depth, c_.reads_at_once, c_.sink_prepares);
        start.threads.resize(c_.threads);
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
        for (std::size_t thread = 0; thread < pass.threads.size() && !violation_; ++thread) {
            moved |= move_thread(pass, thread);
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

    // A waiting thread moves only once a step has woken it.
    bool move_thread(const Pass& pass, std::size_t thread) {
        switch (pass.threads[thread].phase) {
            case Phase::starting: {
                Pass next = pass;
                follow(next, thread, first_step(next.schedule));
                return true;
            }
            case Phase::woken: {
                Pass next = pass;
                const std::optional<Step> step = woken_step(next.schedule);
                if (!step) {
                    fail("a woken thread finds no wake-up given to it");
                    return true;
                }
                follow(next, thread, *step);
                return true;
            }
            case Phase::running:
                finish_task(pass, thread, pass.threads[thread].task);
                return true;
            case Phase::asleep:
            case Phase::done:
                return false;
        }
        return false;
    }

    // The thread does what the step says: the ring notifies `wake` waiting threads (others: the
    // thread itself waits only after it has notified), then runs the task, leaves, or waits.
    void follow(Pass& next, std::size_t thread, const Step& step) {
        // The task it ran, if any, is over.
        next.threads[thread] = {};
        std::size_t to_wake = step.wake;
        for (Thread& other : next.threads) {
            if (to_wake > 0 && other.phase == Phase::asleep) {
                other.phase = Phase::woken;
                --to_wake;
            }
        }
        if (to_wake > 0) {
            fail("a step wakes " + std::to_string(step.wake) + " threads, more than are waiting");
            return;
        }
        Thread& me = next.threads[thread];
        if (step.task) {
            check_task(next, *step.task);
            start_task(next, *step.task);
            me = {Phase::running, *step.task};
        } else if (step.leave) {
            me.phase = Phase::done;
        } else {
            me.phase = Phase::asleep;
        }
        check_no_work_left_asleep(next);
        visit(next);
    }

    // After every step: work on offer (or the end of the pass, which the waiting threads must
    // hear of) with every idle thread asleep is a wake-up lost, or parallelism lost.
    void check_no_work_left_asleep(const Pass& pass) {
        const std::size_t asleep = count_in(pass, Phase::asleep);
        const std::size_t awake_idle =
            count_in(pass, Phase::starting) + count_in(pass, Phase::woken);
        if (asleep != pass.schedule.threads_waiting ||
            count_in(pass, Phase::woken) != pass.schedule.threads_woken) {
            fail("the schedule counts " + std::to_string(pass.schedule.threads_waiting) +
                 " threads waiting and " + std::to_string(pass.schedule.threads_woken) +
                 " woken, but " + std::to_string(asleep) + " are asleep and " +
                 std::to_string(count_in(pass, Phase::woken)) + " woken");
        }
        if (asleep == 0 || awake_idle > 0) {
            return;
        }
        if (pass_over(pass.schedule)) {
            fail("the pass is over, but " + std::to_string(asleep) +
                 " threads are left asleep: a wake-up is missing");
        } else if (const std::size_t offered = tasks_on_offer(pass.schedule); offered > 0) {
            fail(std::to_string(offered) +
                 " tasks on offer (the first: " + describe(*next_task(pass.schedule)) + ") while " +
                 std::to_string(asleep) + " idle threads sleep: a wake-up is missing");
        }
    }

    void start_task(Pass& next, const Task& task) {
        if (task.kind == TaskKind::read) {
            next.slot_holds[slot(task.block)].reset();
            ++next.reads_begun;
        }
    }

    void check_task(const Pass& pass, const Task& task) {
        if (task.kind == TaskKind::read) {
            check_read(pass, task.block);
            return;
        }
        for (const PassPosition& failed : pass.failed) {
            if (failed.step == update_position(0, task.sink).step) {
                fail(describe(task) + " offered after that sink failed");
            }
        }
        if (pass.slot_holds[slot(task.block)] != task.block) {
            fail(describe(task) + " offered while its slot does not hold it");
        }
        for (const Thread& other : pass.threads) {
            if (other.phase == Phase::running && other.task.kind == task.kind &&
                other.task.sink == task.sink &&
                (task.kind == TaskKind::feed || slot(other.task.block) == slot(task.block))) {
                fail(describe(task) + " offered while another thread is at " +
                     describe(other.task));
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

    // Reads go front to back, each block once, into a slot that no sink needs any more, and no
    // more at once than the configuration allows.
    void check_read(const Pass& pass, std::uint64_t block) {
        if (block < pass.reads_begun) {
            fail("read block " + std::to_string(block) + " offered a second time");
        } else if (block != pass.reads_begun) {
            fail("read block " + std::to_string(block) + " offered before block " +
                 std::to_string(pass.reads_begun) + ": out of order");
        }
        std::size_t reading = 0;
        for (const Thread& other : pass.threads) {
            if (other.phase != Phase::running) {
                continue;
            }
            reading += other.task.kind == TaskKind::read ? 1 : 0;
            if (slot(other.task.block) == slot(block)) {
                fail("read block " + std::to_string(block) +
                     " offered into a slot in use: a thread is at " + describe(other.task));
            }
        }
        if (reading >= c_.reads_at_once) {
            fail("read block " + std::to_string(block) + " offered with " +
                 std::to_string(reading) + " reads already in flight");
        }
        const std::optional<std::uint64_t> held = pass.slot_holds[slot(block)];
        for (std::size_t sink = 0; held && sink < pass.updates_made.size(); ++sink) {
            if (pass.updates_made[sink] <= *held) {
                fail("read block " + std::to_string(block) + " offered into the slot of block " +
                     std::to_string(*held) + " before sink " + std::to_string(sink) +
                     " has taken it in");
            }
        }
    }

    void finish_task(const Pass& pass, std::size_t thread, const Task& task) {
        if (task.kind == TaskKind::read) {
            finish_read(pass, thread, task.block);
            return;
        }
        if (task.kind == TaskKind::prepare) {
            Pass next = pass;
            next.prepared[room(task.block, task.sink)] = task.block;
            follow(next, thread, step_after(next.schedule, task, TaskOutcome::done));
            return;
        }
        Pass next = pass;
        ++next.updates_made[task.sink];
        follow(next, thread, step_after(next.schedule, task, TaskOutcome::done));
        if (pass.failures_left > 0) {
            Pass failed = pass;
            --failed.failures_left;
            failed.failed.push_back(update_position(task.block, task.sink));
            follow(failed, thread, step_after(failed.schedule, task, TaskOutcome::failed));
        }
    }

    // A read of a block of the input fills it; one past the input's end reads 0 bytes. Either may
    // fail instead.
    void finish_read(const Pass& pass, std::size_t thread, std::uint64_t block) {
        const Task task{TaskKind::read, 0, block};
        Pass next = pass;
        if (block < c_.blocks) {
            next.slot_holds[slot(block)] = block;
            next.blocks_filled.push_back(block);
            follow(next, thread, step_after(next.schedule, task, TaskOutcome::done));
        } else {
            next.end_of_input_seen = true;
            follow(next, thread, step_after(next.schedule, task, TaskOutcome::end_of_input));
        }
        if (pass.failures_left > 0) {
            Pass failed = pass;
            --failed.failures_left;
            failed.failed.push_back(read_position(block));
            follow(failed, thread, step_after(failed.schedule, task, TaskOutcome::failed));
        }
    }

    bool filled(const Pass& pass, std::uint64_t block) const {
        return std::find(pass.blocks_filled.begin(), pass.blocks_filled.end(), block) !=
               pass.blocks_filled.end();
    }

    // Whether the one-thread pass would make the event at position: it reads up to the first read
    // of 0 bytes, block c_.blocks, and no further.
    bool in_one_thread_order(PassPosition position) const {
        return position.block < c_.blocks || position == read_position(c_.blocks);
    }

    // Nothing can move: every thread must have ended, with the one-thread order's outcome.
    void check_end(const Pass& pass) {
        const bool all_ended =
            std::all_of(pass.threads.begin(), pass.threads.end(),
                        [](const Thread& thread) { return thread.phase == Phase::done; });
        if (!all_ended) {
            fail("stuck: nothing can move, but not every thread has ended (" +
                 std::to_string(count_in(pass, Phase::asleep)) + " asleep, blocks read " +
                 std::to_string(pass.schedule.blocks_read) + ")");
            return;
        }
        const std::optional<PassPosition> reported = pass.schedule.failure;
        if (!reported) {
            if (std::any_of(pass.failed.begin(), pass.failed.end(),
                            [&](PassPosition failed) { return in_one_thread_order(failed); })) {
                fail("a failure happened but none is reported");
            }
            if (!pass.end_of_input_seen) {
                fail("ended without reading the whole input");
            }
            for (std::uint64_t block = 0; block < c_.blocks; ++block) {
                if (!filled(pass, block)) {
                    fail("ended without reading block " + std::to_string(block));
                }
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
        if (!in_one_thread_order(*reported)) {
            fail("reports a failure at" + where + ", past the end of the input");
        }
        for (std::uint64_t block = 0; block < reported->block && block < c_.blocks; ++block) {
            if (!filled(pass, block)) {
                fail("reports a failure at" + where + " without reading block " +
                     std::to_string(block) + " ahead of it");
            }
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
            for (std::size_t reads = 1; reads <= 2; ++reads) {
                for (const std::vector<bool>& sinks : sink_sets) {
                    for (std::uint64_t blocks = 0; blocks <= 6; ++blocks) {
                        configurations.push_back({threads, depth, reads, sinks, blocks});
                    }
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
