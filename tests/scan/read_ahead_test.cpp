// Reading ahead of the walk: a build whose folders are read by worker threads, finishing in any
// order, gives what the build that reads one folder at a time gives (rows, every status text in
// order, messages, counts), also when it is cancelled at any folder; and the read-ahead window
// holds the walker back.
#include "scan/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "directory/user_list.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "platform/text_service.h"
#include "scan/subfolder_scan.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "walker/case_tables.h"

namespace vellora::scan {
namespace {

namespace fs = std::filesystem;
using common::fromUtf8;

// The real local backend, read ahead with random delays (so reads finish out of order), and with
// troubles by folder name: "fail" cannot be queried, "nodacl" has no DACL, "nosize" has no size
// information, "throw" throws, "orphan" holds a SID no account has.
class TroubledSecurity final : public platform::FolderSecurity {
  public:
    explicit TroubledSecurity(bool ahead) : ahead_(ahead) {}

    platform::DaclRead readDacl(std::u16string_view path) override { return read(path); }
    bool readsAhead(std::u16string_view) const override { return ahead_; }
    platform::FolderRead readAhead(std::u16string_view path) override {
        ++aheadReads;
        thread_local std::minstd_rand random(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        return platform::FolderRead{read(path), {}};
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        return inner_->lookupAccount(server, sid);
    }
    void beginBuild() override { inner_->beginBuild(); }

    std::atomic<int> aheadReads{0};

  private:
    platform::DaclRead read(std::u16string_view path) const {
        const std::string name = common::toUtf8(path);
        auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
        if (has("throw")) throw std::runtime_error("the folder went away");
        platform::DaclRead r;
        if (has("fail")) {
            r.error = u"Permission denied";
            return r;
        }
        if (has("nodacl") || has("nosize")) {
            r.status =
                has("nodacl") ? platform::DaclStatus::NoDacl : platform::DaclStatus::SizeInfoFailed;
            return r;
        }
        r = inner_->readAhead(path).dacl;
        if (has("orphan"))
            r.entries.emplace_back(
                platform::AccessEntry{0, 0, 0x1200A9, *common::parseSid("S-1-5-21-1-2-3-4242")});
        return r;
    }

    const bool ahead_;
    std::unique_ptr<platform::FolderSecurity> inner_ = platform::makeFolderSecurity();
};

// Everything the build shows, in order.
class RecordingView final : public BuildView {
  public:
    explicit RecordingView(common::EventLoopDispatcher& loop) : loop_(loop) {}

    std::u16string folder;
    int depthValue = 0;
    bool system = false;
    // The build is cancelled the cancelAt-th time the window handles input: 1 as the build
    // begins, 2 as the root's reading begins, then as each walked folder's does.
    int cancelAt = 0;
    BuildController* controller = nullptr;

    std::vector<std::u16string> log;  // rows, status texts, messages, failures, in order
    int readsBegun = 0;

    void processPendingEvents() override {
        loop_.processPending();
        if (++readsBegun == cancelAt) controller->cancel();
    }
    void appendRows(std::vector<MatrixRow> rows) override {
        for (const auto& row : rows) {
            std::u16string line = u"row";
            for (const auto& text : row) line += u"|" + text;
            log.push_back(line);
        }
    }
    void setStatus(int panel, std::u16string_view text) override {
        log.push_back(u"status " + std::u16string(1, char16_t(u'0' + panel)) + u" " +
                      std::u16string(text));
    }
    void showMessage(std::u16string_view text) override {
        log.push_back(u"message " + std::u16string(text));
    }
    void folderFailed(std::u16string_view path, std::u16string_view reason) override {
        log.push_back(u"failed " + std::u16string(path) + u" " + std::u16string(reason));
    }
    void folderUnlisted(std::u16string_view path, std::u16string_view) override {
        log.push_back(u"unlisted " + std::u16string(path));
    }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return system; }
    bool displayNames() override { return false; }
    std::u16string folderText() override { return folder; }
    std::vector<std::u16string> shareEntries() override { return {}; }
    int depth() override { return depthValue; }
    void clearRows() override { log.push_back(u"clear"); }
    void focusResults() override {}
    void buildStarted() override { log.push_back(u"started"); }
    void buildCancelled() override { log.push_back(u"cancelled"); }
    void buildFinished() override { log.push_back(u"finished"); }

  private:
    common::EventLoopDispatcher& loop_;
};

class ReadAheadBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { walker::BuildCaseTables(platform::systemTextService()); }

