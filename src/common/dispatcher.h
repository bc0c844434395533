#pragma once
#include <functional>

namespace vellora::common {

// Runs work on the thread that owns the dispatcher (the main thread in the window).
// Workers use it to hand results over; they never touch the owner's objects directly.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;

    // Queues fn for the owner thread and returns at once.
    virtual void post(std::function<void()> fn) = 0;

    // Runs fn on the owner thread and waits until it has run. Called on the owner thread itself,
    // fn runs inline. Returns false, without running fn, once the owner has stopped serving calls
    // (it is shutting down): a worker must then give up instead of waiting forever.
    virtual bool send(std::function<void()> fn) = 0;
};

}  // namespace vellora::common
