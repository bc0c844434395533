#pragma once
// The calls other threads hand to a dispatcher's owner thread, in order: queued here, taken and
// run once by the owner's loop, and given up when the owner shuts down, which releases every
// sender still waiting. Both dispatchers keep their calls here; each serves it from its own loop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "common/mutex.h"

namespace vellora::common {

class SendQueue {
  public:
    class Call;
    using CallPtr = std::shared_ptr<Call>;

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Any thread: queues `fn` for the owner; null, and nothing queued, once the queue is closed.
    CallPtr push(std::function<void()> fn) EXCLUDES(mutex_);
    // The sender: waits until its call has run (true) or was given up (false).
    bool await(const CallPtr& call) EXCLUDES(mutex_);

    // The owner: the oldest call, taken off the queue; null when there is none.
    CallPtr pop() EXCLUDES(mutex_);
    // The owner: runs a popped call through `invoke(fn)`; its sender is released whatever
    // happens (an exception goes on to the caller).
    template <typename Invoke>
    void run(const CallPtr& call, Invoke&& invoke) EXCLUDES(mutex_);

    // The owner: waits until a call is queued, the queue is closed, `wake()` holds (looked at
    // under the queue's lock: whoever makes it hold calls wakeOwner()) or `until` passes.
    template <typename Clock, typename Duration, typename Wake>
    void waitForWork(std::chrono::time_point<Clock, Duration> until, Wake&& wake) EXCLUDES(mutex_);
    void wakeOwner() EXCLUDES(mutex_);
    // Watches for a call to come in, without the lock, for a moment; true when one has. Putting
    // a thread to sleep and waking it on another core costs more than a hand-off itself.
    bool watchForWork() const;

    // Gives up every queued call (their senders get false) and refuses new ones, for good.
    void close() EXCLUDES(mutex_);
    bool closed() const EXCLUDES(mutex_);
    bool empty() const EXCLUDES(mutex_);
    std::size_t size() const EXCLUDES(mutex_);
    // The number of calls queued, readable without the lock (for watching).
    std::size_t queued() const { return queued_.load(std::memory_order_acquire); }

  private:
    // The lock is held while the call is marked done, so that a sender asleep in await() cannot
    // miss it.
    void finish(const CallPtr& call) EXCLUDES(mutex_);

    mutable Mutex mutex_;
    CondVar changed_;  // a call queued or done, the queue closed, or the owner woken
    std::deque<CallPtr> calls_ GUARDED_BY(mutex_);
    std::atomic<std::size_t> queued_{0};  // calls_.size()
    bool closed_ GUARDED_BY(mutex_) = false;
};

class SendQueue::Call {
  public:
    explicit Call(std::function<void()> fn) : fn_(std::move(fn)) {}

  private:
    friend class SendQueue;
    std::function<void()> fn_;
    bool ran_ = false;               // written before done_
    std::atomic<bool> done_{false};  // written under the queue's lock; read without it
};

template <typename Invoke>
void SendQueue::run(const CallPtr& call, Invoke&& invoke) {
    struct Release {
        SendQueue& queue;
        const CallPtr& call;
        ~Release() { queue.finish(call); }
    } release{*this, call};
    invoke(call->fn_);
}

template <typename Clock, typename Duration, typename Wake>
void SendQueue::waitForWork(std::chrono::time_point<Clock, Duration> until, Wake&& wake) {
    MutexLock lock(mutex_);
    changed_.waitUntil(mutex_, until,
                       [&]() REQUIRES(mutex_) { return closed_ || !calls_.empty() || wake(); });
}

}  // namespace vellora::common