    void SetUp() override {
        // Three levels of ten folders with troubles spread over them, and a hidden tree.
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 6; ++b)
                for (int c = 0; c < 5; ++c)
                    fs::create_directories(dir_ / "tree" / ("a" + std::to_string(a)) /
                                           ("b" + std::to_string(b)) / ("c" + std::to_string(c)));
        for (const char* troubled :
             {"tree/a0/fail", "tree/a1/b2/nodacl", "tree/a2/nosize", "tree/a3/b1/throw",
              "tree/a1/orphan/x", "tree/.hidden/a", "tree/a2/b3/c4/fail2/deep"})
            fs::create_directories(dir_ / troubled);
    }

    struct Outcome {
        std::vector<std::u16string> log;
        std::int64_t subfolders = 0;
        bool cancelled = false;
        int aheadReads = 0;
    };

    // One build of the tree; `workers` 0 reads one folder at a time.
    Outcome build(unsigned workers, int depth, bool skipSystem, int cancelAt,
                  std::size_t window = 512) {
        common::EventLoopDispatcher loop;
        TroubledSecurity security(workers > 0);
        directory::UserList users(platform::systemTextService());
        RecordingView view(loop);
        BuildController controller(view, security, platform::systemTextService(), users);
        view.controller = &controller;
        view.folder = common::fromUtf8((dir_ / "tree").string());
        view.depthValue = depth;
        view.system = skipSystem;
        view.cancelAt = cancelAt;
        platform::StandardErrorMessageService messages;
        walker::FindFileServices services;
        services.fileSystem = &platform::systemFileSystem();
        services.dispatcher = &loop;
        services.messages = &messages;
        services.clock = &platform::systemClock();
        ReadAheadSettings settings;
        settings.workers = workers;
        // reads finishing out of order: TroubledSecurity reads these local folders ahead
        settings.window = window;
        settings.batch = 3;
        Outcome out;
        {
            SubfolderScan scan(controller, services, settings);
            controller.setSubfolderWalk(&scan);
            vellora::testing::Watchdog guard(std::chrono::seconds(60), "a build reading ahead");
            controller.startBuild();
            EXPECT_TRUE(loop.runUntil([&] { return !controller.building(); }, 60000));
            loop.shutdown();
        }
        out.log = std::move(view.log);
        out.subfolders = controller.state().SubfolderCount;
        out.cancelled = controller.lastBuildCancelled();
        out.aheadReads = security.aheadReads;
        return out;
    }

