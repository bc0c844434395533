#include "app/qt_dispatcher.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>

#include "app/messages.h"

namespace vellora::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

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
    common::MutexLock lock(mutex_);
    return closed_;
}

void QtDispatcher::post(std::function<void()> fn) {
    // Queued under the lock, so that a post racing with shutdown() either lands before it (and is
    // dropped when it comes up) or sees the dispatcher closed; it never reaches a dying anchor.
    common::MutexLock lock(mutex_);
    if (closed_) return;
    QMetaObject::invokeMethod(
        &anchor_,
        [this, fn = std::move(fn)] {
            {
                common::MutexLock lock(mutex_);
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
    const common::SendQueue::CallPtr call = sends_.push(std::move(fn));
    if (!call) return false;
    {
        // A GUI thread that is watching for the next send takes it without being woken; a
        // closed dispatcher gave the send up already.
        common::MutexLock lock(mutex_);
        if (!closed_ && !watching_) postServe();
    }
    return sends_.await(call);
}

void QtDispatcher::postServe() {
    QMetaObject::invokeMethod(
        &anchor_, [this] { serve(); }, Qt::QueuedConnection);
}

void QtDispatcher::serve() {
    const auto chainEnd = SteadyClock::now() + kChainTime;
    for (;;) {
        {
            common::MutexLock lock(mutex_);
            if (closed_) return;
        }
        // A send may process events, and so serve the next one inside itself: each is taken
        // off the queue before it runs, and runs once.
        if (const common::SendQueue::CallPtr call = sends_.pop()) {
            // An error of the call is shown here; the sender is released whatever happens.
            sends_.run(call,
                       [](const std::function<void()>& fn) { Messages::guarded(nullptr, fn); });
            if (SteadyClock::now() < chainEnd) continue;
            // Time for input and painting; what is still queued comes after them.
            common::MutexLock lock(mutex_);
            if (!closed_ && !sends_.empty()) postServe();
            return;
        }
        if (SteadyClock::now() >= chainEnd) return;
        {
            common::MutexLock lock(mutex_);
            watching_ = true;
        }
        // Watched without the lock, which the sender needs to announce its send.
        sends_.watchForWork();
        common::MutexLock lock(mutex_);
        watching_ = false;
        // A send queued while we watched was not announced: it is ours to take.
        if (closed_ || sends_.empty()) return;
    }
}

void QtDispatcher::shutdown() {
    common::MutexLock lock(mutex_);
    closed_ = true;
    sends_.close();
}

}  // namespace vellora::app
