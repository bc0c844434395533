#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "common/dispatcher.h"
#include "common/send_queue.h"

namespace vellora::common {

// A small event loop of our own for programs without a GUI loop (the command-line scanner, core
// tests). The thread that constructs it is the owner; it serves calls in run()/runUntil()/
// processPending(). Posts and sends share one queue, so they are served in the order they came.
class EventLoopDispatcher final : public Dispatcher {
  public:
    EventLoopDispatcher();
    ~EventLoopDispatcher() override;

    void post(std::function<void()> fn) override;
    bool send(std::function<void()> fn) override;

    // Serves calls until quit() is called.
    void run();
    // Serves calls until pred() holds (checked after each call) or timeoutMs passes; returns
    // pred().
    bool runUntil(const std::function<bool()>& pred, int timeoutMs = 60000);
    // Serves the calls already queued, without waiting.
    void processPending();
    void quit();
    // Stops serving for good: queued and future sends return false, posts are dropped.
    void shutdown();

    bool isOwnerThread() const { return std::this_thread::get_id() == owner_; }

  private:
    bool runOne();

    std::thread::id owner_;
    SendQueue queue_;
    std::atomic<bool> quit_{false};
};

}  // namespace vellora::common
