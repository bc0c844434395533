#include "app/qt_dispatcher.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/messages.h"

namespace vellora::app {

struct QtDispatcher::Call {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    bool ran = false;
    std::atomic<bool> finished{false};  // done, readable without the lock
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waking a sleeping thread on the other core costs tens of microseconds, more than a folder's
// whole hand-off. A walk hands folders over back to back, so each side first watches briefly for
// the other's answer before it sleeps.
constexpr auto kWatchTime = std::chrono::microseconds(100);
// The GUI thread serves hand-offs that follow each other without returning to its loop for at
// most this long, so that input and painting still get their turn.
constexpr auto kChainTime = std::chrono::milliseconds(5);

}  // namespace

QtDispatcher::QtDispatcher() = default;

QtDispatcher::~QtDispatcher() {
    shutdown();
}

bool QtDispatcher::isOwnerThread() const {
    return anchor_.thread() == QThread::currentThread();
}

bool QtDispatcher::isShutDown() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void QtDispatcher::post(std::function<void()> fn) {
    // Queued under the lock, so that a post racing with shutdown() either lands before it (and is
    // dropped when it comes up) or sees the dispatcher closed; it never reaches a dying anchor.
    std::lock_guard lock(mutex_);
    if (closed_) return;
    QMetaObject::invokeMethod(
        &anchor_,
        [this, fn = std::move(fn)] {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
            }
            Messages::guarded(nullptr, fn);
        },
        Qt::QueuedConnection);
}

bool QtDispatcher::send(std::function<void()> fn) {
    if (isOwnerThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    waiting_.push_back(call);
    queued_.store(static_cast<int>(waiting_.size()), std::memory_order_release);
    // A GUI thread that is watching for the next call takes it without being woken.
    if (!watching_) postServe();
    lock.unlock();
    for (auto until = SteadyClock::now() + kWatchTime;
         !call->finished.load(std::memory_order_acquire) && SteadyClock::now() < until;)
        std::this_thread::yield();
    lock.lock();
    done_.wait(lock, [&] { return call->done; });
    return call->ran;
}

void QtDispatcher::postServe() {
    QMetaObject::invokeMethod(
        &anchor_, [this] { serve(); }, Qt::QueuedConnection);
}

void QtDispatcher::serve() {
    const auto chainEnd = SteadyClock::now() + kChainTime;
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            if (!waiting_.empty()) call = waiting_.front();
        }
        if (call) {
            execute(call);
            if (SteadyClock::now() < chainEnd) continue;
            // Time for input and painting; what is still queued comes after them.
            std::lock_guard lock(mutex_);
            if (!closed_ && !waiting_.empty()) postServe();
            return;
        }
        if (SteadyClock::now() >= chainEnd) return;
        {
            std::lock_guard lock(mutex_);
            watching_ = true;
        }
        // Watched without the lock, which the sender needs to queue its call.
        for (auto until = SteadyClock::now() + kWatchTime;
             queued_.load(std::memory_order_acquire) == 0 && SteadyClock::now() < until;)
            std::this_thread::yield();
        std::lock_guard lock(mutex_);
        watching_ = false;
        // A call queued while we watched was not announced: it is ours to take.
        if (closed_ || waiting_.empty()) return;
    }
}

bool QtDispatcher::execute(const std::shared_ptr<Call>& call) {
    {
        std::lock_guard lock(mutex_);
        if (call->done || call->started) return false;  // given up by shutdown(), or served
        call->started = true;
        waiting_.remove(call);
        queued_.store(static_cast<int>(waiting_.size()), std::memory_order_release);
    }
    // An error of the call is shown here; the sender is released whatever happens.
    struct Release {
        QtDispatcher* self;
        const std::shared_ptr<Call>& call;
        ~Release() {
            std::lock_guard lock(self->mutex_);
            call->ran = true;
            call->done = true;
            call->finished.store(true, std::memory_order_release);
            self->done_.notify_all();
        }
    } release{this, call};
    Messages::guarded(nullptr, call->fn);
    return true;
}

void QtDispatcher::shutdown() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& call : waiting_) {
        call->done = true;  // ran stays false
        call->finished.store(true, std::memory_order_release);
    }
    waiting_.clear();
    queued_.store(0, std::memory_order_release);
    done_.notify_all();
}

}  // namespace vellora::app
