/*
 * Runs the window's history commands: saving the full table to a history file, opening a stored
 * build into the table, comparing the table with a stored build, and listing findings for the
 * table. The constructor makes the four shortcut actions and the history submenu, adds the submenu
 * to both popup menus and the status bar, and points both tables' tooltips at facts kept in
 * table_. The build reports rows, clears and ends through rememberFacts, tableCleared and
 * buildEnded, so table_ follows what the table holds. Save, open and compare do their work in
 * job_, which reports progress, posts batches back to the window and ends with a callback. Each
 * command first refuses while a build or a job runs.
 */
#include "app/window_history.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelection>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/form1.h"
#include "app/history_dialogs.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/window_build.h"
#include "app/window_results.h"
#include "directory/domain_path.h"
#include "history/findings.h"
#include "platform/directory.h"
#include "platform/history_database.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"
#include "scan/access_text.h"
#include "view/person_lookup.h"

namespace vellora::app {
namespace {

// Wall-clock milliseconds since the epoch, the unit table_ takes for times; localTimeText turns
// them back into local time.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

// Opens or creates the history file. A failure becomes a StoreError carrying the platform's text,
// so callers catch a single exception type.
std::unique_ptr<history::HistoryStore> openStore(const std::u16string& path, bool create) {
    std::u16string error;
    auto store = platform::openHistoryDatabase(path, create, error);
    if (!store) throw history::StoreError(QString::fromStdU16String(error).toStdString());
    return store;
}

// The action is owned by owner and added to it, which is what makes its shortcut work.
QAction* command(QWidget* owner, const char* name, const QString& text, const QKeySequence& keys) {
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(keys);
    // The keys work anywhere in the window, whatever control has the focus.
    a->setShortcutContext(Qt::WindowShortcut);
    owner->addAction(a);
    return a;
}

}  // namespace

namespace {

// A stored build's time as the window writes it.
std::u16string localTimeText(std::int64_t ms) {
    // Local time of the machine, to the second, for example 2000-01-31 09:05:00 for a time in that
    // second.
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdU16String();
}

}  // namespace

WindowHistory::WindowHistory(TForm1& form) : form_(form), job_(&form, form.dispatcher()) {
    menu_ = new QMenu(qs(view::kHistoryMenuText), &form);
    menu_->setObjectName(QStringLiteral("HistoryMenu"));
    menu_->setFont(form.font());
    save_ = command(&form, "HistorySave", qs(view::kSaveCommandText),
                    QKeySequence(Qt::CTRL | Qt::Key_S));
    open_ = command(&form, "HistoryOpen", qs(view::kOpenCommandText),
                    QKeySequence(Qt::CTRL | Qt::Key_O));
    compare_ = command(&form, "HistoryCompare", qs(view::kCompareCommandText),
                       QKeySequence(Qt::CTRL | Qt::Key_D));
    findings_ = command(&form, "HistoryFindings", qs(view::kFindingsCommandText),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    menu_->addActions({save_, open_, compare_});
    menu_->addSeparator();
    menu_->addAction(findings_);
    // Both tables' tooltips read the facts behind the rows.
    const auto tips = [this](const scan::MatrixRow& row, int column) {
        return QString::fromStdU16String(table_.cellTip(row, column));
    };
    form.ListView1->matrix()->setCellTips(tips);
    form.ListView2->matrix()->setCellTips(tips);

    // Wraps a member function so that each action runs it through Messages::guarded with the form
    // as parent.
    auto guardedSlot = [this](void (WindowHistory::*fn)()) {
        return [this, fn] { Messages::guarded(&form_, [&] { (this->*fn)(); }); };
    };
    QObject::connect(save_, &QAction::triggered, &form, guardedSlot(&WindowHistory::saveToHistory));
    QObject::connect(open_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::openStoredBuild));
    QObject::connect(compare_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::compareWithStoredBuild));
    QObject::connect(findings_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::showFindings));

    // After the menus' own items, so none of them moves.
    for (QMenu* m : {form.PopupMenu1, form.PopupMenu2}) {
        m->addSeparator();
        m->addMenu(menu_);
    }
    // The status bar has no menu of its own: a right-click there reaches the history even with
    // an empty table, where the tables' menus do not open.
    form.StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        form.StatusBar1, &QWidget::customContextMenuRequested, menu_,
        [this](const QPoint& pos) { menu_->popup(form_.StatusBar1->mapToGlobal(pos)); });
}

