#pragma once
// A mutex the thread-safety analysis knows (see thread_annotations.h), its scoped lock, and a
// condition variable that waits with either.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace vellora::common {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    friend class CondVar;
    std::mutex m_;
};

// Holds a Mutex for its scope. unlock() and lock() let it go and take it again within the scope;
// it is released at the end only when held then.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

    // Calls `fn` with the lock let go, then takes it again (also when `fn` throws): to call out
    // of an object without its lock, which would put the callee's locks and ours in a cycle and
    // make every thread wait for a slow call. Not analysed inside (to the caller the lock is held
    // before and after, as it is); a lambda `fn` is analysed on its own, holding nothing.
    template <typename F>
    decltype(auto) whileUnlocked(F&& fn) NO_THREAD_SAFETY_ANALYSIS {
        unlock();
        struct Relock {
            MutexLock& lock;
            ~Relock() { lock.lock(); }
        } relock{*this};
        return fn();
    }

  private:
    Mutex& mutex_;
    bool held_ = true;
};

// A std::condition_variable for a Mutex, waited on with the mutex held (by a MutexLock or
// otherwise). The wait lets the mutex go and takes it again inside, which the analysis does not
// see: to it the mutex stays held, as it is when the wait returns. A predicate that reads guarded
// data says so (a lambda marked REQUIRES(mutex)).
class CondVar {
  public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    template <typename Pred>
    void wait(Mutex& mutex, Pred pred) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.m_, std::adopt_lock);
        cv_.wait(held, pred);
        held.release();
    }
    // Waits once, woken or not (the caller looks again).
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.m_, std::adopt_lock);
        cv_.wait(held);
        held.release();
    }
    template <typename Rep, typename Period>
    void waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> time) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.m_, std::adopt_lock);
        cv_.wait_for(held, time);
        held.release();
    }
    // Whether `pred` holds at the end.
    template <typename Rep, typename Period, typename Pred>
    bool waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> time, Pred pred) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.m_, std::adopt_lock);
        const bool met = cv_.wait_for(held, time, pred);
        held.release();
        return met;
    }
    template <typename Clock, typename Duration, typename Pred>
    bool waitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> until, Pred pred)
        REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.m_, std::adopt_lock);
        const bool met = cv_.wait_until(held, until, pred);
        held.release();
        return met;
    }

  private:
    std::condition_variable cv_;
};

}  // namespace vellora::common
