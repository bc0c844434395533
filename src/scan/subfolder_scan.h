#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "scan/build_controller.h"
#include "scan/read_ahead.h"
#include "walker/find_file.h"

namespace vellora::scan {

// The second half of a build: the folder walker FindFile1 runs over the build's roots in its own
// thread and reports every folder below the roots down to the chosen depth (hidden and system
// folders are neither reported nor entered). Each reported folder is read on the owner thread, one
// at a time in the walker's order; the walk's finish ends the build once every reported folder is
// read.
//
// With read-ahead workers the walker does not wait for each folder: it hands folders on in
// batches, workers read the descriptors of those the security backend reads ahead (on a share;
// they also list the folders the walk enters next) while the owner thread turns earlier ones into
// rows, and the owner reads the others (local folders, whose read costs less than handing it to
// another thread) itself. The owner takes the folders strictly in the walker's order, so rows,
// status texts and counts are what reading them one at a time gives. At most a window of folders is
// read ahead; a cancel drops them, and no folder after the one being read when the cancel came is
// read. Without workers each folder is handed to the owner thread and the walker waits until it is
// read.
class SubfolderScan final : public SubfolderWalk {
  public:
    // services.dispatcher must be the owner thread's (the window's main thread, the command
    // line's event loop). The controller must outlive the scan.
    SubfolderScan(BuildController& controller, const walker::FindFileServices& services,
                  ReadAheadSettings readAhead = defaultReadAhead());
    ~SubfolderScan() override;

    void StartWalk(const std::vector<std::u16string>& targets, int depth) override;
    void abortWalk() override;

    walker::TFindFile& FindFile1() { return findFile_; }

  private:
    void handleSearchBegin(walker::TFindFile& sender);
    void handleFolderChange(walker::TFindFile& sender, const std::u16string& folder,
                            walker::TFolderIgnore& ignoreFolder);
    void handleFileMatch(walker::TFindFile& sender, const walker::TFileDetails& fileInfo);
    void handleSearchFinish(walker::TFindFile& sender);

    // Owner thread: the reports that are ready, in order; ends the build once the walk has ended
    // and nothing it reported is left.
    void deliver();
    // Walker thread: hands `report` on with those before it, at once or when a batch is full.
    void hand(walker::TFindFile& sender, WalkReport report, bool now);
    void postDelivery();

    BuildController& controller_;
    common::Dispatcher& dispatcher_;
    std::unique_ptr<ReadAhead> readAhead_;  // absent: one folder at a time
    std::size_t batch_;
    std::vector<WalkReport> handing_;  // the walker's reports not handed on yet
    // Folders the walk handed on open (WalkReport::folder) and not closed yet; the walk holds up
    // to 256 itself, and descriptors are few (1,024 by default).
    std::shared_ptr<std::atomic<std::size_t>> handedOpen_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    static constexpr std::size_t kHandedOpenLimit = 256;
    walker::TFindFile findFile_;
    // Reports taken from the read-ahead and not yet read, and the walk they belong to.
    std::deque<WalkReport> taken_;
    std::uint64_t takenGeneration_ = 0;
    bool delivering_ = false;
    std::uint64_t delivered_ = 0;  // the clock is looked at every few folders
    bool walkEnded_ = false;       // the walker has finished; its reports are still being read
    // Calls posted to the owner thread hold it weakly: they do nothing once the scan is gone.
    std::shared_ptr<SubfolderScan*> token_;
};

}  // namespace vellora::scan
