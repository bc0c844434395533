#pragma once
#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "scan/build_controller.h"
#include "scan/remote_reader.h"
#include "scan/subfolder_scan.h"

namespace vellora::win32 {

class TForm1;

// The build of the access matrix as the Win32 window runs it: the window's controls seen through
// the build's view, the core's build controller and the subfolder walk below the roots. Owned by
// the window; destroying it ends a running walk (the window shuts its dispatcher down first, so a
// folder hand-off in progress is released).
class WindowBuild final : public scan::BuildView {
  public:
    static constexpr UINT_PTR kFlushTimer = 1;

    explicit WindowBuild(TForm1& form);
    ~WindowBuild() override;

    scan::BuildController& controller() { return controller_; }

    // The window is closing: the build is cancelled, a running walk is asked to stop, no further
    // folder is read and nothing more reaches the table.
    void windowClosing();
    // Shows the rows and status texts held back (the flush timer's tick).
    void flush();

    // ReaderView
    void processPendingEvents() override;
    void appendRows(std::vector<scan::MatrixRow> rows) override;
    void setStatus(int panel, std::u16string_view text) override;
    void showMessage(std::u16string_view text) override;
    void folderFailed(std::u16string_view path, std::u16string_view reason) override;
    // The facts behind the rows go to the history with them.
    bool wantsRowFacts() override { return true; }
    void rowFacts(std::vector<scan::RowFacts> facts) override { pendingFacts_ = std::move(facts); }
    std::u16string userText() override;
    bool skipSystem() override;
    bool displayNames() override;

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
    class WindowMessages;

    void scheduleFlush();
    // Dispatches the thread's pending messages; stops early once the window closes.
    void pumpMessages();

    TForm1& form_;
    std::vector<scan::MatrixRow> pendingRows_;
    std::vector<scan::RowFacts> pendingFacts_;  // of the next appendRows
    std::array<std::optional<std::u16string>, 3> pendingStatus_;
    bool flushScheduled_ = false;
    std::chrono::steady_clock::time_point lastEvents_{};
    bool closing_ = false;
    std::unique_ptr<scan::WindowFolderSecurity> security_;
    std::unique_ptr<WindowMessages> messages_;
    scan::BuildController controller_;
    scan::SubfolderScan subfolders_;
};

}  // namespace vellora::win32
