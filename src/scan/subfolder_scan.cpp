#include "scan/subfolder_scan.h"

#include <algorithm>
#include <chrono>

#include "common/dispatcher.h"
#include "common/path_text.h"

namespace vellora::scan {
namespace {

// A batch of folders holds the owner thread at most this long before its loop gets a turn (the
// reader lets the window handle input at every folder anyway).
constexpr auto kBatchTime = std::chrono::milliseconds(50);

std::unique_ptr<ReadAhead> makeReadAhead(BuildController& controller,
                                         const walker::FindFileServices& services,
                                         const ReadAheadSettings& settings) {
    if (settings.workers == 0 || !services.fileSystem) return nullptr;
    return std::make_unique<ReadAhead>(controller.security(), *services.fileSystem, settings);
}

walker::FindFileServices walkerServices(walker::FindFileServices services,
                                        const ReadAhead* readAhead) {
    if (readAhead) services.fileSystem = &readAhead->fileSystem();
    return services;
}

}  // namespace

SubfolderScan::SubfolderScan(BuildController& controller, const walker::FindFileServices& services,
                             ReadAheadSettings readAhead)
    : controller_(controller),
      dispatcher_(*services.dispatcher),
      readAhead_(makeReadAhead(controller, services, readAhead)),
      batch_(std::max<std::size_t>(1, readAhead.batch)),
      findFile_(walkerServices(services, readAhead_.get())),
      token_(std::make_shared<SubfolderScan*>(this)) {
    // Only folders, from the roots' direct subfolders down; hidden and system folders stay
    // at their default (unset), so they are neither reported nor entered. A folder is read by
    // its path alone: the walk need not find out its times.
    findFile_.Criteria().Files().setMinLevel(1);
    findFile_.Criteria().Attributes().setDirectory(walker::fsAnySet);
    findFile_.setThreaded(true);
    findFile_.setEntryDetails(false);
    // A local folder is opened as it is reported: its ACL is read through it right there, on the
    // walker's thread, and the walk lists it later without looking its path up again.
    findFile_.setOpenReportedFolders(true);
    findFile_.OnSearchBegin = [this](walker::TFindFile& s) { handleSearchBegin(s); };
    findFile_.OnFolderChange = [this](walker::TFindFile& s, const std::u16string& folder,
                                      walker::TFolderIgnore& ignore) {
        handleFolderChange(s, folder, ignore);
    };
    findFile_.OnFileMatch = [this](walker::TFindFile& s, const walker::TFileDetails& info) {
        handleFileMatch(s, info);
    };
    findFile_.OnSearchFinish = [this](walker::TFindFile& s) { handleSearchFinish(s); };
    findFile_.onFolderUnlisted = [this](walker::TFindFile& s, const std::u16string& folder,
                                        const std::u16string& reason) {
        if (readAhead_) {
            WalkReport report;
            report.kind = WalkReport::Kind::Unlisted;
            report.path = folder;
            report.reason = reason;
            hand(s, std::move(report), true);
        } else if (!dispatcher_.send([&] { controller_.subfolderUnlisted(folder, reason); })) {
            s.Abort();
        }
    };
    if (readAhead_) {
        findFile_.onEnterNext = [this](walker::TFindFile&, const std::u16string& folder,
                                       const std::vector<std::u16string>& names) {
            readAhead_->enterNext(folder, names);
        };
    }
}

// Reading ahead stops first: a walker waiting for room or for a listing goes on and ends. The
// walker's destructor then aborts the walk and waits for its worker (a hand-off it is blocked in
// is released by the owner's dispatcher shutting down first); the readers end last.
SubfolderScan::~SubfolderScan() {
    token_.reset();
    if (readAhead_) readAhead_->stop();
}

void SubfolderScan::StartWalk(const std::vector<std::u16string>& targets, int depth) {
    // Ignored while a cancelled walk is still ending, or an ended one's folders are still being
    // read: that walk's finish then ends this build too.
    if (findFile_.Busy() || walkEnded_) return;
    auto& files = findFile_.Criteria().Files();
    files.setPaths(targets);
    files.setMaxLevel(static_cast<std::uint16_t>(depth));
    if (readAhead_) {
        readAhead_->begin([&dispatcher = dispatcher_, token = std::weak_ptr(token_)] {
            dispatcher.post([token] {
                if (auto t = token.lock()) (*t)->deliver();
            });
        });
    }
    findFile_.Execute();
}

void SubfolderScan::abortWalk() {
    findFile_.Abort();
    if (!readAhead_) return;
    readAhead_->stop();
    // A walk that has ended already hears of no further folder: its finish is due now.
    if (walkEnded_) postDelivery();
}

void SubfolderScan::handleSearchBegin(walker::TFindFile& sender) {
    // A cancel that came while the roots were read: the walk reports nothing and finishes at once.
    if (controller_.state().Cancelled) sender.Abort();
}

void SubfolderScan::handleFolderChange(walker::TFindFile&, const std::u16string&,
                                       walker::TFolderIgnore&) {}

void SubfolderScan::handleFileMatch(walker::TFindFile& sender,
                                    const walker::TFileDetails& fileInfo) {
    std::u16string path;
    path.reserve(fileInfo.Location.size() + fileInfo.Name.size() + 1);
    path.append(fileInfo.Location).append(fileInfo.Name);
    path.push_back(common::separatorOf(fileInfo.Location));
    // Read through the folder the walk holds open, where the backend can: the owner thread then
    // only makes the rows.
    std::optional<platform::FolderRead> read;
    OpenFolder folder;
    if (fileInfo.folderToKeep && *fileInfo.folderToKeep && readAhead_ &&
        handedOpen_->load(std::memory_order_relaxed) < kHandedOpenLimit &&
        !controller_.security().readsAhead(path)) {
        // The walk needs the opening no more: the owner reads through it and closes it, which
        // takes two of the four system calls of such a folder off the walker's thread.
        handedOpen_->fetch_add(1, std::memory_order_relaxed);
        folder = OpenFolder(fileInfo.folderToKeep->release(), OpenFolderRelease{handedOpen_});
    } else if (fileInfo.folderListing) {
        if (auto dacl = controller_.security().readListed(*fileInfo.folderListing))
            read = platform::FolderRead{std::move(*dacl), {}};
    }
    if (readAhead_) {
        WalkReport report;
        report.path = std::move(path);
        report.read = std::move(read);
        report.folder = std::move(folder);
        // A folder read ahead goes out at once (its read waits for a server); one read already
        // or that the owner thread reads itself waits for a batch.
        const bool now = !report.read && controller_.security().readsAhead(report.path);
        hand(sender, std::move(report), now);
        return;
    }
    // The folder is read on the owner thread; the walker goes on only once it is done. An owner
    // that no longer serves hand-offs (the window is closing) ends the walk.
    if (!dispatcher_.send([&] { controller_.readSubfolder(path, std::move(read)); }))
        sender.Abort();
}

void SubfolderScan::hand(walker::TFindFile& sender, WalkReport report, bool now) {
    handing_.push_back(std::move(report));
    if (!now && handing_.size() < batch_) return;
    if (!readAhead_->push(std::move(handing_))) sender.Abort();
    handing_.clear();
    handing_.reserve(batch_);
}

void SubfolderScan::handleSearchFinish(walker::TFindFile&) {
    if (!readAhead_) {
        controller_.FinishBuild();
        return;
    }
    // The walker's thread has ended: what it had not handed on yet comes with the end.
    walkEnded_ = true;
    readAhead_->walkEnded(std::move(handing_));
    handing_.clear();
    deliver();
}

void SubfolderScan::postDelivery() {
    dispatcher_.post([token = std::weak_ptr(token_)] {
        if (auto t = token.lock()) (*t)->deliver();
    });
}

void SubfolderScan::deliver() {
    // Reading a folder lets the owner's loop run (input, a cancel), which may serve another
    // delivery: the one under way goes on in order, and ends the build if it is due.
    if (delivering_ || !readAhead_) return;
    delivering_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{delivering_};
    const auto batchEnd = std::chrono::steady_clock::now() + kBatchTime;
    try {
        for (;;) {
            // A cancel while a folder was read: nothing reported after that folder is read.
            if (readAhead_->generation() != takenGeneration_) taken_.clear();
            if (taken_.empty()) {
                takenGeneration_ = readAhead_->generation();
                auto batch = readAhead_->take();
                if (batch.empty()) break;
                taken_.assign(std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
            }
            WalkReport report = std::move(taken_.front());
            taken_.pop_front();
            if (report.kind == WalkReport::Kind::Folder) {
                if (report.folder && !report.read) {
                    if (auto dacl = controller_.security().readListed(*report.folder))
                        report.read = platform::FolderRead{std::move(*dacl), {}};
                }
                report.folder.reset();
                controller_.readSubfolder(report.path, std::move(report.read));
            } else
                controller_.subfolderUnlisted(report.path, report.reason);
            if ((++delivered_ & 15) == 0 && std::chrono::steady_clock::now() >= batchEnd) {
                // The rest comes after what waits in the owner's loop.
                postDelivery();
                return;
            }
        }
    } catch (...) {
        // The folders after the one that failed are still to be read.
        postDelivery();
        throw;
    }
    if (walkEnded_ && readAhead_->drained()) {
        walkEnded_ = false;
        delivering_ = false;
        controller_.FinishBuild();
    }
}

}  // namespace vellora::scan
