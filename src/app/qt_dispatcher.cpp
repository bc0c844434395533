#include "app/qt_dispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace vellora::app {

struct QtDispatcher::Call {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    bool ran = false;
};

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
            fn();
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
    QMetaObject::invokeMethod(
        &anchor_, [this, call] { run(call); }, Qt::QueuedConnection);
    done_.wait(lock, [&] { return call->done; });
    return call->ran;
}

void QtDispatcher::run(const std::shared_ptr<Call>& call) {
    {
        std::lock_guard lock(mutex_);
        if (call->done) return;  // given up by shutdown()
        call->started = true;
        waiting_.remove(call);
    }
    // The sender must be released even when fn throws (the application shows the error and goes
    // on).
    struct Release {
        QtDispatcher* self;
        const std::shared_ptr<Call>& call;
        ~Release() {
            std::lock_guard lock(self->mutex_);
            call->ran = true;
            call->done = true;
            self->done_.notify_all();
        }
    } release{this, call};
    call->fn();
}

void QtDispatcher::shutdown() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& call : waiting_) call->done = true;  // ran stays false
    waiting_.clear();
    done_.notify_all();
}

}  // namespace vellora::app
