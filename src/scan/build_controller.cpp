#include "scan/build_controller.h"

#include <algorithm>

#include "common/path_text.h"
#include "scan/access_text.h"
#include "scan/server_read_ahead.h"

namespace vellora::scan {
namespace {

// Until a walker is attached the walk has nothing to report and ends the build at once, as a
// walk over no subfolders would.
class FinishAtOnce final : public SubfolderWalk {
  public:
    explicit FinishAtOnce(BuildController& c) : controller_(c) {}
    void StartWalk(const std::vector<std::u16string>&, int) override { controller_.FinishBuild(); }
    void abortWalk() override {}

  private:
    BuildController& controller_;
};

std::u16string withSeparator(std::u16string path) {
    char16_t sep = common::separatorOf(path);
    path.push_back(sep);
    return path;
}

}  // namespace

std::u16string shareServerName(std::u16string_view entry) {
    if (entry.size() <= 2) return {};
    std::u16string_view part = entry.substr(2, 100);
    std::size_t slash = part.find(u'\\');
    if (slash == std::u16string_view::npos) return {};
    return std::u16string(part.substr(0, slash));
}

std::vector<BuildRoot> formRoots(std::u16string_view folderText,
                                 const std::vector<std::u16string>& shareEntries) {
    std::vector<BuildRoot> roots;
    if (!folderText.empty()) {
        roots.push_back(BuildRoot{withSeparator(common::toUncForm(folderText)), false, {}});
        return roots;
    }
    roots.reserve(shareEntries.size());
    for (const auto& entry : shareEntries)
        roots.push_back(BuildRoot{withSeparator(entry), true, shareServerName(entry)});
    return roots;
}

std::u16string serverOfFolder(std::u16string_view path) {
    if (!common::isSmbPath(path)) return {};
    std::u16string unc = common::toUncForm(path);
    std::u16string_view rest = std::u16string_view(unc).substr(2);
    return std::u16string(rest.substr(0, rest.find(u'\\')));
}

BuildController::BuildController(BuildView& view, platform::FolderSecurity& security,
                                 const platform::TextService& text,
                                 const directory::UserLookup& users,
                                 const platform::FileSystem* fileSystem)
    : view_(view),
      security_(security),
      fileSystem_(fileSystem),
      reader_(security, text, users),
      finishAtOnce_(std::make_unique<FinishAtOnce>(*this)),
      scan_(finishAtOnce_.get()) {}

BuildController::~BuildController() = default;

void BuildController::setSubfolderWalk(SubfolderWalk* scan) {
    scan_ = scan ? scan : finishAtOnce_.get();
}

TReaderMode BuildController::currentMode() {
    return modeRule(view_.userText(), view_.skipSystem());
}

bool BuildController::acceptsBuild() const {
    // While a build runs Button2 is disabled; a click reaching here then is a stray one, unless
    // the running build was cancelled and is still ending.
    return !shutDown_ && (!(readingRoots_ || building_) || state_.Cancelled);
}

void BuildController::startBuild() {
    if (!acceptsBuild()) return;
    std::vector<BuildRoot> roots = formRoots(view_.folderText(), view_.shareEntries());
    requestBuild(Request{std::move(roots), std::clamp(view_.depth(), 0, 9)});
}

void BuildController::startBuildFrom(std::vector<BuildRoot> roots) {
    if (!acceptsBuild()) return;
    requestBuild(Request{std::move(roots), std::clamp(view_.depth(), 0, 9)});
}

void BuildController::requestBuild(Request request) {
    if (readingRoots_ || building_) {
        // The cancelled build may still wait for a server or for its walk to stop. Starting
        // beside it would share its cancel and its finish with the new one, which would then end
        // as cancelled without reading anything: the new build waits for it instead.
        waiting_ = std::move(request);
        view_.buildStarted();
        view_.setStatus(0, kStatusWorking);
        return;
    }
    runBuild(std::move(request));
    // A build that ended while its own start was on the stack may have let a waiting one
    // become due.
    while (due_ && !shutDown_) {
        Request next = std::move(*due_);
        due_.reset();
        runBuild(std::move(next));
    }
}

void BuildController::runBuild(Request request) {
    readingRoots_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{readingRoots_};

    // The buttons change here rather than after the first repaint, so that no second click can
    // reach Button2 in between.
    view_.buildStarted();
    view_.setStatus(0, kStatusWorking);
    view_.processPendingEvents();

    state_.RootCount = 0;
    state_.SubfolderCount = 0;
    unlistedCount_ = 0;
    firstUnlisted_.clear();
    view_.clearRows();
    reader_.clearSeenEntries();
    security_.beginBuild();

    building_ = true;

    const std::vector<BuildRoot>& roots = request.roots;
    const int depth = request.depth;
    std::vector<std::u16string> targets;
    targets.reserve(roots.size());
    for (const auto& root : roots) targets.push_back(root.target);
    if (servers_) servers_->begin(targets, depth);

    for (const BuildRoot& root : roots) {
        if (shutDown_) break;
        if (root.fromShareList) {
            if (state_.Cancelled) continue;
            state_.ServerName = root.serverName;
        } else if (state_.Cancelled && roots.size() > 1) {
            // Several folder roots (the command line): a cancel skips the rest like share roots.
            continue;
        }
        ++state_.RootCount;
        // A share root names accounts on its server as the build set it; a folder root on the
        // server that holds it (this computer for a local folder, the share's server for a
        // folder on a mounted share, whose descriptor is read from the share: the mount itself
        // shows only made-up mode bits).
        std::u16string source;
        if (!root.fromShareList && fileSystem_ && !common::isSmbPath(root.target))
            if (auto full = fileSystem_->fullPath(root.target); full && common::isSmbPath(*full))
                source = std::move(*full);
        const std::u16string server = root.fromShareList
                                          ? state_.ServerName
                                          : serverOfFolder(source.empty() ? root.target : source);
        reader_.ReadFolderAccess(view_, state_, root.target, currentMode(), server, source);
    }

    if (shutDown_) {
        building_ = false;
        return;
    }

    scan_->StartWalk(targets, depth);
    view_.focusResults();
}

void BuildController::cancel() {
    state_.Cancelled = true;
    waiting_.reset();
    due_.reset();
    if (servers_) servers_->stop();
    scan_->abortWalk();
    view_.buildCancelled();
    view_.setStatus(0, kStatusCancelled);
}

void BuildController::shutdown() {
    shutDown_ = true;
    state_.Cancelled = true;
    building_ = false;
    waiting_.reset();
    due_.reset();
    if (servers_) servers_->stop();
    scan_->abortWalk();
}

void BuildController::subfolderUnlisted(const std::u16string& path, const std::u16string& reason) {
    if (unlistedCount_++ == 0) firstUnlisted_ = path;
    view_.folderUnlisted(path, reason);
}

void BuildController::FinishBuild() {
    // What was read ahead and not taken (folders the walk did not enter) goes now.
    if (servers_) servers_->stop();
    view_.buildFinished();
    // During the walk the count shown is the one before the folder being read; at the end it
    // counts every folder read.
    view_.setStatus(2, std::u16string(kFoldersDonePrefix) +
                           decimalText(state_.RootCount + state_.SubfolderCount));
    lastCancelled_ = state_.Cancelled;
    lastIncomplete_ = unlistedCount_ > 0;
    if (state_.Cancelled) {
        view_.setStatus(0, kStatusCancelled);
    } else if (lastIncomplete_) {
        // Never "завершено!" over a matrix that lacks a subtree: the folder is named, and how
        // many there were when more than one.
        std::u16string text = std::u16string(kStatusIncompletePrefix) + firstUnlisted_;
        if (unlistedCount_ > 1) text += u" и другие (всего " + decimalText(unlistedCount_) + u")";
        view_.setStatus(0, text);
    } else {
        view_.setStatus(0, kStatusFinished);
    }
    state_.Cancelled = false;
    building_ = false;
    if (waiting_ && !shutDown_) {
        // The cancelled build has let go: the one asked for meanwhile starts now, or as soon as
        // the start of the ended build (still on the stack) returns.
        Request next = std::move(*waiting_);
        waiting_.reset();
        if (readingRoots_)
            due_ = std::move(next);
        else
            requestBuild(std::move(next));
    }
}

void BuildController::readSubfolder(const std::u16string& path,
                                    std::optional<platform::FolderRead> read) {
    view_.setStatus(1, std::u16string(kCurrentFolderPrefix) + path);
    view_.setStatus(2, std::u16string(kFoldersDonePrefix) +
                           decimalText(state_.RootCount + state_.SubfolderCount));
    ++state_.SubfolderCount;
    reader_.ReadFolderAccess(view_, state_, path, currentMode(), serverOfFolder(path), {},
                             std::move(read));
}

}  // namespace vellora::scan
