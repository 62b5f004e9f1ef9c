// A limit on how long one test case of the threaded pass may run. A lost wake-up leaves the pass
// waiting for ever; this ends the program with the case's name instead of leaving CTest to give up
// on the whole binary after its own limit. The limit is minutes where the work takes seconds: it
// catches a hang, it times nothing, and it leaves room for ThreadSanitizer and emulation on a
// loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace filedigest::testing_support {

inline constexpr std::chrono::seconds hang_limit{240};

// A fixture whose cases each run under the hang limit. The watch is one thread, started before the
// case and joined after it, so a count of the process's threads taken within the case is unchanged.
class WithHangLimit : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string(info->test_suite_name()) + "." + info->name();
        watch_ = std::thread([this] { watch(); });
    }

    void TearDown() override {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_one();
        watch_.join();
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!finished_changed_.wait_for(lock, hang_limit, [this] { return finished_; })) {
            std::fprintf(stderr, "%s: still running after %lld s, taken for a hang\n",
                         name_.c_str(), static_cast<long long>(hang_limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    std::string name_;
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
    std::thread watch_;
};

}  // namespace filedigest::testing_support
