// The threaded pass's schedule, simulated with the pass's own functions (hashing/pass_schedule.h)
// and measured costs, for 1 to 64 processors: what the pass would take if nothing but its schedule,
// the processors' count and the memory's bandwidth limited it, beside the design it replaced (one
// thread that only reads, the others that only hash). bench/parallel.py draws its simulated points
// from it.
//
// Standard input, one JSON object:
//   {"blocks": N, "read_seconds_per_block": r, "memory_bytes_per_second": m,
//    "sinks": {"sha256": s, ..., "blake3": s}}
// where s is the seconds one processor takes to hash one block for that digest (by its option
// name), r the seconds one processor takes to read one block, and m the bandwidth the processors
// share. Standard output, the simulated wall seconds per processor count:
//   {"all": {"1": t, ..., "64": t}, "blake3": {...},                 the pass as built
//    "all_reads_in_flight": {...}, "blake3_reads_in_flight": {...},  with several reads at once
//    "all_one_reader": {...}, "blake3_one_reader": {...}}            a thread that only reads
// for --algorithms all and for blake3 alone, each with the thread count and ring depth that the
// pass chooses for that many processors; as built, with the reads at once it chooses on a platform
// that runs reads at offsets side by side (Linux).
//
// The threads share the processors evenly: with more threads at work than processors, each runs
// at processors / threads of a processor's speed. Memory: a read copies its block (reads it from
// the page cache and writes it to the ring: twice its bytes), a task on a block reads it once (but
// the join of a prepared block, which touches only what the preparing left); when
// the work under way asks for more bytes a second than m, every task slows down alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "hashing/pass_parameters.h"
#include "hashing/pass_schedule.h"

namespace {

using namespace filedigest::hashing;

constexpr std::size_t max_processors = 64;
// Reads in flight for the curves that have several whatever the processors: enough to stop reading
// being one processor's work on any count simulated.
constexpr std::size_t several_reads = 8;

// Joining a prepared block onto the tree (two chaining values pushed, a few parents merged) is a
// few compressions against the block's thousands.
constexpr double join_share_of_block = 1.0 / 512;

struct SimulatedSink {
    double seconds_per_block = 0;
    bool prepares = false;
};

struct Costs {
    std::vector<SimulatedSink> sinks;
    double read_seconds = 0;
    double memory_bytes_per_second = 0;
};

enum class Design : std::uint8_t { as_built, reads_in_flight, one_reader };

struct SimulatedThread {
    std::optional<Task> task;
    double seconds_left = 0;      // at a whole processor's speed, memory aside
    double bytes_per_second = 0;  // what the task asks of the memory at that speed
    bool done = false;
    bool reads_only = false;   // the one-reader design's reader
    bool hashes_only = false;  // its hashing threads
};

std::vector<bool> prepares_of(const std::vector<SimulatedSink>& sinks) {
    std::vector<bool> prepares;
    for (const SimulatedSink& sink : sinks) {
        prepares.push_back(sink.prepares);
    }
    return prepares;
}

double seconds_of(const Task& task, const Costs& costs) {
    if (task.kind == TaskKind::read) {
        return costs.read_seconds;
    }
    const SimulatedSink& sink = costs.sinks[task.sink];
    if (sink.prepares && task.kind == TaskKind::feed) {
        return sink.seconds_per_block * join_share_of_block;
    }
    return sink.seconds_per_block;
}

// The join of a prepared block touches its chaining values, not its bytes.
double bytes_of(const Task& task, const Costs& costs) {
    const double block = static_cast<double>(hash_block_size);
    if (task.kind == TaskKind::read) {
        return 2 * block;
    }
    return costs.sinks[task.sink].prepares && task.kind == TaskKind::feed ? 0 : block;
}

class Simulation {
  public:
    Simulation(const Costs& costs, std::uint64_t blocks, std::size_t threads,
               std::size_t ring_depth, std::size_t reads, bool one_reader)
        : costs_(costs),
          blocks_(blocks),
          state_(start_pass(ring_depth, reads, prepares_of(costs.sinks))),
          threads_(threads) {
        if (one_reader) {
            threads_.front().reads_only = true;
            for (auto thread = threads_.begin() + 1; thread != threads_.end(); ++thread) {
                thread->hashes_only = true;
            }
        }
    }

    double run(std::size_t processors) {
        double now = 0;
        for (;;) {
            hand_out_work();
            std::vector<SimulatedThread*> working;
            double asked = 0;
            for (SimulatedThread& thread : threads_) {
                if (thread.task) {
                    working.push_back(&thread);
                    asked += thread.bytes_per_second;
                }
            }
            if (working.empty()) {
                break;
            }
            const double cpu_share = std::min(
                1.0, static_cast<double>(processors) / static_cast<double>(working.size()));
            const double speed =
                cpu_share * std::min(1.0, costs_.memory_bytes_per_second / (asked * cpu_share));
            double step = std::numeric_limits<double>::infinity();
            for (const SimulatedThread* thread : working) {
                step = std::min(step, thread->seconds_left / speed);
            }
            now += step;
            for (SimulatedThread* thread : working) {
                thread->seconds_left -= step * speed;
                if (thread->seconds_left <= step * speed * 1e-9) {
                    finish(*thread);
                }
            }
        }
        for (const SinkProgress& sink : state_.sinks) {
            if (sink.blocks_taken != blocks_) {
                throw std::logic_error("the schedule stopped before the end");
            }
        }
        return now;
    }