WindowHistory::~WindowHistory() = default;

// Builds Qt's filter syntax with two entries, "name (pattern);;all-files name (*)".
QString WindowHistory::fileFilter() {
    return qs(view::kHistoryFilterName) + QStringLiteral(" (") + qs(view::kHistoryFilterPattern) +
           QStringLiteral(");;") + qs(view::kAllFilesName) + QStringLiteral(" (*)");
}

void WindowHistory::rememberFacts(const std::vector<scan::MatrixRow>& rows,
                                  const std::vector<scan::RowFacts>& facts) {
    table_.rememberFacts(rows, facts);
}

void WindowHistory::tableCleared() {
    table_.tableCleared(nowMs());
}

void WindowHistory::buildEnded() {
    table_.buildEnded(nowMs());
}

void WindowHistory::windowClosing() {
    job_.cancel();
}

// A running build is checked first, so its warning wins when a job also runs. True means the
// caller must return.
bool WindowHistory::refuseWhileBusy() {
    if (form_.build().controller().building()) {
        Messages::warning(&form_, qs(view::kWaitForBuildText));
        return true;
    }
    if (job_.running()) {
        Messages::warning(&form_, qs(view::kWaitForHistoryText));
        return true;
    }
    return false;
}

history::BuildInfo WindowHistory::tableInfo() const {
    view::TableSettings settings;
    // Who ran it, as vellora-scan --save names them: the signed-in domain user, else the login's
    // name from the environment, else the home folder's.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty()) user = QDir::home().dirName();
    settings.signedInUser =
        view::builderName(platform::systemSignedInUser(), user.toStdU16String());
    settings.computer = QSysInfo::machineHostName().toStdU16String();
    settings.folder = form_.EditFolder->text().toStdU16String();
    for (int i = 0; i < form_.ListBox1->count(); ++i)
        settings.entries.push_back(form_.ListBox1->item(i)->text().toStdU16String());
    settings.depth = form_.sSpinEdit1->currentValue();
    settings.user = form_.CBUser->text().toStdU16String();
    settings.skipSystem = form_.CBSystem->isChecked();
    settings.displayNames = form_.CBUserName->isChecked();
    const auto& c = form_.build().controller();
    // The build's state comes from whether the controller's last build was cancelled or left
    // incomplete.
    return table_.info(settings, table_.state(c.lastBuildCancelled(), c.lastBuildIncomplete()),
                       nowMs());
}

std::vector<history::FolderRecord> WindowHistory::tableFolders(
    const std::function<bool()>& stopped) const {
    // Failure reasons are read from the table's model by row index. stopped lets the caller
    // abandon the copy.
    const MatrixModel& matrix = *form_.ListView1->matrix();
    return table_.folders(
        matrix.rows(),
        [&](std::size_t r) { return matrix.failureReason(static_cast<int>(r)).toStdU16String(); },
        stopped);
}

void WindowHistory::showFolderRows(const QString& folder) {
    // Rows are searched in the full table, so a visible filtered table is removed first.
    if (form_.ListView2->isVisible()) form_.results().removeFilter();
    ResultTable& table = *form_.ListView1;
    const MatrixModel& matrix = *table.matrix();
    QItemSelection selection;
    int first = -1;
    for (int r = 0; r < matrix.rowCount(); ++r) {
        // The folder column must match exactly. Every matching row is selected across all columns,
        // not only the first.
        if (matrix.cellText(r, 0) != folder) continue;
        if (first < 0) first = r;
        selection.select(matrix.index(r, 0), matrix.index(r, MatrixModel::kColumns - 1));
    }
    // When no row matches, the selection and focus are left untouched.
    if (first < 0) return;
    table.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current index to the first match without changing the selection just
    // made.
    table.selectionModel()->setCurrentIndex(matrix.index(first, 0), QItemSelectionModel::NoUpdate);
    table.scrollTo(matrix.index(first, 0), QAbstractItemView::PositionAtTop);
    form_.activateWindow();
    table.setFocus(Qt::OtherFocusReason);
}

