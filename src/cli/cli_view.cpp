#include "cli/cli_view.h"

#include "cli/row_format.h"
#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::cli {

CliView::CliView(const Options& options, common::EventLoopDispatcher& loop, OutputChannel& rows,
                 OutputChannel& status, const volatile sig_atomic_t& interrupted)
    : options_(options), loop_(loop), rows_(rows), status_(status), interrupted_(interrupted) {
    // Two lines per folder would flood a terminal: it gets one line that rewrites itself, unless
    // the rows themselves go to a terminal (they would break into it, and show progress anyway).
    if (!options_.verbose && isTerminal(2) && (options_.noRows || !isTerminal(1)))
        progress_ = std::make_unique<ProgressLine>(status_, standardErrorColumns());
}

void CliView::pollInterrupt() {
    if (interrupted_ && !cancelSeen_ && controller_) {
        cancelSeen_ = true;
        controller_->cancel();
    }
}

void CliView::processPendingEvents() {
    loop_.processPending();
    pollInterrupt();
}

void CliView::appendRows(std::vector<scan::MatrixRow> rows) {
    rowCount_ += rows.size();
    if (rowCopy_) rowCopy_(rows);
    // --no-rows: the rows go only to the export files; --findings: the findings are the output.
    if (!options_.noRows && !options_.findings) {
        for (const auto& row : rows) {
            line_.clear();
            if (options_.json)
                appendJsonRow(line_, row);
            else
                appendTsvRow(line_, row);
            rows_.append(line_);
        }
    }
    // Last, so that the rows move on rather than being copied.
    if (recorder_) recorder_->folder(std::move(rows), std::move(facts_));
    facts_.clear();
    flushNowAndThen();
}

void CliView::setStatus(int panel, std::u16string_view text) {
    // A status text set again to what it shows (the current folder by the walk, then by the
    // reader) is not a new line. The build's status is always written: its last line is the
    // outcome, even when a cancel already showed the same text.
    if (panel == 1 || panel == 2) {
        std::u16string& shown = panel == 1 ? currentFolder_ : foldersDone_;
        if (shown == text) return;
        shown = text;
        if (!options_.verbose) {
            showProgress();
            return;
        }
    } else if (!options_.verbose && text != scan::kStatusWorking &&
               foldersDone_ != foldersDoneWritten_) {
        // A cancel or the end: the count of folders read goes with it.
        foldersDoneWritten_ = foldersDone_;
        if (progress_) progress_->clear();
        statusLine(foldersDone_);
    }
    if (progress_) progress_->clear();
    statusLine(text);
    flushNowAndThen();
}

void CliView::showMessage(std::u16string_view text) {
    statusLine(text);
    flushAll();
}

void CliView::folderFailed(std::u16string_view path, std::u16string_view reason) {
    errorRows_ = true;
    if (recorder_) recorder_->folderFailed(reason);
    statusLine(u"vellora-scan: " + std::u16string(path) + u": " +
               (reason.empty() ? std::u16string(u"cannot be read") : std::u16string(reason)));
}

void CliView::folderUnlisted(std::u16string_view path, std::u16string_view reason) {
    // Not a warning: the matrix lacks everything below the folder, and the build ends with an
    // error status.
    statusLine(u"vellora-scan: " + std::u16string(path) + u": cannot list the folder (" +
               std::u16string(reason) + u"); the folders below it are missing");
}

void CliView::showProgress() {
    if (!progress_) return;
    const std::size_t folders =
        controller_
            ? std::size_t(controller_->state().RootCount + controller_->state().SubfolderCount)
            : 0;
    const std::u16string_view folder =
        std::u16string_view(currentFolder_)
            .substr(std::min(currentFolder_.size(), scan::kCurrentFolderPrefix.size()));
    progress_->update(folders, rowCount_, folder);
}

void CliView::finish() {
    if (progress_) progress_->clear();
    flushAll();
}

void CliView::flushAll() {
    rows_.flush();
    status_.flush();
}

void CliView::statusLine(std::u16string_view text) {
    line_.clear();
    // Paths in status lines are written like the rows' (their own bytes, no raw line breaks).
    appendTsvLine(line_, text);
    status_.append(line_);
}

// Rows and status lines are written out a few times a second: writing each folder's rows and its
// status lines at once would cost more than reading the folder.
void CliView::flushNowAndThen() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ < std::chrono::milliseconds(100)) return;
    lastFlush_ = now;
    flushAll();
}

}  // namespace vellora::cli
