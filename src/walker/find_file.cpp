#include "walker/find_file.h"

#include <exception>

#include "common/dispatcher.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "platform/clock.h"
#include "platform/message_service.h"
#include "walker/text_util.h"
#include "walker/wildcard.h"

namespace vellora::walker {
namespace {

bool isDotOrDotDot(const std::u16string& n) {
    return (n.size() == 1 && n[0] == u'.') || (n.size() == 2 && n[0] == u'.' && n[1] == u'.');
}

// Keeps the level right however a folder's scan ends.
struct LevelScope {
    std::atomic<std::uint16_t>& level;
    std::vector<platform::FileIdentity>& path;
    bool pushed;
    LevelScope(std::atomic<std::uint16_t>& l, std::vector<platform::FileIdentity>& p,
               const platform::FileIdentity& id)
        : level(l), path(p), pushed(id.known) {
        level.fetch_add(1, std::memory_order_relaxed);
        if (pushed) path.push_back(id);
    }
    ~LevelScope() {
        level.fetch_sub(1, std::memory_order_relaxed);
        if (pushed) path.pop_back();
    }
};

// A listing costs a round trip (a time-out on a silent server): a folder of this level is listed
// only when the level rules can use its entries or its subfolders.
bool listsFolderAt(const TTargetPath& target, unsigned level) {
    const bool entriesUsable = level >= target.MinLevel();
    const bool subfoldersUsable =
        target.recursive() && (target.MaxLevel() == 0 || level < target.MaxLevel());
    return entriesUsable || subfoldersUsable;
}

}  // namespace

TFindFile::TFindFile(const FindFileServices& services)
    : services_(services),
      fCriteria(std::make_unique<TSearchCriteria>()),
      token_(std::make_shared<Token>(Token{this})) {}

TFindFile::~TFindFile() {
    abortAndWait();
    token_.reset();  // a finish still queued for the owner thread finds the walker gone
}

void TFindFile::abortAndWait() {
    destroying_ = true;
    if (Busy()) Abort();
    if (SearchThread.joinable()) SearchThread.join();
}

void TFindFile::Execute() {
    if (fBusy.load()) return;
    if (fThreaded && !services_.dispatcher)
        throw std::logic_error("a threaded walk needs the owner thread's dispatcher");
    if (!services_.fileSystem) throw std::logic_error("the walker has no file system");

    PrepareSearch();
    try {
        DoSearchBegin();
    } catch (...) {
        EndSearch();
        throw;
    }
    if (!fThreaded) {
        try {
            WalkTargets();
        } catch (...) {
            EndSearch();
            throw;
        }
        EndSearch();
        return;
    }
    try {
        std::weak_ptr<Token> token = token_;
        SearchThread = std::thread([this, token] { threadMain(token); });
    } catch (...) {
        EndSearch();
        throw;
    }
}

void TFindFile::Abort() {
    if (fBusy.load()) fAborted.store(true);
}

void TFindFile::PrepareSearch() {
    fBusy.store(true);
    fAborted.store(false);
    ActiveCriteria = std::make_unique<TSearchCriteria>();
    ActiveCriteria->Assign(*fCriteria);
    SubfolderOffAttrs = ActiveCriteria->Attributes().offAttributes() & 0x15146;
    needDetails_ = ActiveCriteria->needsEntryDetails();
    foldersOnly_ = ActiveCriteria->matchesFoldersOnly();
    env_.fileSystem = services_.fileSystem;
    env_.utcOffsetSeconds = services_.clock ? services_.clock->utcOffsetSecondsNow() : 0;
}

void TFindFile::EndSearch() {
    ActiveCriteria.reset();
    ActiveTarget = nullptr;
    fBusy.store(false);
    DoSearchFinish();
}

void TFindFile::threadMain(std::weak_ptr<Token> token) {
    auto showError = [this](std::u16string_view text) {
        if (services_.messages)
            services_.messages->showError(text);
        else
            platform::StandardErrorMessageService().showError(text);
    };
    try {
        WalkTargets();
    } catch (const std::exception& e) {
        showError(common::fromUtf8(e.what()));
    } catch (...) {
        showError(u"Обход папок прервался из-за неизвестной ошибки.");
    }
    // The last act of the worker: hand the finish to the owner thread without waiting for it.
    services_.dispatcher->post([token] {
        if (auto t = token.lock()) t->owner->threadFinished();
    });
}

void TFindFile::threadFinished() {
    if (SearchThread.joinable()) SearchThread.join();
    EndSearch();
}

void TFindFile::WalkTargets() {
    TTargetPaths& targets = ActiveCriteria->Files().GetTargetPaths(*services_.fileSystem);
    for (std::size_t i = 0; i < targets.count() && !fAborted.load(); ++i) {
        fCurrentLevel.store(0, std::memory_order_relaxed);
        ActiveTarget = &targets[i];
        walkPath_.clear();
        WalkFolder(targets[i].Folder());
    }
}

void TFindFile::WalkFolder(const std::u16string& folder, OpenedFolder* opened) {
    if (fAborted.load(std::memory_order_relaxed)) return;
    const TTargetPath& target = *ActiveTarget;
    std::unique_ptr<platform::DirectoryListing> listing;
    if (opened && opened->kept) {
        // Its report's handler keeps it: a folder without subfolders (and a walk after folders
        // alone), which has nothing to list; it is entered as any other.
        LevelScope scope(fCurrentLevel, walkPath_, platform::FileIdentity{});
        DoFolderChange(folder);
        return;
    }
    if (opened && opened->tried) {
        // Opened when its parent was listed, where the level rules let it be listed.
        listing = std::move(opened->listing);
        if (listing)
            --opened_;
        else
            doFolderUnlisted(folder, opened->error);
    } else if (listsFolderAt(target, fCurrentLevel.load(std::memory_order_relaxed) + 1)) {
        std::u16string error;
        listing = services_.fileSystem->openListing(folder, &error);
        if (!listing) doFolderUnlisted(folder, error);
    }
    const platform::FileIdentity id = listing ? listing->identity() : platform::FileIdentity{};
    if (id.known) {
        for (const auto& on : walkPath_)
            if (on == id) return;  // a link back to a folder on the walk path: not entered again
    }
    LevelScope scope(fCurrentLevel, walkPath_, id);
    const std::uint16_t level = fCurrentLevel.load(std::memory_order_relaxed);

    const TFolderIgnore ignore = DoFolderChange(folder);
    platform::FindData entry;

    // A walk after folders alone has nothing to find in a folder that holds none: it is not
    // listed (most folders of a tree are such leaves).
    if (listing && foldersOnly_ && listing->holdsNoSubfolders()) return;
    const bool scanEntries =
        (ignore == fiNone || ignore == fiJustSubfolders) && level >= target.MinLevel() && listing;
    const bool walkSubfolders = target.recursive() && (ignore == fiNone || ignore == fiJustThis) &&
                                (target.MaxLevel() == 0 || level < target.MaxLevel()) && listing;
    auto isSubfolder = [this](const platform::FindData& e) {
        return (e.attributes & platform::attr::kDirectory) && !(e.attributes & SubfolderOffAttrs) &&
               !isDotOrDotDot(e.name);
    };
    // The subfolders' names are taken and the listing closed before the walk goes down: open
    // listings (descriptors, server handles) stay bounded whatever the depth. The first pass over
    // the entries takes them too, so that a folder is listed once.
    std::vector<std::u16string> subfolders;
    bool subfoldersTaken = false;
    bool fresh = true;  // a listing just opened starts at its first entry

    // Folders reported open (openReported_): a subfolder the walk enters is opened once, through
    // this listing, and held (up to kOpenedLimit in the whole walk) until the walk reaches it;
    // `early` runs beside `subfolders`. What is still held when this folder ends is let go.
    const bool opensEntries = openReported_ && listing && listing->opensEntries();
    const bool openEarly = opensEntries && walkSubfolders && listsFolderAt(target, level + 1);
    std::vector<OpenedFolder> early;
    struct HeldScope {
        std::size_t& count;
        std::vector<OpenedFolder>& folders;
        ~HeldScope() {
            for (const auto& f : folders)
                if (f.listing) --count;
        }
    } held{opened_, early};
    // Right after next() returned the subfolder: it opens the entry of that call.
    auto takeSubfolder = [&](std::u16string name) -> OpenedFolder* {
        subfolders.push_back(std::move(name));
        if (!openEarly) return nullptr;
        OpenedFolder& f = early.emplace_back();
        if (opened_ < kOpenedLimit) {
            f.tried = true;
            f.listing = listing->openEntry(&f.error);
            if (f.listing) ++opened_;
        }
        return &f;
    };

    if (scanEntries) {
        for (const auto& mask : target.FileMasks()) {
            if (!fresh) listing->rewind();
            const bool takeSubfolders = walkSubfolders && !subfoldersTaken;
            fresh = false;
            while (listing->next(entry)) {
                if (fAborted.load(std::memory_order_relaxed)) return;
                OpenedFolder* taken = nullptr;
                if (takeSubfolders && isSubfolder(entry)) taken = takeSubfolder(entry.name);
                if ((entry.attributes & platform::attr::kDirectory) && isDotOrDotDot(entry.name))
                    continue;
                if (!listingMaskMatch(entry.name, mask)) continue;
                if (needDetails_ && !entry.detailsLoaded) listing->loadDetails(entry);
                if (IsAcceptable(folder, entry)) {
                    if (entryDetails_ && !entry.detailsLoaded) listing->loadDetails(entry);
                    if (taken && taken->tried) {
                        const bool leaf =
                            foldersOnly_ && taken->listing && taken->listing->holdsNoSubfolders();
                        DoFileMatch(folder, entry, taken->listing.get(),
                                    leaf ? &taken->listing : nullptr);
                        if (leaf && !taken->listing) {
                            taken->kept = true;
                            --opened_;
                        }
                    } else if (opensEntries && (entry.attributes & platform::attr::kDirectory)) {
                        // Reported, not held for the walk: open only while it is reported, or
                        // for as long as the handler keeps it.
                        auto reported = listing->openEntry();
                        DoFileMatch(folder, entry, reported.get(),
                                    foldersOnly_ && reported ? &reported : nullptr);
                    } else {
                        DoFileMatch(folder, entry);
                    }
                }
            }
            subfoldersTaken = subfoldersTaken || takeSubfolders;
        }
    }

    if (walkSubfolders) {
        if (!subfoldersTaken) {
            if (!fresh) listing->rewind();
            while (listing->next(entry)) {
                if (fAborted.load(std::memory_order_relaxed)) return;
                if (isSubfolder(entry)) takeSubfolder(std::move(entry.name));
            }
        }
        listing.reset();
        const char16_t sep = common::separatorOf(folder);
        if (onEnterNext && !subfolders.empty() && listsFolderAt(target, level + 1) &&
            !fAborted.load(std::memory_order_relaxed))
            onEnterNext(*this, folder, subfolders);
        std::u16string sub;
        for (std::size_t i = 0; i < subfolders.size(); ++i) {
            if (fAborted.load(std::memory_order_relaxed)) return;
            const auto& name = subfolders[i];
            sub.reserve(folder.size() + name.size() + 1);
            sub.assign(folder).append(name).push_back(sep);
            WalkFolder(sub, early.empty() ? nullptr : &early[i]);
        }
    }
}

void TFindFile::DoSearchBegin() {
    if (OnSearchBegin) OnSearchBegin(*this);
}

void TFindFile::doFolderUnlisted(const std::u16string& folder, const std::u16string& reason) {
    if (onFolderUnlisted) onFolderUnlisted(*this, folder, reason);
}

void TFindFile::DoSearchFinish() {
    if (OnSearchFinish && !destroying_) OnSearchFinish(*this);
}

TFolderIgnore TFindFile::DoFolderChange(const std::u16string& folder) {
    TFolderIgnore ignore = fiNone;
    if (!fAborted.load(std::memory_order_relaxed) && OnFolderChange)
        OnFolderChange(*this, folder, ignore);
    return ignore;
}

void TFindFile::DoFileMatch(const std::u16string& folder, const platform::FindData& fd,
                            const platform::DirectoryListing* folderListing,
                            std::unique_ptr<platform::DirectoryListing>* folderToKeep) {
    if (fAborted.load(std::memory_order_relaxed) || !OnFileMatch) return;
    // One record for the whole walk: its texts keep their storage from entry to entry.
    TFileDetails& info = details_;
    info.Location.assign(folder);
    std::u16string_view name = fd.name;
    if (auto nul = name.find(u'\0'); nul != std::u16string_view::npos) name = name.substr(0, nul);
    if (name.size() > 260) name = name.substr(0, 260);
    info.Name.assign(name);
    info.Attributes = fd.attributes;
    info.folderListing = folderListing;
    info.folderToKeep = folderToKeep;
    info.Size = 0;
    info.CreatedTime = info.ModifiedTime = info.AccessedTime = 0;
    if (fd.detailsLoaded) {
        info.Size =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(fd.sizeHigh) << 32) | fd.sizeLow);
        info.CreatedTime = FileTimeToLocalDateTime(fd.creationTime, env_.utcOffsetSeconds);
        info.ModifiedTime = FileTimeToLocalDateTime(fd.lastWriteTime, env_.utcOffsetSeconds);
        info.AccessedTime = FileTimeToLocalDateTime(fd.lastAccessTime, env_.utcOffsetSeconds);
    }
    OnFileMatch(*this, info);
}

bool TFindFile::IsAcceptable(const std::u16string& folder, const platform::FindData& fd) {
    return !fAborted.load(std::memory_order_relaxed) && ActiveCriteria->Matches(env_, folder, fd);
}

}  // namespace vellora::walker
