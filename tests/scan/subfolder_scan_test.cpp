// The walk below a build's roots, on real folders made by the test: the walker runs in its own
// thread over the local file system, hands every folder to this thread through the event loop,
// and the folder is read here with the local ACL backend. Each test runs twice: with the walker
// waiting for each folder, and with the walk running ahead of the folders' reading (which takes
// them in batches).
#include "scan/subfolder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "platform/text_service.h"
#include "support/local_path.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "walker/case_tables.h"

namespace vellora::scan {
namespace {

namespace fs = std::filesystem;
using common::fromUtf8;
using common::toUtf8;

// The real backend, watched: which folders were read, in order, and whether any read happened off
// the thread that owns the build.
class WatchedSecurity final : public platform::FolderSecurity {
  public:
    std::vector<std::u16string> reads;
    std::function<void(std::u16string_view)> onRead;  // runs before the folder is read
    int offThread = 0;

    platform::DaclRead readDacl(std::u16string_view path) override {
        if (std::this_thread::get_id() != owner_) ++offThread;
        reads.emplace_back(path);
        if (onRead) onRead(path);
        return inner_->readDacl(path);
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        if (std::this_thread::get_id() != owner_) ++offThread;
        return inner_->lookupAccount(server, sid);
    }
    void beginBuild() override { inner_->beginBuild(); }

  private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::unique_ptr<platform::FolderSecurity> inner_ = platform::makeFolderSecurity();
};

// The real file system, with one folder whose listing waits until the test lets it go: the walker
// stays busy there for as long as a test needs.
class GatedFileSystem final : public platform::FileSystem {
    // Names that begin with "." are hidden here as the Linux backend has them, so that the test's
    // trees walk alike on Windows (where only the attribute hides a folder).
    class DotNamesHidden final : public platform::DirectoryListing {
      public:
        explicit DotNamesHidden(std::unique_ptr<platform::DirectoryListing> inner)
            : inner_(std::move(inner)) {}
        bool next(platform::FindData& e) override {
            if (!inner_->next(e)) return false;
            if (!e.name.empty() && e.name[0] == u'.' && e.name != u"." && e.name != u"..")
                e.attributes |= platform::attr::kHidden;
            return true;
        }
        void rewind() override { inner_->rewind(); }
        void loadDetails(platform::FindData& e) override { inner_->loadDetails(e); }
        platform::FileIdentity identity() const override { return inner_->identity(); }

      private:
        std::unique_ptr<platform::DirectoryListing> inner_;
    };

  public:
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        {
            std::unique_lock lock(mutex_);
            if (!gate_.empty() && folder == gate_) {
                reached_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return gate_.empty(); });
            }
            if (folder == refused_) {
                if (error) *error = u"Input/output error";
                return nullptr;
            }
        }
        auto listing = inner_.openListing(folder, error);
        if (!listing) return nullptr;
        return std::make_unique<DotNamesHidden>(std::move(listing));
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return inner_.fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return inner_.openForReading(path);
    }

    void close(std::u16string folder) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(folder);
        reached_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        gate_.clear();
        changed_.notify_all();
    }
    // The folder whose listing fails from now on.
    void refuse(std::u16string folder) {
        std::lock_guard lock(mutex_);
        refused_ = std::move(folder);
    }
    // Whether the walker waits at the gate (within a few seconds).
    bool waitedAt() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_; });
    }

  private:
    const platform::FileSystem& inner_ = platform::systemFileSystem();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::u16string gate_;
    std::u16string refused_;
    mutable bool reached_ = false;
};

// The window as the walk meets it. Input is served where the window serves it: pending calls of
// the event loop run, then whatever the test lets "arrive" (a click).
class WalkView final : public BuildView {
  public:
    explicit WalkView(common::EventLoopDispatcher& loop) : loop_(loop) {}

    std::u16string folder;
    std::vector<std::u16string> shares;
    int depthValue = 1;
    std::function<void()> onPending;  // one click: cleared before it runs

