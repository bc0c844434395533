#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "history/history_store.h"
#include "scan/scan_state.h"
#include "view/history_commands.h"

class QAction;
class QMenu;

namespace vellora::app {

class ChangesDialog;
class FindingsDialog;
class TForm1;

// The history of builds as the window works with it: saving the full table into a history file,
// opening a stored build into it, comparing the table with a stored build, and the findings of
// the table. The commands sit in a submenu of both result tables' context menus and of the
// status bar's, with keyboard shortcuts that work anywhere in the window. Owned by the window.
class WindowHistory {
  public:
    explicit WindowHistory(TForm1& form);
    ~WindowHistory();

    // The file filter of the save and open dialogs.
    static QString fileFilter();

    QMenu* menu() const { return menu_; }
    QAction* saveAction() const { return save_; }
    QAction* openAction() const { return open_; }
    QAction* compareAction() const { return compare_; }
    QAction* findingsAction() const { return findings_; }
    // The job saving, loading or comparing; running() while it works.
    const BackgroundJob& job() const { return job_; }

    // The facts behind the rows of one folder, as a build hands them on: what a history keeps
    // beside the texts. Rows without facts (pasted, say) are kept with none.
    void rememberFacts(const std::vector<scan::MatrixRow>& rows,
                       const std::vector<scan::RowFacts>& facts);
    // The table was emptied for a new build.
    void tableCleared();
    // The build behind the table ended (finished or cancelled).
    void buildEnded();
    void windowClosing();

    void saveToHistory();
    void openStoredBuild();
    void compareWithStoredBuild();
    void showFindings();

    // The full table as folders in the order they first appear, each with its rows and the facts
    // remembered for them. Saving and comparing call it on their job's thread: nothing writes to
    // the table or to the facts while a history job runs, since the job's box is modal over the
    // window and every window it owns, no build runs beside a job (refuseWhileBusy; a build
    // that ended has flushed its rows) and the only job that adds rows is opening a build, which
    // is then the job itself. `stopped` is asked every 1024 rows; a true answer ends the copy by
    // throwing view::JobStopped.
    std::vector<history::FolderRecord> tableFolders(
        const std::function<bool()>& stopped = {}) const;
    // Selects the rows of `folder` in the full table (shown if the filtered one was) and
    // scrolls to the first.
    void showFolderRows(const QString& folder);

  private:
    bool refuseWhileBusy();
    history::BuildInfo tableInfo() const;
    // Asks for a history file, then for a build of it; runs `chosen` with both.
    void chooseStoredBuild(const QString& title,
                           std::function<void(const QString& path, std::int64_t id)> chosen);

    TForm1& form_;
    QMenu* menu_;
    QAction* save_;
    QAction* open_;
    QAction* compare_;
    QAction* findings_;
    // The facts behind the rows, and the build behind the table or the stored one it was
    // loaded from, until the next build.
    view::TableHistory table_;
    BackgroundJob job_;
    QPointer<ChangesDialog> changes_;
    QPointer<FindingsDialog> findingsDialog_;
};

}  // namespace vellora::app
