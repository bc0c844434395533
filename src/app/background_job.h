#pragma once
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QProgressDialog;
class QWidget;

namespace vellora::app {

class QtDispatcher;

// Long work of a dialog run off the GUI thread, with a progress box that can cancel it. The work
// reaches the window only through the dispatcher's posts, and those are dropped once the job is
// cancelled or gone, so closing the window while it runs ends it cleanly: the destructor cancels
// and waits for the thread.
class BackgroundJob {
  public:
    // What the work on its thread may do.
    class Context {
      public:
        bool cancelled() const { return state_->cancelled; }
        // Runs fn on the GUI thread, unless the job has been cancelled by then.
        void post(std::function<void()> fn) const;
        // Progress: done of total (total 0: unknown), shown in the box.
        void progress(long long done, long long total) const;

      private:
        friend class BackgroundJob;
        struct State {
            std::atomic<bool> cancelled{false};
        };
        Context(QtDispatcher& dispatcher, std::shared_ptr<State> state, BackgroundJob* job)
            : dispatcher_(dispatcher), state_(std::move(state)), job_(job) {}
        QtDispatcher& dispatcher_;
        std::shared_ptr<State> state_;
        BackgroundJob* job_;
    };

    BackgroundJob(QWidget* parent, QtDispatcher& dispatcher);
    ~BackgroundJob();

    bool running() const { return thread_.joinable() && !finished_; }
    // Starts work on a thread of its own with a progress box titled `label`; done runs on the GUI
    // thread after the work returned (not after a cancel).
    void start(const QString& label, std::function<void(const Context&)> work,
               std::function<void()> done);
    // Stops the job: its posts are dropped from now on and the thread is waited for.
    void cancel();

  private:
    void finish();

    QWidget* parent_;
    QtDispatcher& dispatcher_;
    std::shared_ptr<Context::State> state_;
    std::thread thread_;
    bool finished_ = true;
    QPointer<QProgressDialog> progress_;
};

}  // namespace vellora::app
