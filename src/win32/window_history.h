#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "scan/scan_state.h"
#include "view/history_commands.h"
#include "win32/background_job.h"
#include "win32/list_window.h"

namespace vellora::win32 {

class TForm1;

// The history of builds as the Win32 window works with it, on the core's commands: saving the
// full table into a history file, opening a stored build into it, comparing the table with a
// stored build, and the findings of the table. The commands sit in a submenu "История сборок"
// after a separator in both result tables' menus and in the status bar's menu, with keys that
// work anywhere in the window (Ctrl+S, Ctrl+O, Ctrl+D, Ctrl+Shift+F). Owned by the window.
class WindowHistory {
  public:
    enum Id : int { kSave = 300, kOpen, kCompare, kFindings };

    explicit WindowHistory(TForm1& form);
    ~WindowHistory();

    // The status bar's menu: the history commands alone.
    HMENU statusMenu() const { return statusMenu_; }
    // The keys of the commands, for the window's message loop.
    HACCEL accelerators() const { return accelerators_; }
    // Runs the command of a menu item or key; false for an identifier not of the history's.
    bool command(int id);

    const BackgroundJob& job() const { return job_; }
    BackgroundJob& job() { return job_; }
    // The windows of the commands, while open (else nothing).
    ListWindow* buildList() const { return open(buildList_); }
    ListWindow* changes() const { return open(changes_); }
    ListWindow* findings() const { return open(findings_); }
    // Tab, Enter and Escape in the commands' windows.
    bool dialogMessage(MSG& msg) const;

    // The facts behind the rows a build hands on with them.
    void rememberFacts(const std::vector<scan::MatrixRow>& rows,
                       const std::vector<scan::RowFacts>& facts);
    void tableCleared();
    void buildEnded();
    void windowClosing();

    void saveToHistory();
    void openStoredBuild();
    void compareWithStoredBuild();
    void showFindings();

    // The full table as folders with their facts (see view::TableHistory::folders). Saving and
    // comparing call it on their job's thread: nothing writes to the table meanwhile, since the
    // job's box keeps the window from input and no build runs beside a job.
    std::vector<history::FolderRecord> tableFolders(
        const std::function<bool()>& stopped = {}) const;
    // Selects the rows of `folder` in the full table (shown if the filtered one was) and
    // scrolls to the first.
    void showFolderRows(const std::u16string& folder);

  private:
    static ListWindow* open(const std::unique_ptr<ListWindow>& w) {
        return w && w->isOpen() ? w.get() : nullptr;
    }
    void fillMenu(HMENU menu) const;
    bool refuseWhileBusy();
    history::BuildInfo tableInfo() const;
    // Asks for a history file, then for a build of it; runs `chosen` with both.
    void chooseStoredBuild(std::u16string_view title,
                           std::function<void(const std::u16string& path, std::int64_t id)> chosen);

    TForm1& form_;
    HMENU statusMenu_ = nullptr;
    HACCEL accelerators_ = nullptr;
    view::TableHistory table_;
    BackgroundJob job_;
    std::unique_ptr<ListWindow> buildList_;
    std::unique_ptr<ListWindow> changes_;
    std::unique_ptr<ListWindow> findings_;
};

}  // namespace vellora::win32
