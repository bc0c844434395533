#pragma once
#include <string>
#include <vector>

#include "scan/build_controller.h"
#include "walker/find_file.h"

namespace vellora::scan {

// The second half of a build: the folder walker FindFile1 runs over the build's roots in its own
// thread and reports every folder below the roots down to the chosen depth (hidden and system folders
// are neither reported nor entered). Each reported folder is handed to the owner thread and read
// there, one at a time in the walker's order; the walk's finish ends the build.
class TSubfolderScan final : public SubfolderScan {
  public:
    // services.dispatcher must be the owner thread's (the window's main thread, the command
    // line's event loop). The controller must outlive the scan.
    TSubfolderScan(TBuildController& controller, const walker::TFindFileServices& services);
    ~TSubfolderScan() override;

    void StartWalk(const std::vector<std::u16string>& targets, int depth) override;
    void AbortWalk() override;

    walker::TFindFile& FindFile1() { return findFile_; }

  private:
    void FindFile1SearchBegin(walker::TFindFile& sender);
    void FindFile1FolderChange(walker::TFindFile& sender, const std::u16string& folder,
                               walker::TFolderIgnore& ignoreFolder);
    void FindFile1FileMatch(walker::TFindFile& sender, const walker::TFileDetails& fileInfo);
    void FindFile1SearchFinish(walker::TFindFile& sender);

    TBuildController& controller_;
    platform::Dispatcher& dispatcher_;
    walker::TFindFile findFile_;
};

}  // namespace vellora::scan
