#pragma once
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/history_modes.h"
#include "cli/options.h"
#include "cli/output_channel.h"
#include "cli/progress_line.h"
#include "common/event_loop_dispatcher.h"
#include "scan/build_controller.h"

namespace vellora::cli {

// The build's window, as the command line shows it: rows to standard output, status texts and
// reasons to standard error. An interrupt acts like a click on "Прервать", seen where the window
// would handle input.
class CliView final : public scan::BuildView {
  public:
    // `interrupted` is the flag the signal handler sets.
    CliView(const Options& options, common::EventLoopDispatcher& loop, OutputChannel& rows,
            OutputChannel& status, const volatile sig_atomic_t& interrupted);

    void attach(scan::BuildController* controller) { controller_ = controller; }
    // Each batch of rows is also handed here (the export files of --csv and --xlsx).
    void copyRowsTo(std::function<void(const std::vector<scan::MatrixRow>&)> copy) {
        rowCopy_ = std::move(copy);
    }
    // Each folder's rows, with the facts behind them, also go here (--save, --findings).
    void recordTo(BuildRecorder* recorder) { recorder_ = recorder; }
    void pollInterrupt();
    // An interrupt has come that the build has not seen yet.
    bool interruptPending() const { return interrupted_ && !cancelSeen_; }
    bool anyErrorRow() const { return errorRows_; }
    void flushAll();
    // The build is over: the progress line goes, everything is written out.
    void finish();

    void processPendingEvents() override;
    void appendRows(std::vector<scan::MatrixRow> rows) override;
    bool wantsRowFacts() override { return recorder_ != nullptr; }
    void rowFacts(std::vector<scan::RowFacts> facts) override { facts_ = std::move(facts); }
    void setStatus(int panel, std::u16string_view text) override;
    void showMessage(std::u16string_view text) override;
    void folderFailed(std::u16string_view path, std::u16string_view reason) override;
    void folderUnlisted(std::u16string_view path, std::u16string_view reason) override;
    std::u16string userText() override { return options_.user; }
    bool skipSystem() override { return options_.skipSystem; }
    bool displayNames() override { return options_.displayNames; }

    std::u16string folderText() override { return {}; }
    std::vector<std::u16string> shareEntries() override { return {}; }
    int depth() override { return options_.depth; }
    void clearRows() override {}
    void buildStarted() override {}
    void buildCancelled() override {}
    void buildFinished() override {}
    void focusResults() override {}

  private:
    void statusLine(std::u16string_view text);
    void showProgress();
    void flushNowAndThen();

    const Options& options_;
    common::EventLoopDispatcher& loop_;
    OutputChannel& rows_;
    OutputChannel& status_;
    scan::BuildController* controller_ = nullptr;
    const volatile sig_atomic_t& interrupted_;
    std::function<void(const std::vector<scan::MatrixRow>&)> rowCopy_;
    BuildRecorder* recorder_ = nullptr;
    std::vector<scan::RowFacts> facts_;
    bool cancelSeen_ = false;
    bool errorRows_ = false;
    std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
    std::string line_;
    std::u16string currentFolder_;
    std::u16string foldersDone_;
    // Without --verbose: the folder count last written as a line, and the terminal's progress
    // line (none when standard error is not a terminal).
    std::u16string foldersDoneWritten_;
    std::unique_ptr<ProgressLine> progress_;
    std::size_t rowCount_ = 0;
};

}  // namespace vellora::cli
