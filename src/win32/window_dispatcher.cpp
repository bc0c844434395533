#include "win32/window_dispatcher.h"

#include <chrono>

namespace vellora::win32 {
namespace {

constexpr UINT kServeMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VelloraDispatcher";
// The owner serves calls that follow each other for at most this long before the loop gets its
// turn again (input, painting, timers).
constexpr auto kChainTime = std::chrono::milliseconds(5);

ATOM registerClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

}  // namespace

WindowDispatcher::WindowDispatcher() : owner_(std::this_thread::get_id()) {
    registerClass();
    hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(&WindowDispatcher::procedure));
}

WindowDispatcher::~WindowDispatcher() {
    shutdown();
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK WindowDispatcher::procedure(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == kServeMessage) {
        if (auto* self =
                reinterpret_cast<WindowDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->serve();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void WindowDispatcher::wake() {
    // One serve message in the queue at a time: a build hands over thousands of calls a second,
    // and a thread's message queue holds ten thousand messages at most.
    if (!wakePending_.exchange(true, std::memory_order_acq_rel))
        PostMessageW(hwnd_, kServeMessage, 0, 0);
}

void WindowDispatcher::post(std::function<void()> fn) {
    if (queue_.push(std::move(fn))) wake();
}

bool WindowDispatcher::send(std::function<void()> fn) {
    if (isOwnerThread()) {
        fn();
        return true;
    }
    const common::SendQueue::CallPtr call = queue_.push(std::move(fn));
    if (!call) return false;
    wake();
    return queue_.await(call);
}

void WindowDispatcher::serve() {
    // Cleared first: a call queued from now on posts a new message.
    wakePending_.store(false, std::memory_order_release);
    const auto chainEnd = std::chrono::steady_clock::now() + kChainTime;
    while (const common::SendQueue::CallPtr call = queue_.pop()) {
        // A call may pump messages and so serve the next one inside itself: each is taken off
        // the queue before it runs, and runs once; its sender is released whatever happens.
        queue_.run(call, [this](const std::function<void()>& fn) {
            try {
                fn();
            } catch (...) {
                if (onError_) onError_();
            }
        });
        if (std::chrono::steady_clock::now() >= chainEnd) {
            if (!queue_.empty()) wake();
            return;
        }
    }
}

void WindowDispatcher::shutdown() {
    queue_.close();
}

}  // namespace vellora::win32
