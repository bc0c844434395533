#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vellora::win32 {

class WindowDispatcher;

// Long work of a command run off the window's thread, under a progress box with "Отмена" that
// keeps the window from input meanwhile. The work reaches the window only through the
// dispatcher's posts, and those are dropped once the job is cancelled or gone, so closing the
// window while it runs ends it cleanly: cancel() (and the destructor) waits for the thread.
class BackgroundJob {
  public:
    // What the work on its thread may do.
    class Context {
      public:
        bool cancelled() const { return state_->cancelled; }
        // Runs fn on the window's thread, unless the job has been cancelled by then.
        void post(std::function<void()> fn) const;
        // Progress: done of total (total 0: unknown), shown in the box.
        void progress(long long done, long long total) const;

      private:
        friend class BackgroundJob;
        struct State {
            std::atomic<bool> cancelled{false};
        };
        Context(WindowDispatcher& dispatcher, std::shared_ptr<State> state, BackgroundJob* job)
            : dispatcher_(dispatcher), state_(std::move(state)), job_(job) {}
        WindowDispatcher& dispatcher_;
        std::shared_ptr<State> state_;
        BackgroundJob* job_;
    };

    BackgroundJob(HWND owner, WindowDispatcher& dispatcher);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    bool running() const { return thread_.joinable() && !finished_; }
    // The progress box while the job runs (its button is IDCANCEL).
    HWND box() const { return box_; }
    // Starts work on a thread of its own with a progress box saying `label`; done runs on the
    // window's thread after the work returned (not after a cancel). An error the work lets
    // escape is shown instead.
    void start(const std::wstring& label, std::function<void(const Context&)> work,
               std::function<void()> done);
    // Stops the job: its posts are dropped from now on and the thread is waited for.
    void cancel();

  private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void showBox(const std::wstring& label);
    void closeBox();
    void finish();

    HWND owner_;
    WindowDispatcher& dispatcher_;
    std::shared_ptr<Context::State> state_;
    std::thread thread_;
    bool finished_ = true;
    HWND box_ = nullptr;
    HWND bar_ = nullptr;
};

}  // namespace vellora::win32
