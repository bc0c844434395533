#pragma once
// Ends the test program when a step hangs, so that a hang fails the run instead of stalling it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vellora::testing {

class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, const char* what) {
        thread_ = std::thread([this, limit, what] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "hung: %s\n", what);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vellora::testing
