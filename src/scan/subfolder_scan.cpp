#include "scan/subfolder_scan.h"

#include "platform/dispatcher.h"
#include "platform/path_text.h"

namespace vellora::scan {

TSubfolderScan::TSubfolderScan(TBuildController& controller,
                               const walker::TFindFileServices& services)
    : controller_(controller), dispatcher_(*services.dispatcher), findFile_(services) {
    // Only folders, from the roots' direct subfolders down; hidden and system folders stay
    // at their default (unset), so they are neither reported nor entered.
    findFile_.Criteria().Files().SetMinLevel(1);
    findFile_.Criteria().Attributes().SetDirectory(walker::fsAnySet);
    findFile_.SetThreaded(true);
    findFile_.OnSearchBegin = [this](walker::TFindFile& s) { FindFile1SearchBegin(s); };
    findFile_.OnFolderChange = [this](walker::TFindFile& s, const std::u16string& folder,
                                      walker::TFolderIgnore& ignore) {
        FindFile1FolderChange(s, folder, ignore);
    };
    findFile_.OnFileMatch = [this](walker::TFindFile& s, const walker::TFileDetails& info) {
        FindFile1FileMatch(s, info);
    };
    findFile_.OnSearchFinish = [this](walker::TFindFile& s) { FindFile1SearchFinish(s); };
    findFile_.OnFolderUnlisted = [this](walker::TFindFile& s, const std::u16string& folder,
                                        const std::u16string& reason) {
        if (!dispatcher_.send([&] { controller_.subfolderUnlisted(folder, reason); })) s.Abort();
    };
}

// The walker's destructor aborts a running walk and waits for its worker; a hand-off the worker
// is blocked in is released by the owner's dispatcher shutting down first.
TSubfolderScan::~TSubfolderScan() = default;

void TSubfolderScan::StartWalk(const std::vector<std::u16string>& targets, int depth) {
    auto& files = findFile_.Criteria().Files();
    files.SetPaths(targets);
    files.SetMaxLevel(static_cast<std::uint16_t>(depth));
    // Ignored while a cancelled walk is still ending: that walk's finish then ends this build too.
    findFile_.Execute();
}

void TSubfolderScan::AbortWalk() { findFile_.Abort(); }

void TSubfolderScan::FindFile1SearchBegin(walker::TFindFile& sender) {
    // A cancel that came while the roots were read: the walk reports nothing and finishes at once.
    if (controller_.state().Cancelled) sender.Abort();
}

void TSubfolderScan::FindFile1FolderChange(walker::TFindFile&, const std::u16string&,
                                           walker::TFolderIgnore&) {}

void TSubfolderScan::FindFile1FileMatch(walker::TFindFile& sender,
                                        const walker::TFileDetails& fileInfo) {
    std::u16string path = fileInfo.Location + fileInfo.Name;
    path.push_back(paths::separatorOf(fileInfo.Location));
    // The folder is read on the owner thread; the walker goes on only once it is done. An owner
    // that no longer serves hand-offs (the window is closing) ends the walk.
    if (!dispatcher_.send([this, &path] { controller_.readSubfolder(path); })) sender.Abort();
}

void TSubfolderScan::FindFile1SearchFinish(walker::TFindFile&) { controller_.FinishBuild(); }

}  // namespace vellora::scan
