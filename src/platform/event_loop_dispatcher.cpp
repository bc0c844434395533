/*
 * Runs functions on the thread that constructed the dispatcher. Other threads queue them with
 * post, which returns at once, or send, which waits until the owner has run them. The owner drains
 * the queue with run, runUntil or processPending. One mutex guards the queue and flags, and one
 * condition variable wakes both the owner's loop and waiting senders. After shutdown, queued items
 * are dropped and later posts and sends are refused.
 */
#include "platform/event_loop_dispatcher.h"

#include <algorithm>
#include <chrono>

namespace vellora::platform {

// Shared between the queue and a waiting sender. done means the item left the queue, whether it
// ran or was dropped; ran tells which.
struct EventLoopDispatcher::Item {
    std::function<void()> fn;
    bool blocking = false;
    bool done = false;
    bool ran = false;
};

EventLoopDispatcher::EventLoopDispatcher() : owner_(std::this_thread::get_id()) {}

EventLoopDispatcher::~EventLoopDispatcher() { shutdown(); }

void EventLoopDispatcher::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    queue_.push_back(std::move(item));
    cv_.notify_all();
}

bool EventLoopDispatcher::send(std::function<void()> fn) {
    // On the owner thread the call runs inline, since queuing it and waiting would block the only
    // thread that drains the queue.
    if (isOwnerThread()) {
        fn();
        return true;
    }
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    item->blocking = true;
    queue_.push_back(item);
    cv_.notify_all();
    cv_.wait(lock, [&] { return item->done; });
    return item->ran;
}

bool EventLoopDispatcher::runOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    auto item = queue_.front();
    queue_.pop_front();
    // The lock is released while fn runs, so fn and other threads can queue more items meanwhile.
    lock.unlock();
    try {
        item->fn();
    } catch (...) {
        lock.lock();
        item->ran = true;
        item->done = true;
        cv_.notify_all();
        throw;
    }
    lock.lock();
    item->ran = true;
    item->done = true;
    cv_.notify_all();
    return true;
}

void EventLoopDispatcher::run() {
    std::unique_lock lock(mutex_);
    // quit_ is cleared on entry, so a quit() made before this run started does not end it.
    quit_ = false;
    while (!quit_ && !closed_) {
        if (!runOne(lock)) cv_.wait(lock, [&] { return quit_ || closed_ || !queue_.empty(); });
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
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                lock.unlock();
                // At the deadline pred gets one last look and its answer is returned.
                return pred();
            }
            cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                           [&] { return closed_ || !queue_.empty(); });
        }
    }
}

void EventLoopDispatcher::processPending() {
    std::unique_lock lock(mutex_);
    // Only the items queued at the call's start are run: with 3 queued, at most 3 run, even if
    // they post more.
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
    // Marking them done without ran wakes every blocked send, which then returns false.
    for (auto& item : queue_) item->done = true;  // ran stays false: blocked senders give up
    queue_.clear();
    cv_.notify_all();
}

}  // namespace vellora::platform
