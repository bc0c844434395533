#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/user_list.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/text_service.h"
#include "scan/folder_access_reader.h"
#include "scan/scan_state.h"

namespace vellora::scan {

class ServerReadAhead;

// The window as the build sees it: the reader's view plus the build's own controls. The window,
// the command line and the tests each implement it. Main thread only.
class BuildView : public ReaderView {
  public:
    virtual std::u16string folderText() = 0;                 // EditFolder
    virtual std::vector<std::u16string> shareEntries() = 0;  // ListBox1, in list order
    virtual int depth() = 0;                                 // sSpinEdit1 (0..9, 0 = no limit)

    virtual void clearRows() = 0;     // empties the full table ListView1 only
    virtual void focusResults() = 0;  // input focus to ListView1

    // What a build does to the window's controls; the window keeps the rules in one place.
    // Started: the drop hint Panel6 hidden, the busy indicator shown, Button2 disabled,
    // BtnCancel enabled. Cancelled: BtnCancel disabled, Button2 enabled. Finished: Button2
    // enabled, BtnCancel disabled, the busy indicator hidden.
    virtual void buildStarted() = 0;
    virtual void buildCancelled() = 0;
    virtual void buildFinished() = 0;

    // The walk could not list a folder, so nothing below it is in the matrix; the system's reason.
    virtual void folderUnlisted(std::u16string_view /*path*/, std::u16string_view /*reason*/) {}
};

// The walk below the roots. StartWalk is called once per build after the roots are read, with
// every target in order and the depth read when the build started; the walk must end with
// BuildController::FinishBuild() on the main thread, also when it has nothing to do, and report
// each folder through BuildController::readSubfolder() on the main thread, one at a time.
// If the build's state is Cancelled when StartWalk is called, the walk reports nothing.
class SubfolderWalk {
  public:
    virtual ~SubfolderWalk() = default;
    virtual void StartWalk(const std::vector<std::u16string>& targets, int depth) = 0;
    // Asks a running walk to stop; without effect when no walk runs.
    virtual void abortWalk() = 0;
};

// One root of a build.
struct BuildRoot {
    std::u16string target;       // the folder, ending in its separator
    bool fromShareList = false;  // share roots set ServerName and are skipped once cancelled
    std::u16string serverName;   // for share roots: the server named by the entry
};

// The server part of a share entry "\\server\share": from the third character, at most 100
// characters, up to the first "\"; empty when that holds no "\".
std::u16string shareServerName(std::u16string_view entry);

// The roots of a build: the folder field when it holds text (SMB forms written as \\server\...),
// otherwise every share entry (an empty one included); each with its separator appended.
std::vector<BuildRoot> formRoots(std::u16string_view folderText,
                                 const std::vector<std::u16string>& shareEntries);

// The server that names the accounts of a folder that is not a share root: the folder's own
// server for an SMB folder, this computer for a local one.
std::u16string serverOfFolder(std::u16string_view path);

// "Построить матрицу прав доступа" and "Прервать".
class BuildController {
  public:
    // With a file system, a folder root that lies on a mounted share is read from the share.
    BuildController(BuildView& view, platform::FolderSecurity& security,
                    const platform::TextService& text, const directory::UserLookup& users,
                    const platform::FileSystem* fileSystem = nullptr);
    ~BuildController();

    // The walk to run after the roots; nullptr restores the one that ends the build at once.
    void setSubfolderWalk(SubfolderWalk* scan);
    // Reads the roots of each build ahead, and their trees, several servers at once; the
    // controller's security (and the walk's file system) must be the read-ahead's. nullptr: none.
    void setServerReadAhead(ServerReadAhead* servers) { servers_ = servers; }

    // Builds from the window's folder field or share list. A click after a cancel, while the
    // cancelled build is still letting go (a server that does not answer, a walk ending), takes its
    // roots and depth now and starts once that build has ended, so nothing of the old build
    // reaches the new one; a cancel meanwhile drops it.
    void startBuild();
    // Builds from roots the caller has formed (the command line: several roots of either kind).
    void startBuildFrom(std::vector<BuildRoot> roots);
    void cancel();
    void FinishBuild();
    // The window is going away: the build is cancelled, a running walk is asked to stop, and a
    // build that is reading its roots reads no further root and starts no walk. No build starts
    // afterwards.
    void shutdown();

    // One folder the walk reports: status texts, SubfolderCount, then the folder's rows; from
    // `read` when its descriptor was read ahead.
    void readSubfolder(const std::u16string& path,
                       std::optional<platform::FolderRead> read = std::nullopt);
    // A folder the walk could not list: the build ends incomplete, naming it.
    void subfolderUnlisted(const std::u16string& path, const std::u16string& reason);

    const TScanState& state() const { return state_; }
    // What reads the build's folders (reading ahead of the rows, where it can).
    platform::FolderSecurity& security() { return security_; }
    // From the start of a build until FinishBuild.
    bool building() const { return building_; }
    // Whether the last finished build ended cancelled.
    bool lastBuildCancelled() const { return lastCancelled_; }
    // Whether the last finished build missed folders the walk could not list (the matrix lacks
    // what lies below them).
    bool lastBuildIncomplete() const { return lastIncomplete_; }
    // A build waits for a cancelled one to end.
    bool buildWaiting() const { return waiting_.has_value(); }

  private:
    struct Request {
        std::vector<BuildRoot> roots;
        int depth = 0;
    };
    // Whether a new build may be asked for now: none runs, or the running one was cancelled.
    bool acceptsBuild() const;
    void requestBuild(Request request);
    void runBuild(Request request);
    TReaderMode currentMode();

    BuildView& view_;
    platform::FolderSecurity& security_;
    const platform::FileSystem* fileSystem_;
    FolderAccessReader reader_;
    TScanState state_;
    std::unique_ptr<SubfolderWalk> finishAtOnce_;
    SubfolderWalk* scan_;
    ServerReadAhead* servers_ = nullptr;
    bool building_ = false;
    bool readingRoots_ = false;
    bool lastCancelled_ = false;
    bool lastIncomplete_ = false;
    bool shutDown_ = false;
    std::int64_t unlistedCount_ = 0;
    std::u16string firstUnlisted_;
    // A build asked for while a cancelled one was ending; due once that one has ended, while the
    // ended build's own start is still on the stack.
    std::optional<Request> waiting_;
    std::optional<Request> due_;
};

}  // namespace vellora::scan
