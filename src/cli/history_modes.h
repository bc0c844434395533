#pragma once
// vellora-scan and the history of builds: keeping a build (--save), finding risks in it
// (--findings), and reading a history back (--history, --diff, --findings DB).
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/output_channel.h"
#include "common/mutex.h"
#include "directory/user_list.h"
#include "history/findings.h"
#include "history/history_store.h"
#include "platform/text_service.h"
#include "scan/scan_state.h"

namespace vellora::cli {

// Whether the operands of --findings name a stored build (a database file) rather than roots.
bool findingsOfStoredBuild(const Options& options);

// --history DB, --diff DB [OLD NEW], --findings DB [BUILD]. Return the exit status.
int runHistory(const Options& options, OutputChannel& rows, OutputChannel& status);
int runDiff(const Options& options, OutputChannel& rows, OutputChannel& status);
int runStoredFindings(const Options& options, const directory::UserList& users,
                      const platform::TextService& text, OutputChannel& rows,
                      OutputChannel& status);

// What a running build hands on, folder by folder: into the database of --save and through the
// rules of --findings (their lines to standard output).
class BuildRecorder {
  public:
    BuildRecorder(const Options& options, const directory::UserList& users,
                  const platform::TextService& text, OutputChannel& rows, OutputChannel& status);
    ~BuildRecorder();

    // Opens the database of --save (exit status 73 with the reason when it cannot be used),
    // else -1. Nothing is stored before start().
    int open();
    bool wanted() const { return store_ || rules_; }
    void start(const std::vector<std::u16string>& roots);
    void folder(std::vector<scan::MatrixRow> rows, std::vector<scan::RowFacts> facts);
    void folderFailed(std::u16string_view reason);
    // The build ended. Returns an exit status when the build could not be kept whole, else -1.
    int finish(history::BuildState state);

  private:
    // What the saving thread is handed, in build order: a folder, or that the last one failed.
    struct Work {
        history::FolderRecord folder;
        bool failedMark = false;
    };
    using Batch = std::vector<Work>;
    void storeFailed(const std::string& what);
    void queue(Work work);
    void handOver() EXCLUDES(mutex_);
    void saveLoop() EXCLUDES(mutex_);
    void stopSaving() EXCLUDES(mutex_);

    const Options& options_;
    OutputChannel& rows_;
    OutputChannel& status_;
    std::unique_ptr<history::HistoryStore> store_;
    std::optional<history::FindingRules> rules_;
    bool storeFailed_ = false;
    bool started_ = false;
    // Folders are written on a thread of their own, so that the build does not wait for the
    // database; the store is used by that thread alone between start() and finish(). They are
    // handed over in batches: one hand-off a folder costs the two threads more than the inserts.
    std::thread saver_;
    Batch batch_;  // the owner's, not handed over yet
    std::chrono::steady_clock::time_point batchStart_;
    common::Mutex mutex_;
    common::CondVar changed_;
    std::deque<Batch> work_ GUARDED_BY(mutex_);
    bool ending_ GUARDED_BY(mutex_) = false;
    std::string saveError_
        GUARDED_BY(mutex_);  // the saving thread's failure, reported on the owner
    std::string line_;
};

}  // namespace vellora::cli