    std::vector<MatrixRow> rows;
    std::u16string status[3];
    std::vector<std::u16string> panel2Log;
    bool buildEnabled = true, cancelEnabled = false, busy = false;
    int offThread = 0;

    void processPendingEvents() override {
        check();
        loop_.processPending();
        if (onPending) {
            auto fn = std::move(onPending);
            onPending = nullptr;
            fn();
        }
    }
    void appendRows(std::vector<MatrixRow> r) override {
        check();
        for (auto& row : r) rows.push_back(std::move(row));
    }
    void setStatus(int panel, std::u16string_view text) override {
        check();
        status[panel] = std::u16string(text);
        if (panel == 2) panel2Log.emplace_back(text);
    }
    void showMessage(std::u16string_view text) override {
        ADD_FAILURE() << "message: " << common::toUtf8(text);
    }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
    std::u16string folderText() override { return folder; }
    std::vector<std::u16string> shareEntries() override { return shares; }
    int depth() override { return depthValue; }
    void clearRows() override { rows.clear(); }
    void focusResults() override {}
    void buildStarted() override {
        check();
        busy = true;
        buildEnabled = false;
        cancelEnabled = true;
    }
    void buildCancelled() override {
        check();
        cancelEnabled = false;
        buildEnabled = true;
    }
    void buildFinished() override {
        check();
        buildEnabled = true;
        cancelEnabled = false;
        busy = false;
    }

  private:
    void check() {
        if (std::this_thread::get_id() != owner_) ++offThread;
    }
    common::EventLoopDispatcher& loop_;
    std::thread::id owner_ = std::this_thread::get_id();
};

// Read-ahead workers of the walk (0: the walker hands each folder over and waits for it).
class SubfolderScanTest : public ::testing::TestWithParam<unsigned> {
  protected:
    static void SetUpTestSuite() { walker::BuildCaseTables(platform::systemTextService()); }

    void SetUp() override {
        services_.fileSystem = &gated_;
        services_.dispatcher = &loop_;
        services_.messages = &messages_;
        services_.clock = &platform::systemClock();
        ReadAheadSettings readAhead;
        readAhead.workers = GetParam();
        readAhead.window = 4;  // the walker meets a full window even in these small trees
        readAhead.batch = 2;
        scan_ = std::make_unique<SubfolderScan>(controller_, services_, readAhead);
        controller_.setSubfolderWalk(scan_.get());
        auto& finder = scan_->FindFile1();
        finder.OnSearchBegin = [this, begin = finder.OnSearchBegin](walker::TFindFile& s) {
            ++begins_;
            begin(s);
        };
        finder.OnSearchFinish = [this, finish = finder.OnSearchFinish](walker::TFindFile& s) {
            ++finishes_;
            finish(s);
        };
    }

    void TearDown() override {
        gated_.open();
        {
            vellora::testing::Watchdog guard(std::chrono::seconds(60),
                                             "ending the walk at tear-down");
            loop_.shutdown();
            scan_.reset();
        }
        EXPECT_EQ(view_.offThread, 0);
        EXPECT_EQ(security_.offThread, 0);
    }

