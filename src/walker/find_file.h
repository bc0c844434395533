#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "walker/criteria.h"
#include "walker/date_time.h"

namespace vellora::platform {
class Clock;
class MessageService;
}  // namespace vellora::platform

namespace vellora::common {
class Dispatcher;
}

namespace vellora::walker {

// What the walker does with the folder it is about to scan.
enum TFolderIgnore : std::uint8_t {
    fiNone = 0,               // entries scanned, subfolders walked
    fiJustThis = 1,           // entries skipped, subfolders walked
    fiJustSubfolders = 2,     // entries scanned, subfolders not walked
    fiThisAndSubfolders = 3,  // neither
};

enum class ThreadPriorityLevel : std::uint8_t {
    Idle,
    Lowest,
    Lower,
    Normal,
    Higher,
    Highest,
    TimeCritical,
};

// One reported entry. The times are local.
struct TFileDetails {
    std::u16string Location;  // the folder it was found in, ending in its separator
    std::u16string Name;
    std::uint32_t Attributes = 0;
    std::int64_t Size = 0;
    TDateTime CreatedTime = 0;
    TDateTime ModifiedTime = 0;
    TDateTime AccessedTime = 0;
    // A reported folder the walk has open already (see openReportedFolders): a handler may read
    // the folder through it, on the walker's thread, until it returns. Null otherwise.
    const platform::DirectoryListing* folderListing = nullptr;
    // Where the walk needs that opening no more (only folders are reported, and the folder holds
    // none or is not held for the walk): its listing, which the handler may take and keep, to
    // read the folder later on another thread. Null otherwise.
    std::unique_ptr<platform::DirectoryListing>* folderToKeep = nullptr;
};

// The platform services a walker uses.
struct FindFileServices {
    // Required: folder listings, path expansion, file contents.
    const platform::FileSystem* fileSystem = nullptr;
    // The owner thread's dispatcher; required for threaded walks, whose finish is posted to it.
    common::Dispatcher* dispatcher = nullptr;
    // Where an error that ends a threaded walk is shown; null: standard error.
    const platform::MessageService* messages = nullptr;
    // The offset of local time from UTC, read once per search; null: UTC.
    const platform::Clock* clock = nullptr;
};

// Walks folder trees: announces every folder it enters (OnFolderChange) and reports every entry
// that passes the criteria (OnFileMatch), depth first, a folder's reports before its subfolders.
//
// Threads. The owner is the thread that constructs the walker; Execute and the destructor run
// there. In threaded mode OnFolderChange and OnFileMatch run on the worker thread, which waits for
// each handler to return; OnSearchBegin runs inside Execute and OnSearchFinish on the owner thread,
// through the dispatcher, after the worker has ended. Set the handlers before Execute.
//
// Destroying a busy walker aborts the walk and waits for the worker to end; OnSearchFinish is not
// called. A handler that hands work to the owner thread with Dispatcher::send therefore must not
// block forever: the owner's dispatcher answers such a send with false once it shuts down, and the
// handler must then return at once.
class TFindFile {
  public:
    using NotifyEvent = std::function<void(TFindFile& sender)>;
    using TFolderChangeEvent = std::function<void(TFindFile& sender, const std::u16string& folder,
                                                  TFolderIgnore& ignoreFolder)>;
    using TFileMatchEvent = std::function<void(TFindFile& sender, const TFileDetails& fileInfo)>;
    using FolderUnlistedEvent = std::function<void(TFindFile& sender, const std::u16string& folder,
                                                   const std::u16string& reason)>;
    using EnterNextEvent = std::function<void(TFindFile& sender, const std::u16string& folder,
                                              const std::vector<std::u16string>& names)>;

    explicit TFindFile(const FindFileServices& services);
    TFindFile(const TFindFile&) = delete;
    TFindFile& operator=(const TFindFile&) = delete;
    virtual ~TFindFile();

    TSearchCriteria& Criteria() { return *fCriteria; }
    void setCriteria(const TSearchCriteria& criteria) { fCriteria->Assign(criteria); }
    bool Threaded() const { return fThreaded; }
    void setThreaded(bool v) { fThreaded = v; }
    // Stored with the other settings. Worker threads run at the system's normal priority on Linux,
    // where a thread may lower its priority but not raise it back without privileges.
    ThreadPriorityLevel ThreadPriority() const { return fThreadPriority; }
    void setThreadPriority(ThreadPriorityLevel v) { fThreadPriority = v; }
    // Whether reported entries carry their times and size, which cost a stat call per entry on a
    // local disk. A caller that uses only where an entry is and its name turns this off; times
    // and size then stay zero where the listing did not give them. On by default.
    bool entryDetails() const { return entryDetails_; }
    void setEntryDetails(bool v) { entryDetails_ = v; }