void WindowHistory::chooseStoredBuild(
    const QString& title, std::function<void(const QString& path, std::int64_t id)> chosen) {
    const QString path = Messages::openFile(&form_, title, fileFilter());
    if (path.isEmpty()) return;
    std::vector<history::BuildInfo> builds;
    try {
        // Reading the list of builds may throw StoreError, which is shown as an error before any
        // dialog opens.
        builds = view::storedBuilds(&openStore, path.toStdU16String());
    } catch (const history::StoreError& e) {
        Messages::error(&form_, QString::fromUtf8(e.what()));
        return;
    }
    if (builds.empty()) {
        Messages::information(&form_, qs(view::kNoStoredBuildsText));
        return;
    }
    // The dialog deletes itself on close. open() returns at once, so the choice arrives later
    // through accepted.
    auto* dialog = new BuildListDialog(&form_, title, builds);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, &form_, [this, dialog, path, chosen] {
        // A dialog accepted with no build chosen does nothing. chosen runs under
        // Messages::guarded, so an exception from it does not escape the slot.
        if (auto id = dialog->chosenBuild()) Messages::guarded(&form_, [&] { chosen(path, *id); });
    });
    dialog->open();
}

void WindowHistory::saveToHistory() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, qs(view::kNothingToSaveText));
        return;
    }
    // A non-empty reason from table_ stops the save and is shown as it stands.
    if (const auto why = table_.saveRefusal(&localTimeText); !why.empty()) {
        Messages::information(&form_, QString::fromStdU16String(why));
        return;
    }
    const QString path =
        Messages::saveFile(&form_, qs(view::kSaveTitle), fileFilter(), {},
                           qs(view::kHistoryExtension), /*confirmOverwrite=*/false);
    if (path.isEmpty()) return;
    // The settings are read from the controls now, before the job starts, and copied into the
    // job's body.
    auto info = tableInfo();
    // Shared so that the job's body can write the result and the finishing callback can read it.
    // It stays empty when the save yields none.
    auto saved = std::make_shared<std::optional<view::SavedBuild>>();
    job_.start(
        qs(view::kSavingLabel),
        [this, path = path.toStdU16String(), info, saved](const BackgroundJob::Context& context) {
            // The table is copied here, under the job's box, and freed here too (a million rows
            // take a good part of a second to free).
            *saved = view::saveBuild(
                &openStore, path, info,
                [&] { return tableFolders([&] { return context.cancelled(); }); },
                {[&] { return context.cancelled(); },
                 [&](long long done, long long total) { context.progress(done, total); }});
        },
        [this, saved] {
            // A save is reported only when it produced a result.
            if (*saved) Messages::information(&form_, qs(view::savedText(**saved)));
        });
}

void WindowHistory::openStoredBuild() {
    if (refuseWhileBusy()) return;
    chooseStoredBuild(qs(view::kOpenTitle), [this](const QString& path, std::int64_t id) {
        // Checked again, because a build or a job may have started while the dialog was open.
        if (refuseWhileBusy()) return;
        if (form_.ListView2->isVisible()) form_.results().removeFilter();
        // The table is emptied before loading, and clearRows also tells the history that the table
        // was cleared.
        form_.build().clearRows();
        auto info = std::make_shared<std::optional<history::BuildInfo>>();
        job_.start(
            qs(view::kLoadingLabel),
            [this, path = path.toStdU16String(), id, info](const BackgroundJob::Context& context) {
                *info = view::loadBuild(
                    &openStore, path, id,
                    {[&] { return context.cancelled(); },
                     [&](long long done, long long total) { context.progress(done, total); }},
                    [&](view::LoadedRows&& batch) {
                        // Each batch is moved into a posted call and is added to the window's
                        // table, facts and failure reasons there, not in the job's body.
                        context.post([this, batch = std::move(batch)] {
                            rememberFacts(batch.rows, batch.facts);
                            form_.ListView1->matrix()->appendRows(batch.rows);
                            for (const auto& [folder, reason] : batch.failures)
                                form_.ListView1->matrix()->setFailureReason(
                                    QString::fromStdU16String(folder),
                                    QString::fromStdU16String(reason));
                        });
                    });
            },
            [this, info] {
                // Without info the load gave no build, and table_ and the status are left as they
                // are.
                if (!*info) return;
                table_.buildLoaded(**info);
                form_.StatusBar1->setPanelText(
                    0, QString::fromStdU16String(table_.storedBuildStatus(&localTimeText)));
            });
    });
}

