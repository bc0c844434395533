/*
 * Runs a dialog's long work on its own std::thread while a window-modal progress box stays on the
 * GUI thread. The worker touches the GUI only through Context::post, which queues through the
 * QtDispatcher and re-checks a shared cancelled flag just before running. start cancels any
 * earlier job first. The thread's final post calls finish, which joins the thread and closes the
 * box, and then shows the error or runs done.
 */
#include "app/background_job.h"

#include <QProgressDialog>
#include <algorithm>
#include <exception>

#include "app/messages.h"
#include "app/qt_dispatcher.h"

namespace vellora::app {

void BackgroundJob::Context::post(std::function<void()> fn) const {
    // Each post holds its own reference to this job's State, so a callback queued before cancel or
    // a restart still sees the old flag set and is dropped.
    dispatcher_.post([state = state_, fn = std::move(fn)] {
        if (!state->cancelled) fn();
    });
}

void BackgroundJob::Context::progress(long long done, long long total) const {
    BackgroundJob* job = job_;
    post([job, d = done, t = total] {
        // progress_ is a QPointer, so it becomes null once the box is closed and deleted.
        if (!job->progress_) return;
        long long done = d, total = t;
        // The box counts in int: large counts are scaled down together.
        while (total > 1'000'000'000) {
            done /= 1024;
            total /= 1024;
        }
        job->progress_->setMaximum(static_cast<int>(total));
        // With total 0 the range is 0 to 0, which a QProgressDialog shows as a busy indicator.
        job->progress_->setValue(static_cast<int>(total ? std::min(done, total) : 0));
    });
}

BackgroundJob::BackgroundJob(QWidget* parent, QtDispatcher& dispatcher)
    : parent_(parent), dispatcher_(dispatcher) {}

BackgroundJob::~BackgroundJob() {
    cancel();
}

void BackgroundJob::start(const QString& label, std::function<void(const Context&)> work,
                          std::function<void()> done) {
    // The previous thread must be joined before thread_ is reassigned, because assigning to a
    // joinable std::thread terminates the program.
    cancel();
    state_ = std::make_shared<Context::State>();
    finished_ = false;
    auto* box = new QProgressDialog(label, QStringLiteral("Отмена"), 0, 0, parent_);
    box->setObjectName(QStringLiteral("jobProgress"));
    box->setWindowTitle(QStringLiteral("Подождите"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAutoReset(false);
    box->setAutoClose(false);
    box->setMinimumDuration(0);
    box->setWindowModality(Qt::WindowModal);
    progress_ = box;
    QObject::connect(box, &QProgressDialog::canceled, box, [this] { cancel(); });
    box->show();
    Context context(dispatcher_, state_, this);
    thread_ = std::thread([context, work = std::move(work), done = std::move(done), this] {
        // A failure of the work is the user's to see, as the failure of a handler would be.
        QString error;
        try {
            work(context);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("Неизвестная ошибка");
        }
        // After a cancel this post is dropped, so neither the error nor done is shown for a
        // cancelled job.
        context.post([this, done, error] {
            finish();
            if (!error.isEmpty())
                Messages::error(parent_, error);
            else if (done)
                Messages::guarded(parent_, done);
        });
    });
}

void BackgroundJob::finish() {
    // The joinable check means cancel and finish can run repeatedly; later calls only close the
    // box again.
    if (thread_.joinable()) thread_.join();
    finished_ = true;
    if (progress_) progress_->close();
}

void BackgroundJob::cancel() {
    if (state_) state_->cancelled = true;
    finish();
}

}  // namespace vellora::app
