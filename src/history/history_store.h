#pragma once
// Builds kept for later: what a stored build holds, the difference of two builds, and the store
// they are kept in. Standard C++ only; the database behind the store lives in the platform layer.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/scan_state.h"

namespace vellora::history {

// How a stored build ended. A build whose process died while saving stays Running for good,
// which the history shows as unfinished.
enum class BuildState { Running = 0, Finished = 1, Cancelled = 2, Incomplete = 3 };

struct BuildInfo {
    std::int64_t id = 0;
    std::int64_t startedMs = 0;  // Unix time, milliseconds
    std::int64_t endedMs = 0;    // 0 while running
    std::u16string user;
    std::u16string computer;
    std::vector<std::u16string> roots;  // as given: folders, share entries or the server list
    std::u16string options;             // the build's options, as the command line spelled them
    BuildState state = BuildState::Running;
    std::int64_t folderCount = 0;
    std::int64_t rowCount = 0;
};

enum class FolderState { Read = 0, Failed = 1 };

// One matrix row with the facts its texts were made from.
struct StoredRow {
    scan::MatrixRow texts;  // texts[0] is the folder
    scan::RowFacts facts;
};

// One folder of a build: its rows in matrix order, and whether its access list could be read.
struct FolderRecord {
    std::u16string path;
    FolderState state = FolderState::Read;
    std::u16string reason;  // why it failed, in the system's words
    std::vector<StoredRow> rows;
};

// One difference between two builds. A folder that appeared or vanished is one entry (its rows
// are not listed again); rows of a folder in both builds are matched by account (the SID where the
// row has one) and by their order among that account's rows.
enum class ChangeKind { FolderAppeared, FolderVanished, Added, Removed, Changed };

struct Change {
    ChangeKind kind = ChangeKind::Added;
    std::u16string folder;
    scan::MatrixRow oldRow;  // Removed, Changed
    scan::MatrixRow newRow;  // Added, Changed
};

// A store refused or failed: the message is for the user as it stands.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;  // UTF-8
};

// Writes builds and reads them back. One thread at a time; any number of processes may read one
// store while another writes a build into it. Every function throws StoreError on failure.
class HistoryStore {
  public:
    virtual ~HistoryStore() = default;

    // A new build, stored at once as running; returns its number.
    virtual std::int64_t beginBuild(const BuildInfo& info) = 0;
    // The next folder of the running build. Folders are kept in large transactions: a process
    // that dies loses at most the last of them, and the build stays marked running.
    virtual void addFolder(const FolderRecord& folder) = 0;
    // The last folder added turned out to have failed.
    virtual void markFolderFailed(const std::u16string& reason) = 0;
    // Writes out what is pending and records how the build ended.
    virtual void endBuild(BuildState state, std::int64_t endedMs) = 0;

    // Every build, oldest first.
    virtual std::vector<BuildInfo> builds() = 0;
    // The folders of a build in matrix order; throws for a build the store does not hold.
    virtual void readBuild(std::int64_t id,
                           const std::function<void(const FolderRecord&)>& folder) = 0;
    // The differences from build `oldId` to build `newId`, folder by folder in path order.
    virtual void diff(std::int64_t oldId, std::int64_t newId,
                      const std::function<void(const Change&)>& change) = 0;
};

// The two builds a comparison takes by default: the last two finished builds whose roots are
// those of the last finished build. Nothing when there are not two.
// A build's root as it is stored: without a trailing separator ("\\\\srv\\share\\dir", "/data"), as
// a share-list entry is written; a file system's own root ("/", "C:\\") stays whole. Roots stored
// with one (earlier command-line builds) compare equal to their spelling without it.
std::u16string rootSpelling(std::u16string_view root);
bool sameRoots(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b);

bool defaultDiffPair(const std::vector<BuildInfo>& builds, std::int64_t& oldId,
                     std::int64_t& newId);

// Texts the history shows.
std::u16string buildStateText(BuildState state);
std::u16string changeKindText(ChangeKind kind);
// A change as one line of texts: its kind, then the row (the new one where there is one, the
// folder alone for a folder that appeared or vanished), then for a changed row the old type,
// level and inheritance.
std::vector<std::u16string> changeTexts(const Change& change);

}  // namespace vellora::history
