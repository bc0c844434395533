#pragma once
#include <QObject>

#include "common/dispatcher.h"
#include "common/mutex.h"
#include "common/send_queue.h"

namespace vellora::app {

// Dispatcher onto the GUI thread (the thread that constructs it). Posts go through Qt's event
// queue; blocking sends wait in our own queue rather than on a blocking-queued connection, so
// that shutdown() can release every waiting worker: once the window closes, no worker may wait
// for a main thread that will never serve it again.
class QtDispatcher final : public common::Dispatcher {
  public:
    QtDispatcher();
    ~QtDispatcher() override;

    void post(std::function<void()> fn) override;
    bool send(std::function<void()> fn) override;

    // Stops serving: queued posts are dropped, queued and future sends return false without
    // running. Called on the GUI thread when the window closes.
    void shutdown();
    bool isShutDown() const;

    bool isOwnerThread() const;

  private:
    // Asks the GUI thread's loop to serve the queued sends.
    void postServe() REQUIRES(mutex_);
    // On the GUI thread: serves the queued sends, and those that follow them closely.
    void serve();

    QObject anchor_;  // lives on the GUI thread; queued calls are delivered to it
    // Taken before the send queue's lock where both are held.
    mutable common::Mutex mutex_;
    common::SendQueue sends_;
    bool watching_ GUARDED_BY(mutex_) = false;  // the GUI thread watches for the next send
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace vellora::app