void WindowHistory::compareWithStoredBuild() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, qs(view::kNothingToCompareText));
        return;
    }
    chooseStoredBuild(qs(view::kCompareTitle), [this](const QString& path, std::int64_t id) {
        if (refuseWhileBusy()) return;
        // The table's own info is taken from the controls before the job starts.
        auto current = tableInfo();
        // The chosen build and the table are put side by side in a history of their own, which
        // goes when the comparison ends.
        auto scratch = std::make_shared<QTemporaryDir>();
        // The throw leaves the chosen callback, which runs under Messages::guarded.
        if (!scratch->isValid())
            throw std::runtime_error(
                QString(qs(view::kNoScratchText) + scratch->errorString()).toStdString());
        // One comparison window at a time: an open one is closed before the new one is made.
        if (changes_) changes_->close();
        auto* dialog = new ChangesDialog(
            &form_, qs(view::comparisonTitle(id, QDir::toNativeSeparators(path).toStdU16String())));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        changes_ = dialog;
        auto counts = std::make_shared<std::optional<view::ChangeCounts>>();
        job_.start(
            qs(view::kComparingLabel),
            [this, path = path.toStdU16String(), id, current, scratch,
             counts](const BackgroundJob::Context& context) {
                *counts = view::compareWithStored(
                    &openStore, path, id,
                    scratch->filePath(QStringLiteral("compare.db")).toStdU16String(), current,
                    [&] { return tableFolders([&] { return context.cancelled(); }); },
                    {[&] { return context.cancelled(); },
                     [&](long long done, long long total) { context.progress(done, total); }},
                    [&](std::vector<history::Change>&& batch) {
                        // Batches go to the dialog only while changes_ still holds one.
                        context.post([this, batch = std::move(batch)] {
                            if (changes_) changes_->addChanges(batch);
                        });
                    });
            },
            [this, counts] {
                // The summary is set only if the dialog is still held and the comparison produced
                // counts.
                if (changes_ && *counts)
                    changes_->setSummary(qs(view::comparisonSummary(**counts)));
            });
        // show() rather than open(), so the window stays usable while the dialog fills.
        dialog->show();
    });
}

void WindowHistory::showFindings() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, qs(view::kNothingToCheckText));
        return;
    }
    std::vector<history::FolderRecord> folders;
    {
        // A table of a million rows takes seconds to copy on this thread: the pointer says so.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // Restores the cursor when the block ends, also when tableFolders throws.
        struct RestoreCursor {
            ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
        } restoreCursor;
        // Called without a stop condition: the copy runs to the end on this thread.
        folders = tableFolders();
    }
    // The person query gets a factory for directory connections, so it opens connections of its
    // own.
    const std::vector<history::Finding> found = view::tableFindings(
        std::move(folders),
        view::personQuery(form_.users(), platform::systemTextService(),
                          directory::signedInDomain(platform::systemSignedInUser()),
                          [] { return platform::makeDirectoryConnection(); }));
    // As with comparisons, only one findings dialog is kept open.
    if (findingsDialog_) findingsDialog_->close();
    auto* dialog = new FindingsDialog(&form_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    findingsDialog_ = dialog;
    dialog->addFindings(found);
    dialog->setSummary(qs(view::findingsSummary(found.size())));
    // Choosing a folder in the dialog selects that folder's rows in the full table, under
    // Messages::guarded.
    QObject::connect(dialog, &FindingsDialog::folderChosen, &form_, [this](const QString& folder) {
        Messages::guarded(&form_, [&] { showFolderRows(folder); });
    });
    dialog->show();
}

}  // namespace vellora::app