    // Folders below the test's directory, named with "/" between levels; parents are made as
    // needed.
    void make(std::initializer_list<const char*> relatives) {
        for (const char* r : relatives) fs::create_directories(dir_ / r);
    }
    // The folder as the core spells it, with the local separator; folder() adds the trailing one
    // a root or a walked folder gets.
    std::u16string path(const std::string& relative) const {
        return vellora::testing::local(common::fromUtf8((dir_.generic_string() + "/" + relative)));
    }
    std::u16string folder(const std::string& relative) const {
        return path(relative) + vellora::testing::localSeparator();
    }
    // The folder a row or a read names, relative to the test's directory, with "/" between
    // levels and without its trailing separator.
    std::string relative(const std::u16string& folder) const {
        std::u16string p = folder;
        std::replace(p.begin(), p.end(), vellora::testing::localSeparator(), u'/');
        std::string s = common::toUtf8(p);
        const std::string base = dir_.generic_string() + "/";
        if (s.rfind(base, 0) == 0) s.erase(0, base.size());
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    }
    // The folders that have rows, each once, in the order of their first row.
    std::vector<std::string> foldersWithRows() const {
        std::vector<std::string> out;
        for (const auto& row : view_.rows) {
            std::string f = relative(row.at(0));
            if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
        }
        return out;
    }
    std::vector<std::string> readsFrom(std::size_t first) const {
        std::vector<std::string> out;
        for (std::size_t i = first; i < security_.reads.size(); ++i)
            out.push_back(relative(security_.reads[i]));
        return out;
    }
    std::size_t rowsOf(const std::string& folder) const {
        return static_cast<std::size_t>(
            std::count_if(view_.rows.begin(), view_.rows.end(),
                          [&](const MatrixRow& r) { return relative(r.at(0)) == folder; }));
    }
    // The rows a folder has when it is read on its own.
    std::size_t rowsReadAlone(const std::string& folder) {
        common::EventLoopDispatcher loop;
        WalkView view(loop);
        auto security = platform::makeFolderSecurity();
        FolderAccessReader reader(*security, platform::systemTextService(), users_);
        TScanState state;
        reader.ReadFolderAccess(view, state, this->folder(folder), TReaderMode::rmPlain, u"");
        return view.rows.size();
    }
    // Serves the walk until the build has ended.
    bool runToEnd() {
        return loop_.runUntil([&] { return !controller_.building(); }, 60000);
    }
    bool build() {
        controller_.startBuild();
        return runToEnd();
    }

    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    vellora::testing::TempDir temp_{"vellora-walk"};
    const fs::path& dir_ = temp_.path();
    GatedFileSystem gated_;
    common::EventLoopDispatcher loop_;
    platform::StandardErrorMessageService messages_;
    walker::FindFileServices services_;
    WatchedSecurity security_;
    directory::UserList users_{platform::systemTextService()};
    WalkView view_{loop_};
    BuildController controller_{view_, security_, platform::systemTextService(), users_};
    std::unique_ptr<SubfolderScan> scan_;
    int begins_ = 0, finishes_ = 0;
};

TEST_P(SubfolderScanTest, DepthDecidesWhichFoldersBelowTheRootAreRead) {
    // Hidden folders one, two and three levels below the root; nothing at or below them is read.
    make({"tree/A/A1/A1x/A1xy", "tree/A/A2", "tree/B/B1", "tree/.hid/H1/H2", "tree/C/.hid2/H3",
          "tree/C/C1/.hid3/H4", "tree/C/C1/C1a"});
    // The roots' direct subfolders are read from depth 1 on.
    const std::vector<std::string> one = {"tree", "tree/A", "tree/B", "tree/C"};
    std::vector<std::string> two = one;
    two.insert(two.end(), {"tree/A/A1", "tree/A/A2", "tree/B/B1", "tree/C/C1"});
    std::vector<std::string> three = two;
    three.insert(three.end(), {"tree/A/A1/A1x", "tree/C/C1/C1a"});
    std::vector<std::string> all = three;
    all.push_back("tree/A/A1/A1x/A1xy");
    const struct {
        int depth;
        std::vector<std::string> folders;
    } cases[] = {{1, one}, {2, two}, {3, three}, {0, all}, {9, all}};

    view_.folder = path("tree");
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        view_.depthValue = c.depth;
        ASSERT_TRUE(build());
        EXPECT_EQ(sorted(foldersWithRows()), sorted(c.folders));
        EXPECT_EQ(sorted(readsFrom(0)), sorted(c.folders));
        EXPECT_EQ(controller_.state().SubfolderCount,
                  static_cast<std::int64_t>(c.folders.size()) - 1);
        EXPECT_EQ(view_.status[0], u"Статус: завершено!");
        EXPECT_FALSE(controller_.lastBuildCancelled());
        EXPECT_TRUE(view_.buildEnabled);
        EXPECT_FALSE(view_.cancelEnabled);
        EXPECT_FALSE(view_.busy);
        // Each folder's rows come whole: as many as reading it alone gives.
        for (const auto& f : c.folders) EXPECT_EQ(rowsOf(f), rowsReadAlone(f)) << f;
        security_.reads.clear();
    }
    EXPECT_EQ(begins_, 5);
    EXPECT_EQ(finishes_, 5);
}

