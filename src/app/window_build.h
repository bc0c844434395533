#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

#include "app/qt_message_service.h"
#include "platform/folder_security.h"
#include "scan/build_controller.h"
#include "scan/remote_reader.h"
#include "scan/subfolder_scan.h"

namespace vellora::app {

class TForm1;

// The build of the access matrix as the window runs it: the window's controls seen through the
// build's view, the build controller, and the subfolder walk below the roots. Owned by the
// window; destroying it ends a running walk (the window shuts its dispatcher down first, so a
// folder hand-off in progress is released).
class WindowBuild final : public scan::BuildView {
  public:
    explicit WindowBuild(TForm1& form);
    ~WindowBuild() override;

    scan::BuildController& controller() { return controller_; }
    scan::SubfolderScan& subfolders() { return subfolders_; }

    // The window is closing: the build is cancelled, a running walk is asked to stop, no further
    // folder is read and nothing more reaches the table.
    void windowClosing();

    // ReaderView
    void processPendingEvents() override;
    void appendRows(std::vector<scan::MatrixRow> rows) override;
    // The facts behind the rows go to the history, which keeps them beside the table.
    bool wantsRowFacts() override { return true; }
    void rowFacts(std::vector<scan::RowFacts> facts) override { pendingFacts_ = std::move(facts); }
    void setStatus(int panel, std::u16string_view text) override;
    void showMessage(std::u16string_view text) override;
    std::u16string userText() override;
    bool skipSystem() override;
    bool displayNames() override;
    void folderFailed(std::u16string_view path, std::u16string_view reason) override;

    // BuildView
    std::u16string folderText() override;
    std::vector<std::u16string> shareEntries() override;
    int depth() override;
    void clearRows() override;
    void focusResults() override;
    void buildStarted() override;
    void buildCancelled() override;
    void buildFinished() override;

  private:
    // Rows and the texts of the current folder and the count arrive once per folder, thousands of
    // times a second; the table and the status bar take them in batches, a few times a second,
    // so that painting does not set the pace of a build.
    void scheduleFlush();
    void flush();

    TForm1& form_;
    std::vector<scan::MatrixRow> pendingRows_;
    std::vector<scan::RowFacts> pendingFacts_;
    std::array<std::optional<QString>, 3> pendingStatus_;
    QTimer flushTimer_;
    QElapsedTimer sinceEvents_;
    bool closing_ = false;
    std::unique_ptr<scan::WindowFolderSecurity> security_;
    QtMessageService messages_;
    scan::BuildController controller_;
    scan::SubfolderScan subfolders_;
};

}  // namespace vellora::app
