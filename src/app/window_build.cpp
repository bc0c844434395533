/*
 * Connects the build controller and the subfolder walk to the window. The controller reads the
 * window's controls through the BuildView methods here, and reports back rows, status texts,
 * messages and the build's start and end. Rows and the texts of status panels 1 and 2 are held in
 * pending buffers. A single-shot timer pushes them to ListView1 and StatusBar1. Panel 0, messages
 * and the end of a build flush the buffers at once, so earlier output shows first. After
 * windowClosing, the row, status, message and failure reports do nothing.
 */
#include "app/window_build.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include "app/form1.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "app/window_history.h"
#include "common/path_text.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "scan/remote_reader.h"

namespace vellora::app {
namespace {

// Gathers what the subfolder walk takes: the system file system and clock, the form's dispatcher,
// and the given message service, all held by address. The message service must therefore live as
// long as the walk.
walker::FindFileServices walkerServices(TForm1& form, const platform::MessageService& messages) {
    walker::FindFileServices s;
    s.fileSystem = &platform::systemFileSystem();
    s.dispatcher = &form.dispatcher();
    s.messages = &messages;
    s.clock = &platform::systemClock();
    return s;
}

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

// Buffered rows and texts wait at most this long. scheduleFlush starts the timer only when it is
// idle, so later items never push it back and a steady stream still flushes every 100 ms.
constexpr int kFlushIntervalMs = 100;
// Serves as the time slice processEvents gets while folder security waits, and as the least gap
// between two looks at the event queue in processPendingEvents.
constexpr int kEventsIntervalMs = 10;

}  // namespace

// Members are built in declaration order, which puts security_ and messages_ before the controller
// and the walk that take them.
WindowBuild::WindowBuild(TForm1& form)
    : form_(form),
      security_(std::make_unique<scan::WindowFolderSecurity>(
          platform::makeFolderSecurity(),
          [] { QCoreApplication::processEvents(QEventLoop::AllEvents, kEventsIntervalMs); })),
      messages_(&form),
      controller_(*this, *security_, platform::systemTextService(), form.users(),
                  &platform::systemFileSystem()),
      subfolders_(controller_, walkerServices(form, messages_)) {
    // The controller and the walk refer to each other, so the walk is handed over only once both
    // exist.
    controller_.setSubfolderWalk(&subfolders_);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushIntervalMs);
    QObject::connect(&flushTimer_, &QTimer::timeout, &flushTimer_,
                     [this] { Messages::guarded(&form_, [this] { flush(); }); });
}

WindowBuild::~WindowBuild() {
    // Stops a running walk before the members it uses are destroyed after this body.
    subfolders_.abortWalk();
}

// The flag comes first so that later reports are dropped. Then security and the controller are
// shut, the timer is stopped, and the buffered rows and texts are thrown away unshown.
void WindowBuild::windowClosing() {
    closing_ = true;
    security_->close();
    controller_.shutdown();
    flushTimer_.stop();
    pendingRows_.clear();
    for (auto& text : pendingStatus_) text.reset();
}

void WindowBuild::processPendingEvents() {
    if (closing_) return;
    // Between folders of a walk the window's loop runs anyway (each folder arrives through it);
    // this matters while the roots are read inside the click. A few milliseconds between two
    // looks keep a click on "Прервать" prompt without paying for the look at every folder.
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kEventsIntervalMs) return;
    QCoreApplication::processEvents();
    // The gap is measured from the end of the last look, so time spent inside processEvents does
    // not count toward it.
    sinceEvents_.start();
}

void WindowBuild::scheduleFlush() {
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void WindowBuild::flush() {
    flushTimer_.stop();
    if (!pendingRows_.empty()) {
        std::vector<scan::MatrixRow> rows;
        // Swapping leaves pendingRows_ empty and hands the whole batch to the table in one append.
        rows.swap(pendingRows_);
        form_.ListView1->matrix()->appendRows(std::move(rows));
    }
    // Only panels with a text waiting are written, each once, and then emptied. Panel 0 never
    // waits here, because setStatus writes it directly.
    for (int panel = 0; panel < static_cast<int>(pendingStatus_.size()); ++panel) {
        if (auto& text = pendingStatus_[static_cast<size_t>(panel)]) {
            form_.StatusBar1->setPanelText(panel, *text);
            text.reset();
        }
    }
}

void WindowBuild::appendRows(std::vector<scan::MatrixRow> rows) {
    if (closing_) return;
    // The facts from the last rowFacts call belong to these rows. They go to the history with the
    // rows and are then dropped, so a batch without facts passes an empty list.
    form_.history().rememberFacts(rows, pendingFacts_);
    pendingFacts_.clear();
    // An empty buffer takes the vector whole; otherwise the rows are moved onto its end.
    if (pendingRows_.empty())
        pendingRows_ = std::move(rows);
    else
        pendingRows_.insert(pendingRows_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
    scheduleFlush();
}

void WindowBuild::setStatus(int panel, std::u16string_view text) {
    if (closing_) return;
    if (panel == 0) {
        // The build's state shows at once, after what came before it.
        flush();
        form_.StatusBar1->setPanelText(panel, qs(text));
        return;
    }
    // at() throws for a panel outside 0 to 2. A newer text for a panel replaces one not yet
    // flushed.
    pendingStatus_.at(static_cast<size_t>(panel)) = qs(text);
    scheduleFlush();
}

void WindowBuild::showMessage(std::u16string_view text) {
    if (closing_) return;
    // The table and the status bar show where the build stands while the message waits.
    flush();
    Messages::information(&form_, qs(text));
}

void WindowBuild::folderFailed(std::u16string_view path, std::u16string_view reason) {
    if (closing_) return;
    // Shown over the folder's error row.
    form_.ListView1->matrix()->setFailureReason(qs(path), qs(reason));
}

std::u16string WindowBuild::userText() {
    return form_.CBUser->text().toStdU16String();
}
bool WindowBuild::skipSystem() {
    return form_.CBSystem->isChecked();
}
bool WindowBuild::displayNames() {
    return form_.CBUserName->isChecked();
}

std::u16string WindowBuild::folderText() {
    return form_.EditFolder->text().toStdU16String();
}

std::vector<std::u16string> WindowBuild::shareEntries() {
    std::vector<std::u16string> entries;
    entries.reserve(static_cast<size_t>(form_.ListBox1->count()));
    for (int i = 0; i < form_.ListBox1->count(); ++i)
        entries.push_back(form_.ListBox1->item(i)->text().toStdU16String());
    return entries;
}

int WindowBuild::depth() {
    return form_.sSpinEdit1->currentValue();
}

void WindowBuild::clearRows() {
    // Pending rows are dropped too, so no row of an earlier build is appended after the clear.
    pendingRows_.clear();
    form_.ListView1->matrix()->clear();
    form_.history().tableCleared();
    // A new matrix has not been sorted by anything.
    form_.ListView1->setSortColumn(-1);
}

void WindowBuild::focusResults() {
    form_.ListView1->setFocus(Qt::OtherFocusReason);
}

void WindowBuild::buildStarted() {
    form_.states().buildStarted();
}

void WindowBuild::buildCancelled() {
    // Flushing first puts the last rows in the table before the history marks the end and the
    // window's state changes.
    flush();
    form_.history().buildEnded();
    form_.states().userCancelled();
}

void WindowBuild::buildFinished() {
    flush();
    form_.history().buildEnded();
    form_.states().walkFinished();
}

}  // namespace vellora::app
