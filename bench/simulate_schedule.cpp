// The threaded pass's schedule, simulated with the pass's own functions (hashing/pass_schedule.h)
// and measured costs, for 1 to 16 processors: what the pass would take if nothing but its
// schedule and the processors' count limited it. bench/parallel.py draws its simulated points
// from it.
//
// Standard input, one JSON object:
//   {"blocks": N, "read_seconds_per_block": r, "sinks": {"sha256": s, ..., "blake3": s}}
// where s is the seconds one processor takes to hash one block for that digest (by its option
// name), and r the seconds to read one block. Standard output:
//   {"all": {"1": t, ..., "16": t}, "blake3": {"1": t, ..., "16": t}}
// the simulated wall seconds of --algorithms all and of blake3 alone, with the thread count and
// ring depth that the pass chooses for that many processors.
//
// The threads share the processors evenly: with more threads at work than processors, each runs
// at processors / threads of a processor's speed. The reader counts as one of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "hashing/hash_pass_internal.h"
#include "hashing/pass_schedule.h"

namespace {

using namespace filedigest::hashing;

constexpr std::size_t max_processors = 16;

// Joining a prepared block onto the tree (two chaining values pushed, a few parents merged) is a
// few compressions against the block's thousands.
constexpr double join_share_of_block = 1.0 / 512;

struct SimulatedSink {
    double seconds_per_block = 0;
    bool prepares = false;
};

struct Work {
    std::optional<Task> task;  // none: the reader's read of the next block
    double seconds_left = 0;
};

struct SimulatedThread {
    std::optional<Work> work;
    bool done = false;
};

double cost_of(const Task& task, const std::vector<SimulatedSink>& sinks) {
    const SimulatedSink& sink = sinks[task.sink];
    if (!sink.prepares) {
        return sink.seconds_per_block;
    }
    return task.kind == TaskKind::prepare ? sink.seconds_per_block
                                          : sink.seconds_per_block * join_share_of_block;
}

std::vector<bool> prepares_of(const std::vector<SimulatedSink>& sinks) {
    std::vector<bool> prepares;
    for (const SimulatedSink& sink : sinks) {
        prepares.push_back(sink.prepares);
    }
    return prepares;
}

class Simulation {
  public:
    Simulation(const std::vector<SimulatedSink>& sinks, std::uint64_t blocks, double read_seconds,
               const ParallelPlan& plan)
        : sinks_(sinks),
          blocks_(blocks),
          read_seconds_(read_seconds),
          state_(start_pass(plan.ring_depth, prepares_of(sinks))),
          threads_(1 + plan.hashing_threads) {}

    double run(std::size_t processors) {
        double now = 0;
        for (;;) {
            hand_out_work();
            std::vector<SimulatedThread*> working;
            for (SimulatedThread& thread : threads_) {
                if (thread.work) {
                    working.push_back(&thread);
                }
            }
            if (working.empty()) {
                break;
            }
            const double speed = std::min(
                1.0, static_cast<double>(processors) / static_cast<double>(working.size()));
            double step = std::numeric_limits<double>::infinity();
            for (const SimulatedThread* thread : working) {
                step = std::min(step, thread->work->seconds_left / speed);
            }
            now += step;
            for (SimulatedThread* thread : working) {
                thread->work->seconds_left -= step * speed;
                if (thread->work->seconds_left <= step * speed * 1e-9) {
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
    // Until nothing changes: the reader reads when its slot is free, and every free hashing thread
    // takes the task on offer, or ends once the reading is over and nothing is.
    void hand_out_work() {
        for (bool changed = true; changed;) {
            changed = false;
            SimulatedThread& reader = threads_.front();
            if (!reader.done && !reader.work && may_read_next_block(state_)) {
                if (state_.blocks_read == blocks_) {
                    reading_ended(state_);
                    reader.done = true;
                } else {
                    reader.work = Work{std::nullopt, read_seconds_};
                }
                changed = true;
            }
            for (auto hasher = threads_.begin() + 1; hasher != threads_.end(); ++hasher) {
                if (hasher->done || hasher->work) {
                    continue;
                }
                if (const std::optional<Task> task = next_task(state_)) {
                    task_started(state_, *task);
                    hasher->work = Work{task, cost_of(*task, sinks_)};
                    changed = true;
                } else if (state_.reading_over) {
                    hasher->done = true;
                    changed = true;
                }
            }
        }
    }

    void finish(SimulatedThread& thread) {
        if (thread.work->task) {
            task_finished(state_, *thread.work->task, true);
        } else {
            block_read(state_);
        }
        thread.work.reset();
    }

    const std::vector<SimulatedSink>& sinks_;
    std::uint64_t blocks_;
    double read_seconds_;
    PassState state_;
    std::vector<SimulatedThread> threads_;  // the reader first
};

double simulate(const std::vector<SimulatedSink>& sinks, std::uint64_t blocks, double read_seconds,
                std::size_t processors) {
    const std::optional<ParallelPlan> plan = choose_parallel_plan(processors, prepares_of(sinks));
    if (!plan) {
        double per_block = read_seconds;
        for (const SimulatedSink& sink : sinks) {
            per_block += sink.seconds_per_block;
        }
        return per_block * static_cast<double>(blocks);
    }
    return Simulation(sinks, blocks, read_seconds, *plan).run(processors);
}

// Whether the real sink of the algorithm prepares its blocks, as this build makes it.
bool sink_prepares(const AlgorithmInfo& algorithm) {
    auto sink = algorithm.create_sink();
    if (!sink) {
        throw std::runtime_error(sink.error().message);
    }
    return dynamic_cast<const PreparingSink*>(sink->get()) != nullptr;
}

nlohmann::ordered_json curve(const std::vector<SimulatedSink>& sinks, std::uint64_t blocks,
                             double read_seconds) {
    nlohmann::ordered_json times = nlohmann::ordered_json::object();
    for (std::size_t processors = 1; processors <= max_processors; ++processors) {
        times[std::to_string(processors)] = simulate(sinks, blocks, read_seconds, processors);
    }
    return times;
}

}  // namespace

int main() {
    try {
        const nlohmann::json input = nlohmann::json::parse(std::cin);
        const auto blocks = input.at("blocks").get<std::uint64_t>();
        const auto read_seconds = input.at("read_seconds_per_block").get<double>();
        std::vector<SimulatedSink> all;
        std::vector<SimulatedSink> blake3;
        for (const AlgorithmInfo& algorithm : algorithm_table) {
            const SimulatedSink sink{
                input.at("sinks").at(std::string(algorithm.option_name)).get<double>(),
                sink_prepares(algorithm)};
            all.push_back(sink);
            if (algorithm.id == HashAlgorithm::Blake3) {
                blake3.push_back(sink);
            }
        }
        const nlohmann::ordered_json output = {{"all", curve(all, blocks, read_seconds)},
                                               {"blake3", curve(blake3, blocks, read_seconds)}};
        std::cout << output.dump() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "simulate_schedule: " << error.what() << '\n';
        return 1;
    }
}
