#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/dispatcher.h"
#include "common/send_queue.h"

namespace vellora::win32 {

// Dispatcher onto the thread that creates it, served from that thread's Windows message loop.
// Posts and sends share one queue (in the order they came); a message to a hidden message-only
// window asks the loop to serve it. Sends wait in the queue rather than in SendMessage, so that
// shutdown() releases every waiting worker: once the window closes, no worker may wait for a
// thread that will never serve it again.
class WindowDispatcher final : public common::Dispatcher {
  public:
    WindowDispatcher();
    ~WindowDispatcher() override;
    WindowDispatcher(const WindowDispatcher&) = delete;
    WindowDispatcher& operator=(const WindowDispatcher&) = delete;

    void post(std::function<void()> fn) override;
    bool send(std::function<void()> fn) override;

    // Stops serving: queued posts are dropped, queued and future sends return false without
    // running. Called on the owner thread when the window closes.
    void shutdown();
    bool isShutDown() const { return queue_.closed(); }
    bool isOwnerThread() const { return std::this_thread::get_id() == owner_; }

    // What a call that lets an error escape does with it (the window shows it); by default the
    // error is dropped, as nothing may unwind through the message loop.
    void setErrorHandler(std::function<void()> onError) { onError_ = std::move(onError); }

  private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Asks the owner's loop to serve the queue, once until it does.
    void wake();
    // On the owner thread: serves the queued calls for a few milliseconds, then lets input and
    // painting have their turn.
    void serve();

    std::thread::id owner_;
    HWND hwnd_ = nullptr;
    common::SendQueue queue_;
    std::atomic<bool> wakePending_{false};
    std::function<void()> onError_;
};

}  // namespace vellora::win32