TEST_P(SubfolderScanTest, FoldersAreReadInTheWalkersOrder) {
    make({"tree/A/A1/A1x", "tree/A/A2/A2x"});
    view_.folder = path("tree");
    view_.depthValue = 0;
    ASSERT_TRUE(build());
    const auto reads = readsFrom(0);
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[0], "tree");
    EXPECT_EQ(reads[1], "tree/A");
    // A folder's subfolders are reported before the walk descends into any of them.
    EXPECT_EQ(sorted({reads[2], reads[3]}), (std::vector<std::string>{"tree/A/A1", "tree/A/A2"}));
    EXPECT_EQ(reads[4], reads[2] + "/" + reads[2].substr(reads[2].size() - 2) + "x");
    EXPECT_EQ(reads[5], reads[3] + "/" + reads[3].substr(reads[3].size() - 2) + "x");
    // The table holds the folders in the order they were read.
    EXPECT_EQ(foldersWithRows(), reads);
}

TEST_P(SubfolderScanTest, FolderCountGoesOnFromTheRoots) {
    make({"r1/A/A1", "r1/A/A2", "r2/B/B1"});
    view_.shares = {path("r1"), path("r2")};
    view_.depthValue = 0;
    ASSERT_TRUE(build());
    // The roots count themselves; each walked folder shows the count before it; the end counts
    // every folder read.
    std::vector<std::u16string> expected;
    for (char n : {'1', '2', '2', '3', '4', '5', '6', '7'})
        expected.push_back(u"Папок обработано: " + std::u16string(1, char16_t(n)));
    EXPECT_EQ(view_.panel2Log, expected);
    EXPECT_EQ(view_.status[1], u"Текущая папка: " + folder("r2/B/B1"));
    EXPECT_EQ(controller_.state().RootCount, 2);
    EXPECT_EQ(controller_.state().SubfolderCount, 5);
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
}