    vellora::testing::TempDir temp_{"vellora-ahead"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(ReadAheadBuild, GivesWhatReadingOneFolderAtATimeGives) {
    const struct {
        int depth;
        bool skipSystem;
        std::size_t window;
    } cases[] = {{0, false, 512}, {0, true, 2}, {2, false, 1}, {3, false, 7}, {1, false, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", window " + std::to_string(c.window));
        const Outcome one = build(0, c.depth, c.skipSystem, 0);
        const Outcome ahead = build(4, c.depth, c.skipSystem, 0, c.window);
        ASSERT_EQ(ahead.log, one.log);
        EXPECT_EQ(ahead.subfolders, one.subfolders);
        EXPECT_FALSE(ahead.cancelled);
        EXPECT_EQ(ahead.log.back(), u"status 0 Статус: завершено!");
        // The troubles are all there: an error row, both messages, the unexpected failure.
        if (c.depth == 0) {
            auto count = [&](const std::u16string& needle) {
                return std::count_if(one.log.begin(), one.log.end(), [&](const auto& line) {
                    return line.find(needle) != std::u16string::npos;
                });
            };
            EXPECT_EQ(count(u"|ошибка|ошибка|ошибка|ошибка"), 3);  // fail, fail2 and below it
            EXPECT_EQ(count(u"message Список доступа пуст"), 1);
            EXPECT_EQ(count(u"message Не получилось определить информацию об ACL"), 1);
            EXPECT_EQ(count(u"|ошибка доступа к папке"), 1);
            EXPECT_GE(count(u"|SID не определен"), 1);
            // Every walked folder was read ahead, but the one that threw, read again.
            EXPECT_EQ(ahead.aheadReads, ahead.subfolders);
        }
    }
}

TEST_F(ReadAheadBuild, CancelAtAnyFolderEndsAsReadingOneAtATimeEnds) {
    const Outcome whole = build(0, 0, false, 0);
    const int inputs = static_cast<int>(whole.subfolders) + 2;  // the build's start, the root
    std::minstd_rand random(12345);
    std::vector<int> points = {1, 2, 3, inputs - 1, inputs};
    for (int i = 0; i < 6; ++i) points.push_back(3 + static_cast<int>(random() % (inputs - 3)));
    for (int at : points) {
        SCOPED_TRACE("cancel at input " + std::to_string(at) + " of " + std::to_string(inputs));
        const Outcome one = build(0, 0, false, at);
        const Outcome ahead = build(4, 0, false, at, at % 2 ? 512 : 3);
        ASSERT_EQ(ahead.log, one.log);
        EXPECT_TRUE(ahead.cancelled);
        // The folder in progress was read in full; none after it.
        EXPECT_EQ(ahead.subfolders, std::max(0, at - 2));
        EXPECT_EQ(ahead.log.back(), u"status 0 Статус: отменено!");
    }
}

// The read-ahead alone, with descriptors that take until the test lets them go.
class HeldSecurity final : public platform::FolderSecurity {
  public:
    platform::DaclRead readDacl(std::u16string_view) override { return {}; }
    bool readsAhead(std::u16string_view) const override { return true; }
    platform::FolderRead readAhead(std::u16string_view path) override {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        platform::FolderRead r;
        r.dacl.error = std::u16string(path);
        return r;
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view,
                                                       const common::Sid&) override {
        return std::nullopt;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
};

TEST(ReadAhead, TheWindowHoldsTheWalkerAndStopLetsItGo) {
    HeldSecurity security;
    ReadAheadSettings settings;
    settings.workers = 2;
    settings.window = 4;
    settings.batch = 2;
    ReadAhead ahead(security, platform::systemFileSystem(), settings);
    std::atomic<int> told{0};
    ahead.begin([&] { ++told; });
    auto report = [](int i) {
        WalkReport r;
        r.path = u"/f" + common::fromUtf8(std::to_string(i)) + u"/";
        return r;
    };
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ahead.push(report(i)));
    // Full: the fifth waits, while reads are under way, until a batch of room is free.
    auto fifth = std::async(std::launch::async, [&] { return ahead.push(report(4)); });
    EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(ahead.take().empty());  // nothing is ready before its read ends
    security.release();
    std::vector<std::u16string> taken;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.size() < 5 && std::chrono::steady_clock::now() < until) {
        for (auto& r : ahead.take()) {
            ASSERT_TRUE(r.read);
            EXPECT_EQ(r.read->dacl.error, r.path);
            taken.push_back(r.path);
        }
    }
    ASSERT_TRUE(fifth.get());
    // In the walk's order, whatever order the reads ended in.
    ASSERT_EQ(taken.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(taken[i], report(i).path);
    EXPECT_GE(told.load(), 1);
    EXPECT_TRUE(ahead.drained());

    // A walker waiting for room is let go by a stop, and hands nothing on after it.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ahead.push(report(10 + i)));
    auto blocked = std::async(std::launch::async, [&] { return ahead.push(report(14)); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto generation = ahead.generation();
    ahead.stop();
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(ahead.push(report(15)));
    EXPECT_TRUE(ahead.drained());
    EXPECT_TRUE(ahead.take().empty());
    EXPECT_NE(ahead.generation(), generation);
}

// Reports that need no read (a folder the walk could not list) are ready at once, and the owner
// may take them before any reader has looked past them: the readers' place in the window must
// move with them, or the next folder is looked for before the window's front.
TEST(ReadAhead, ReportsTakenBeforeTheReadersComeToThemAreLeftBehind) {
    HeldSecurity security;
    security.release();
    ReadAheadSettings settings;
    settings.workers = 2;
    settings.batch = 1;
    ReadAhead ahead(security, platform::systemFileSystem(), settings);
    ahead.begin([] {});
    std::vector<std::u16string> expected, taken;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < round; ++i) {
            WalkReport unlisted;
            unlisted.kind = WalkReport::Kind::Unlisted;
            unlisted.path =
                u"/u" + common::fromUtf8(std::to_string(round) + "." + std::to_string(i)) + u"/";
            expected.push_back(unlisted.path);
            ASSERT_TRUE(ahead.push(std::move(unlisted)));
        }
        while (taken.size() < expected.size() && std::chrono::steady_clock::now() < until)
            for (auto& r : ahead.take()) taken.push_back(r.path);
        WalkReport folder;
        folder.path = u"/f" + common::fromUtf8(std::to_string(round)) + u"/";
        expected.push_back(folder.path);
        ASSERT_TRUE(ahead.push(std::move(folder)));
    }
    ahead.walkEnded();
    while (taken.size() < expected.size() && std::chrono::steady_clock::now() < until)
        for (auto& r : ahead.take()) {
            if (r.kind == WalkReport::Kind::Folder) {
                EXPECT_TRUE(r.read);
            }
            taken.push_back(r.path);
        }
    EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace vellora::scan
