// Threads started for one piece of work and joined when it ends, on every path.
#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace filedigest::hashing {

// Every thread started here is joined when the group goes out of scope.
class ThreadGroup {
  public:
    explicit ThreadGroup(std::size_t capacity) { threads_.reserve(capacity); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // False when the system has no thread to give (EAGAIN under a limit on threads, or no memory
    // for its stack or its state): the work then makes do with those it has, so that a busy
    // machine slows it down instead of failing it.
    template <typename Work>
    bool start(Work work) {
        try {
            threads_.emplace_back(std::move(work));
            return true;
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

  private:
    std::vector<std::thread> threads_;
};

}  // namespace filedigest::hashing