TEST_P(SubfolderScanTest, CancelWhileTheRootsAreReadLeavesTheWalkNothingToReport) {
    for (int i = 1; i <= 5; ++i) {
        const std::string root = "r" + std::to_string(i);
        make({(root + "/X/Y").c_str()});
        view_.shares.push_back(path(root));
    }
    view_.depthValue = 0;
    // Clicked while the third root is read: seen when the fourth begins.
    security_.onRead = [&](std::u16string_view p) {
        if (p == folder("r3")) view_.onPending = [&] { controller_.cancel(); };
    };
    controller_.startBuild();
    EXPECT_EQ(view_.status[0], u"Статус: отменено!");
    EXPECT_TRUE(view_.buildEnabled);
    EXPECT_FALSE(view_.cancelEnabled);
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(readsFrom(0), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(sorted(foldersWithRows()), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(begins_, 1);
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(controller_.state().SubfolderCount, 0);
    EXPECT_EQ(view_.status[0], u"Статус: отменено!");
    EXPECT_TRUE(controller_.lastBuildCancelled());
    EXPECT_FALSE(controller_.state().Cancelled);
    EXPECT_FALSE(view_.busy);

    // The next build starts afresh and walks.
    security_.onRead = nullptr;
    ASSERT_TRUE(build());
    EXPECT_EQ(readsFrom(4).size(), 15u);
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
}

TEST_P(SubfolderScanTest, CancelDuringTheWalkReadsTheFolderInProgressAndNothingAfter) {
    make({"tree/A/A1", "tree/A/A2", "tree/A/A3", "tree/A/A4", "tree/A/A5", "tree/A/A6",
          "tree/B/B1/B1x", "tree/B/B2"});
    view_.folder = path("tree");
    view_.depthValue = 0;
    // Clicked while the second walked folder is read: seen when the third begins, which is then
    // read in full.
    int walked = 0;
    std::u16string statusAtCancel;
    security_.onRead = [&](std::u16string_view) {
        if (controller_.state().SubfolderCount > 0 && ++walked == 2)
            view_.onPending = [&] {
                controller_.cancel();
                statusAtCancel = view_.status[0];
            };
    };
    ASSERT_TRUE(build());

    const auto reads = readsFrom(0);
    ASSERT_EQ(reads.size(), 4u);  // the root and three walked folders
    EXPECT_EQ(statusAtCancel, u"Статус: отменено!");
    EXPECT_EQ(foldersWithRows(), reads);
    EXPECT_EQ(rowsOf(reads[3]), rowsReadAlone(reads[3]));
    EXPECT_EQ(controller_.state().SubfolderCount, 3);
    EXPECT_EQ(view_.status[0], u"Статус: отменено!");
    EXPECT_EQ(view_.status[2], u"Папок обработано: 4");
    EXPECT_TRUE(controller_.lastBuildCancelled());
    EXPECT_FALSE(controller_.state().Cancelled);
    EXPECT_EQ(finishes_, 1);
}

TEST_P(SubfolderScanTest, BuildClickedWhileACancelledWalkEndsRunsOnceThatWalkHasEnded) {
    make({"r1/A/A1", "r1/A/A2", "r1/A/A3", "r1/A/A4", "r2/B/B1"});
    view_.shares = {path("r1"), path("r2")};
    view_.depthValue = 0;
    // Two clicks reach the window as the first walked folder's reading begins: "Прервать", then
    // the build button. The walker is still busy: waiting for that folder, or (reading ahead)
    // listing a folder further on.
    gated_.close(folder("r1/A/A4"));
    std::size_t before = 0;
    bool walkerBusy = false, waiting = false;
    std::size_t readsAtClick = 0;
    security_.onRead = [&](std::u16string_view) {
        if (controller_.state().SubfolderCount != 0 || security_.reads.size() != 2) return;
        view_.onPending = [&] {
            controller_.cancel();
            before = security_.reads.size();
            walkerBusy = scan_->FindFile1().Busy();
            controller_.startBuild();
            waiting = controller_.buildWaiting();
            readsAtClick = security_.reads.size();
            gated_.open();
        };
    };
    ASSERT_TRUE(build());

    EXPECT_TRUE(walkerBusy);
    // The second build waited: nothing of it ran beside the cancelled walk.
    EXPECT_TRUE(waiting);
    EXPECT_EQ(readsAtClick, before);
    // The folder in progress when the clicks came was read in full, nothing else of the cancelled
    // walk; then the second build read its roots and walked everything.
    const std::vector<std::string> after = readsFrom(before);
    ASSERT_EQ(after.size(), 1u + 2u + 7u);
    EXPECT_EQ(sorted({after.begin() + 1, after.end()}),
              sorted({"r1", "r2", "r1/A", "r1/A/A1", "r1/A/A2", "r1/A/A3", "r1/A/A4", "r2/B",
                      "r2/B/B1"}));
    EXPECT_EQ(begins_, 2);
    EXPECT_EQ(finishes_, 2);
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller_.lastBuildCancelled());
    EXPECT_FALSE(controller_.state().Cancelled);
    EXPECT_TRUE(view_.buildEnabled);
    EXPECT_FALSE(view_.cancelEnabled);
    EXPECT_FALSE(view_.busy);
    EXPECT_EQ(foldersWithRows().size(), 9u);
}

TEST_P(SubfolderScanTest, FolderRootBuildAfterACancelWaitsForTheCancelledWalk) {
    make({"r1/A/A1", "r1/A/A2", "r1/A/A3", "tree/B/B1", "tree/B/B2"});
    view_.shares = {path("r1")};
    view_.depthValue = 0;
    gated_.close(folder("r1/A/A3"));
    bool cancelled = false;
    security_.onRead = [&](std::u16string_view) {
        if (controller_.state().SubfolderCount == 1 && !cancelled) {
            controller_.cancel();
            cancelled = true;
        }
    };
    controller_.startBuild();
    ASSERT_TRUE(loop_.runUntil([&] { return cancelled; }, 60000));
    ASSERT_TRUE(scan_->FindFile1().Busy());
    security_.onRead = nullptr;

    bool cancelEnabledDuringWalk = false;
    view_.folder = path("tree");
    const std::size_t before = security_.reads.size();
    controller_.startBuild();
    // Waiting: the controls say a build runs, and it can be cancelled.
    EXPECT_EQ(security_.reads.size(), before);
    EXPECT_TRUE(controller_.building());
    EXPECT_TRUE(view_.cancelEnabled);
    EXPECT_EQ(view_.status[0], u"Статус: работаем...");
    gated_.open();
    view_.onPending = [&] { cancelEnabledDuringWalk = view_.cancelEnabled; };
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(sorted(readsFrom(before)),
              (std::vector<std::string>{"tree", "tree/B", "tree/B/B1", "tree/B/B2"}));
    EXPECT_TRUE(cancelEnabledDuringWalk);
    EXPECT_EQ(begins_, 2);
    EXPECT_EQ(finishes_, 2);
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller_.lastBuildCancelled());
}

