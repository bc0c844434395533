#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/dispatcher.h"

namespace vellora::common {

// A small event loop of our own for programs without a GUI loop (the command-line scanner, core
// tests). The thread that constructs it is the owner; it serves calls in run()/runUntil()/
// processPending().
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
    struct Item;
    bool runOne(std::unique_lock<std::mutex>& lock);
    // Watches the queue for a moment without the lock; true when work has come in.
    bool awaitWork(std::unique_lock<std::mutex>& lock);

    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Item>> queue_;
    // queue_.size(), readable without the lock: an idle owner watches it for a moment before it
    // goes to sleep.
    std::atomic<std::size_t> queued_{0};
    bool quit_ = false;
    bool closed_ = false;
};

}  // namespace vellora::common