    // Whether a folder the walk reports is opened as it is reported, where its parent's listing
    // can open it: the handler gets its listing (TFileDetails::folderListing), and the walk goes
    // on to list it from that open folder later. Off by default.
    bool openReportedFolders() const { return openReported_; }
    void setOpenReportedFolders(bool v) { openReported_ = v; }

    TFileMatchEvent OnFileMatch;
    TFolderChangeEvent OnFolderChange;
    NotifyEvent OnSearchBegin;
    NotifyEvent OnSearchFinish;
    // A folder the walk could not list (nothing in or below it is reported), and the system's
    // reason. Runs where OnFileMatch runs.
    FolderUnlistedEvent onFolderUnlisted;
    // The subfolders of `folder` that the walk enters next, by name in the order it enters them,
    // when it will list each of them: a caller may read their listings ahead. Runs where
    // OnFileMatch runs.
    EnterNextEvent onEnterNext;

    // Starts a search; ignored while Busy. Threaded: returns once the worker runs. Otherwise
    // returns when the walk is over and OnSearchFinish has run; an error of the walk (a handler's
    // exception included) leaves Execute after OnSearchFinish.
    void Execute();
    // Asks a running search to stop; never waits.
    void Abort();

    bool Busy() const { return fBusy.load(); }
    bool Aborted() const { return fAborted.load(); }
    // During OnFolderChange and OnFileMatch: the level of the folder being scanned (a target is 1).
    std::uint16_t CurrentLevel() const { return fCurrentLevel.load(std::memory_order_relaxed); }

  protected:
    virtual void DoSearchBegin();
    virtual void DoSearchFinish();
    virtual TFolderIgnore DoFolderChange(const std::u16string& folder);
    virtual void DoFileMatch(const std::u16string& folder, const platform::FindData& findData,
                             const platform::DirectoryListing* folderListing = nullptr,
                             std::unique_ptr<platform::DirectoryListing>* folderToKeep = nullptr);
    virtual void doFolderUnlisted(const std::u16string& folder, const std::u16string& reason);
    // Times and size of findData are loaded when the criteria test them (findData.detailsLoaded).
    virtual bool IsAcceptable(const std::u16string& folder, const platform::FindData& findData);

    bool destroying() const { return destroying_; }
    // Aborts a running search and waits for its worker to end, without OnSearchFinish. A derived
    // walker that overrides the hooks calls it first in its own destructor, so the worker never
    // calls into a half-destroyed object.
    void abortAndWait();
    const FindFileServices& services() const { return services_; }

  private:
    struct Token {
        TFindFile* owner;
    };

    void PrepareSearch();
    void WalkTargets();
    // A subfolder opened as its parent was listed, before the walk goes down to it.
    struct OpenedFolder {
        std::unique_ptr<platform::DirectoryListing> listing;  // null: it could not be opened
        std::u16string error;
        bool tried = false;
        bool kept = false;  // the report's handler keeps its listing: it holds no subfolders
    };
    void WalkFolder(const std::u16string& folder, OpenedFolder* opened = nullptr);
    void EndSearch();
    void threadMain(std::weak_ptr<Token> token);
    void threadFinished();

    FindFileServices services_;
    std::unique_ptr<TSearchCriteria> fCriteria;
    bool fThreaded = false;
    ThreadPriorityLevel fThreadPriority = ThreadPriorityLevel::Normal;
    bool entryDetails_ = true;
    bool openReported_ = false;
    // Subfolders held open until the walk reaches them: a bound on the descriptors a wide or deep
    // tree holds; beyond it a subfolder is opened by its path when the walk reaches it.
    static constexpr std::size_t kOpenedLimit = 256;
    std::size_t opened_ = 0;
    std::atomic<bool> fAborted{false};
    std::atomic<bool> fBusy{false};
    std::atomic<std::uint16_t> fCurrentLevel{0};
    bool destroying_ = false;

    // Present only while a search runs; used by the walking thread only.
    std::unique_ptr<TSearchCriteria> ActiveCriteria;
    const TTargetPath* ActiveTarget = nullptr;
    std::uint32_t SubfolderOffAttrs = 0;
    bool needDetails_ = false;
    bool foldersOnly_ = false;  // only folders can match: a folder without subfolders is not listed
    MatchEnvironment env_;
    TFileDetails details_;  // the record OnFileMatch gets, used by the walking thread only
    // Identities of the folders on the path from the target down to the folder being scanned:
    // a link back to one of them is not entered again, so every walk ends.
    std::vector<platform::FileIdentity> walkPath_;

    std::thread SearchThread;
    // Posted finish calls hold a weak reference; the destructor drops the strong one, so a call
    // that arrives after the walker is gone does nothing.
    std::shared_ptr<Token> token_;
};

}  // namespace vellora::walker
