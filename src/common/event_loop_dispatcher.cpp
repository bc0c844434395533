#include "common/event_loop_dispatcher.h"

#include <algorithm>
#include <chrono>

namespace vellora::common {

struct EventLoopDispatcher::Item {
    std::function<void()> fn;
    bool blocking = false;
    bool ran = false;               // written before done
    std::atomic<bool> done{false};  // written under the lock; read without it while spinning
};

namespace {

// A worker that hands each folder of a walk to the owner and waits for it makes one round trip
// per folder. Putting a thread to sleep and waking it on another core costs far more than the
// work itself on many machines (tens of microseconds in virtual machines), so both sides watch
// for the other's answer for a short while before they sleep. Yielding while watching keeps the
// other thread running when both share one core.
constexpr auto kSpinBudget = std::chrono::microseconds(100);

template <typename Ready>
bool spinUntil(Ready&& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinBudget;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        if ((i & 15) == 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace

EventLoopDispatcher::EventLoopDispatcher() : owner_(std::this_thread::get_id()) {}

EventLoopDispatcher::~EventLoopDispatcher() {
    shutdown();
}

void EventLoopDispatcher::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    queue_.push_back(std::move(item));
    queued_.store(queue_.size(), std::memory_order_release);
    cv_.notify_all();
}

bool EventLoopDispatcher::send(std::function<void()> fn) {
    if (isOwnerThread()) {
        fn();
        return true;
    }
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    item->blocking = true;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(item);
        queued_.store(queue_.size(), std::memory_order_release);
    }
    cv_.notify_all();
    if (spinUntil([&] { return item->done.load(std::memory_order_acquire); })) return item->ran;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return item->done.load(std::memory_order_relaxed); });
    return item->ran;
}

bool EventLoopDispatcher::runOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    auto item = queue_.front();
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    auto release = [&] {
        lock.lock();
        item->ran = true;
        item->done.store(true, std::memory_order_release);
        cv_.notify_all();
    };
    try {
        item->fn();
    } catch (...) {
        release();
        throw;
    }
    release();
    return true;
}

bool EventLoopDispatcher::awaitWork(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const bool work = spinUntil([&] { return queued_.load(std::memory_order_acquire) != 0; });
    lock.lock();
    return work;
}

void EventLoopDispatcher::run() {
    std::unique_lock lock(mutex_);
    quit_ = false;
    while (!quit_ && !closed_) {
        if (!runOne(lock) && !awaitWork(lock))
            cv_.wait(lock, [&] { return quit_ || closed_ || !queue_.empty(); });
    }
}

bool EventLoopDispatcher::runUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        bool ok = pred();
        lock.lock();
        if (ok) return true;
        if (closed_) return false;
        if (!runOne(lock)) {
            // pred may also depend on what other threads do outside any call (a worker's flag),
            // so it is looked at again every few milliseconds, not only after a call.
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return pred();
            }
            if (awaitWork(lock)) continue;
            const auto now = std::chrono::steady_clock::now();
            cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                           [&] { return closed_ || !queue_.empty(); });
        }
    }
}

void EventLoopDispatcher::processPending() {
    std::unique_lock lock(mutex_);
    size_t n = queue_.size();
    while (n-- > 0 && runOne(lock)) {
    }
}

void EventLoopDispatcher::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    cv_.notify_all();
}

void EventLoopDispatcher::shutdown() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // ran stays false: blocked senders give up.
    for (auto& item : queue_) item->done.store(true, std::memory_order_release);
    queue_.clear();
    queued_.store(0, std::memory_order_release);
    cv_.notify_all();
}

}  // namespace vellora::common
