#pragma once
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "common/dispatcher.h"

namespace vellora::app {

// Dispatcher onto the GUI thread (the thread that constructs it). Blocking sends wait on our own
// condition variable rather than a blocking-queued connection, so that shutdown() can release
// every waiting worker: once the window closes, no worker may wait for a main thread that will
// never serve it again.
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
    struct Call;
    // Asks the GUI thread's loop to serve the queued calls (under the lock).
    void postServe();
    // On the GUI thread: serves the queued calls, and those that follow them closely.
    void serve();
    // Runs one call unless it was served or given up already; false then.
    bool execute(const std::shared_ptr<Call>& call);

    QObject anchor_;  // lives on the GUI thread; queued calls are delivered to it
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::list<std::shared_ptr<Call>> waiting_;  // sends queued but not yet started
    std::atomic<int> queued_{0};                // waiting_.size(), for watching without the lock
    bool watching_ = false;                     // the GUI thread watches for the next call
    bool closed_ = false;
};

}  // namespace vellora::app
