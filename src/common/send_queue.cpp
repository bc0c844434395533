#include "common/send_queue.h"

#include <thread>

namespace vellora::common {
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

SendQueue::CallPtr SendQueue::push(std::function<void()> fn) {
    auto call = std::make_shared<Call>(std::move(fn));
    {
        MutexLock lock(mutex_);
        if (closed_) return nullptr;
        calls_.push_back(call);
        queued_.store(calls_.size(), std::memory_order_release);
    }
    changed_.notify_all();
    return call;
}

bool SendQueue::await(const CallPtr& call) {
    if (!spinUntil([&] { return call->done_.load(std::memory_order_acquire); })) {
        MutexLock lock(mutex_);
        changed_.wait(mutex_, [&] { return call->done_.load(std::memory_order_relaxed); });
    }
    return call->ran_;
}

SendQueue::CallPtr SendQueue::pop() {
    MutexLock lock(mutex_);
    if (calls_.empty()) return nullptr;
    CallPtr call = std::move(calls_.front());
    calls_.pop_front();
    queued_.store(calls_.size(), std::memory_order_release);
    return call;
}

void SendQueue::finish(const CallPtr& call) {
    MutexLock lock(mutex_);
    call->ran_ = true;
    call->done_.store(true, std::memory_order_release);
    changed_.notify_all();
}

void SendQueue::wakeOwner() {
    MutexLock lock(mutex_);
    changed_.notify_all();
}

bool SendQueue::watchForWork() const {
    return spinUntil([&] { return queued() != 0; });
}

void SendQueue::close() {
    MutexLock lock(mutex_);
    closed_ = true;
    // ran stays false: waiting senders give up.
    for (auto& call : calls_) call->done_.store(true, std::memory_order_release);
    calls_.clear();
    queued_.store(0, std::memory_order_release);
    changed_.notify_all();
}

bool SendQueue::closed() const {
    MutexLock lock(mutex_);
    return closed_;
}

bool SendQueue::empty() const {
    MutexLock lock(mutex_);
    return calls_.empty();
}

std::size_t SendQueue::size() const {
    MutexLock lock(mutex_);
    return calls_.size();
}

}  // namespace vellora::common