TEST_P(SubfolderScanTest, AFolderThatCannotBeListedLeavesTheBuildIncomplete) {
    make({"tree/A/A1", "tree/B/B1/B1x", "tree/C"});
    view_.folder = path("tree");
    view_.depthValue = 0;
    gated_.refuse(folder("tree/B"));
    ASSERT_TRUE(build());
    // B's own rows are there; nothing below it is, and the build says so, naming B.
    EXPECT_EQ(sorted(foldersWithRows()),
              (std::vector<std::string>{"tree", "tree/A", "tree/A/A1", "tree/B", "tree/C"}));
    EXPECT_EQ(view_.status[0],
              u"Статус: завершено не полностью! Не удалось получить список "
              u"вложенных папок: " +
                  folder("tree/B"));
    EXPECT_TRUE(controller_.lastBuildIncomplete());
    EXPECT_FALSE(controller_.lastBuildCancelled());

    gated_.refuse({});
    ASSERT_TRUE(build());
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller_.lastBuildIncomplete());
}

TEST_P(SubfolderScanTest, EmptyTargetListBeginsAndFinishesAtOnce) {
    view_.depthValue = 0;
    controller_.startBuild();
    EXPECT_EQ(begins_, 1);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(finishes_, 1);
    EXPECT_TRUE(security_.reads.empty());
    EXPECT_TRUE(view_.rows.empty());
    EXPECT_EQ(view_.status[0], u"Статус: завершено!");
    EXPECT_FALSE(view_.busy);
}

TEST_P(SubfolderScanTest, OwnerShuttingDownEndsTheWalk) {
    make({"tree/A/A1", "tree/A/A2", "tree/A/A3", "tree/A/A4", "tree/A/A5", "tree/A/A6"});
    view_.folder = path("tree");
    view_.depthValue = 0;
    // Reading ahead, the walker would be through so small a tree at once: it waits at A6.
    gated_.close(folder("tree/A/A6"));
    controller_.startBuild();
    // The owner serves two folders (or, reading ahead, a batch of them) and then stops, as a
    // window that is closing does; the walker is then waiting in its next hand-off, or about to
    // make it.
    ASSERT_TRUE(loop_.runUntil([&] { return controller_.state().SubfolderCount >= 2; }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto read = controller_.state().SubfolderCount;
    {
        vellora::testing::Watchdog guard(std::chrono::seconds(60), "a walk whose owner shut down");
        loop_.shutdown();
        gated_.open();
        scan_.reset();
    }
    EXPECT_EQ(readsFrom(1).size(), static_cast<std::size_t>(read));
    EXPECT_EQ(finishes_, 0);  // the finish is not delivered to an owner that has gone
}

INSTANTIATE_TEST_SUITE_P(Modes, SubfolderScanTest, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 0 ? std::string("OneAtATime")
                                                    : std::string("ReadingAhead");
                         });

}  // namespace
}  // namespace vellora::scan