  private:
    // The task a thread of this design takes now: the one-reader design's reader only reads, its
    // hashing threads never do.
    std::optional<Task> task_for(const SimulatedThread& thread) const {
        if (thread.hashes_only) {
            PassState without_reads = state_;
            without_reads.reads_running = without_reads.reads_at_once;
            return next_task(without_reads);
        }
        std::optional<Task> task = next_task(state_);
        if (thread.reads_only && task && task->kind != TaskKind::read) {
            return std::nullopt;
        }
        return task;
    }

    // Until nothing changes: every free thread takes the task on offer, or ends once the pass is
    // over for it.
    void hand_out_work() {
        for (bool changed = true; changed;) {
            changed = false;
            for (SimulatedThread& thread : threads_) {
                if (thread.done || thread.task) {
                    continue;
                }
                if (const std::optional<Task> task = task_for(thread)) {
                    task_started(state_, *task);
                    thread.task = task;
                    thread.seconds_left = seconds_of(*task, costs_);
                    thread.bytes_per_second =
                        bytes_of(*task, costs_) / std::max(thread.seconds_left, 1e-12);
                    changed = true;
                } else if (state_.reading_over) {
                    thread.done = true;
                    changed = true;
                }
            }
        }
    }

    void finish(SimulatedThread& thread) {
        const Task task = *thread.task;
        thread.task.reset();
        const bool past_the_end = task.kind == TaskKind::read && task.block >= blocks_;
        task_finished(state_, task, past_the_end ? TaskOutcome::end_of_input : TaskOutcome::done);
    }

    const Costs& costs_;
    std::uint64_t blocks_;
    PassState state_;
    std::vector<SimulatedThread> threads_;
};

double simulate(const Costs& costs, std::uint64_t blocks, std::size_t processors, Design design) {
    const std::vector<bool> prepares = prepares_of(costs.sinks);
    const std::optional<ParallelPlan> plan = choose_parallel_plan(processors, prepares, true);
    if (!plan) {
        double per_block = costs.read_seconds;
        for (const SimulatedSink& sink : costs.sinks) {
            per_block += sink.seconds_per_block;
        }
        return per_block * static_cast<double>(blocks);
    }
    if (design == Design::one_reader) {
        // One reader beside as many hashing threads as processors, up to what the sinks keep busy.
        const std::size_t hashing =
            choose_thread_count(processors, parallel_tasks(plan->ring_depth, 0, prepares));
        return Simulation(costs, blocks, 1 + hashing, plan->ring_depth, 1, true).run(processors);
    }
    const std::size_t reads =
        design == Design::reads_in_flight ? several_reads : plan->reads_at_once;
    const std::size_t threads =
        choose_thread_count(processors, parallel_tasks(plan->ring_depth, reads, prepares));
    return Simulation(costs, blocks, threads, plan->ring_depth, reads, false).run(processors);
}

// Whether the real sink of the algorithm prepares its blocks, as this build makes it.
bool sink_prepares(const AlgorithmInfo& algorithm) {
    auto sink = algorithm.create_sink();
    if (!sink) {
        throw std::runtime_error(sink.error().message);
    }
    return (*sink)->preparing() != nullptr;
}

nlohmann::ordered_json curve(const Costs& costs, std::uint64_t blocks, Design design) {
    nlohmann::ordered_json times = nlohmann::ordered_json::object();
    for (std::size_t processors = 1; processors <= max_processors; ++processors) {
        times[std::to_string(processors)] = simulate(costs, blocks, processors, design);
    }
    return times;
}

}  // namespace

int main() {
    try {
        const nlohmann::json input = nlohmann::json::parse(std::cin);
        const auto blocks = input.at("blocks").get<std::uint64_t>();
        Costs all{{},
                  input.at("read_seconds_per_block").get<double>(),
                  input.at("memory_bytes_per_second").get<double>()};
        Costs blake3 = all;
        for (const AlgorithmInfo& algorithm : algorithm_table) {
            const SimulatedSink sink{
                input.at("sinks").at(std::string(algorithm.option_name)).get<double>(),
                sink_prepares(algorithm)};
            all.sinks.push_back(sink);
            if (algorithm.id == HashAlgorithm::Blake3) {
                blake3.sinks.push_back(sink);
            }
        }
        const nlohmann::ordered_json output = {
            {"all", curve(all, blocks, Design::as_built)},
            {"blake3", curve(blake3, blocks, Design::as_built)},
            {"all_reads_in_flight", curve(all, blocks, Design::reads_in_flight)},
            {"blake3_reads_in_flight", curve(blake3, blocks, Design::reads_in_flight)},
            {"all_one_reader", curve(all, blocks, Design::one_reader)},
            {"blake3_one_reader", curve(blake3, blocks, Design::one_reader)}};
        std::cout << output.dump() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "simulate_schedule: " << error.what() << '\n';
        return 1;
    }
}
