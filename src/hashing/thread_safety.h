// What clang's -Wthread-safety checks at compile time: which mutex guards which data, and which
// functions must (or must not) be called with it held. The annotations are attributes that only
// clang knows; other compilers see nothing. The mutex, its scoped lock and the condition variable
// below are std's, annotated, since std's own carry no annotations in libstdc++.
//
// The macros carry the project's prefix: the plain names (GUARDED_BY, REQUIRES, ...) are what every
// other annotation header defines too, and a second definition would replace ours or be refused.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define FD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FD_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a capability (a mutex) that functions acquire and release.
#define FD_CAPABILITY(name) FD_THREAD_ANNOTATION(capability(name))
// On a class: an object that holds a capability for as long as it lives.
#define FD_SCOPED_CAPABILITY FD_THREAD_ANNOTATION(scoped_lockable)
// On data: read and written only with the mutex held.
#define FD_GUARDED_BY(mutex) FD_THREAD_ANNOTATION(guarded_by(mutex))
// On a function: called only with the mutex held / only without it.
#define FD_REQUIRES(...) FD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define FD_EXCLUDES(...) FD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: returns holding the mutex / having released it.
#define FD_ACQUIRE(...) FD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define FD_RELEASE(...) FD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace filedigest::hashing {

class FD_CAPABILITY("mutex") Mutex {
  public:
    void lock() FD_ACQUIRE() { mutex_.lock(); }
    void unlock() FD_RELEASE() { mutex_.unlock(); }

  private:
    friend class ConditionVariable;
    std::mutex mutex_;
};

// Holds the mutex from construction to destruction.
class FD_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) FD_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() FD_RELEASE() { mutex_.unlock(); }

  private:
    Mutex& mutex_;
};

class ConditionVariable {
  public:
    // Releases mutex while it waits, and holds it again on return. It may return without a
    // notification, so the caller waits in a loop on its own condition.
    void wait(Mutex& mutex) FD_REQUIRES(mutex) {
        std::unique_lock lock(mutex.mutex_, std::adopt_lock);
        condition_.wait(lock);
        // The caller still holds the mutex, as the annotation says.
        lock.release();
    }
    void notify_one() { condition_.notify_one(); }
    void notify_all() { condition_.notify_all(); }

  private:
    std::condition_variable condition_;
};

}  // namespace filedigest::hashing
