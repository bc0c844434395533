#include "common/event_loop_dispatcher.h"

#include <algorithm>
#include <chrono>

namespace vellora::common {

EventLoopDispatcher::EventLoopDispatcher() : owner_(std::this_thread::get_id()) {}

EventLoopDispatcher::~EventLoopDispatcher() {
    shutdown();
}

void EventLoopDispatcher::post(std::function<void()> fn) {
    queue_.push(std::move(fn));  // nobody waits for it; dropped once the queue is closed
}

bool EventLoopDispatcher::send(std::function<void()> fn) {
    if (isOwnerThread()) {
        fn();
        return true;
    }
    const SendQueue::CallPtr call = queue_.push(std::move(fn));
    return call && queue_.await(call);
}

bool EventLoopDispatcher::runOne() {
    const SendQueue::CallPtr call = queue_.pop();
    if (!call) return false;
    queue_.run(call, [](const std::function<void()>& fn) { fn(); });
    return true;
}

void EventLoopDispatcher::run() {
    quit_.store(false);
    while (!quit_.load() && !queue_.closed()) {
        if (!runOne() && !queue_.watchForWork())
            queue_.waitForWork(std::chrono::steady_clock::now() + std::chrono::hours(1),
                               [&] { return quit_.load(); });
    }
}

bool EventLoopDispatcher::runUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (queue_.closed()) return false;
        if (!runOne()) {
            // pred may also depend on what other threads do outside any call (a worker's flag),
            // so it is looked at again every few milliseconds, not only after a call.
            if (std::chrono::steady_clock::now() >= deadline) return pred();
            if (queue_.watchForWork()) continue;
            const auto now = std::chrono::steady_clock::now();
            queue_.waitForWork(std::min(deadline, now + std::chrono::milliseconds(10)),
                               [] { return false; });
        }
    }
}

void EventLoopDispatcher::processPending() {
    std::size_t n = queue_.size();
    while (n-- > 0 && runOne()) {
    }
}

void EventLoopDispatcher::quit() {
    quit_.store(true);
    queue_.wakeOwner();
}

void EventLoopDispatcher::shutdown() {
    queue_.close();
}

}  // namespace vellora::common
