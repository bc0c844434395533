// Builds over the test domain's shares reading ahead (several connections to the server, requests
// in flight at once) give what reading one folder at a time gives: every row, status text,
// failure and count, at several depths, with the hidden, system and unreadable folders and the
// orphaned SID of the tree share. A server that drops every connection mid-walk loses no folder,
// or the build says which it could not list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "directory/user_list.h"
#include "lab_fixture.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "platform/text_service.h"
#include "scan/build_controller.h"
#include "scan/subfolder_scan.h"
#include "walker/case_tables.h"

namespace vellora {
namespace {

using common::fromUtf8;

// Everything a build shows, in order; `onFolder` runs as each folder's reading begins.
class LogView final : public scan::BuildView {
  public:
    std::u16string root;
    int depthValue = 0;
    std::vector<std::u16string> log;
    std::function<void(int)> onFolder;
    int folders = 0;

    void processPendingEvents() override {
        if (onFolder) onFolder(++folders);
    }
    void appendRows(std::vector<scan::MatrixRow> rows) override {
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
    void folderUnlisted(std::u16string_view path, std::u16string_view reason) override {
        log.push_back(u"unlisted " + std::u16string(path) + u" " + std::u16string(reason));
    }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
    std::u16string folderText() override { return {}; }
    std::vector<std::u16string> shareEntries() override { return {root}; }
    int depth() override { return depthValue; }
    void clearRows() override {}
    void focusResults() override {}
    void buildStarted() override {}
    void buildCancelled() override {}
    void buildFinished() override {}
};

struct Build {
    std::vector<std::u16string> log;
    std::int64_t subfolders = 0;
};

Build build(const std::string& root, int depth, unsigned readers,
            std::function<void(int)> onFolder = nullptr) {
    const platform::TextService& text = platform::systemTextService();
    walker::BuildCaseTables(text);
    common::EventLoopDispatcher loop;
    platform::StandardErrorMessageService messages;
    auto security = platform::makeFolderSecurity();
    directory::UserList users(text);
    LogView view;
    view.root = common::fromUtf8(root);
    view.depthValue = depth;
    view.onFolder = std::move(onFolder);
    scan::BuildController controller(view, *security, text, users);
    walker::FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.messages = &messages;
    services.clock = &platform::systemClock();
    scan::ReadAheadSettings settings = scan::defaultReadAhead();
    settings.workers = readers;
    Build out;
    {
        scan::SubfolderScan walk(controller, services, settings);
        controller.setSubfolderWalk(&walk);
        controller.startBuild();
        EXPECT_TRUE(loop.runUntil([&] { return !controller.building(); }, 600000));
        loop.shutdown();
    }
    out.log = std::move(view.log);
    out.subfolders = controller.state().SubfolderCount;
    return out;
}

// The relay's connections are dropped by one test at a time: ctest runs tests side by side, and
// a drop meant for one build also cuts the other's, whose calm build then loses folders.
class RelayDrops {
  public:
    explicit RelayDrops(const std::string& labDir)
        : fd_(open((labDir + "/slow/drops.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~RelayDrops() {
        if (fd_ >= 0) close(fd_);
    }
    RelayDrops(const RelayDrops&) = delete;
    RelayDrops& operator=(const RelayDrops&) = delete;

  private:
    int fd_;
};

std::size_t count(const std::vector<std::u16string>& log, std::u16string_view needle) {
    std::size_t n = 0;
    for (const auto& line : log) n += line.find(needle) != std::u16string::npos;
    return n;
}

TEST(ReadAheadSmb, TreeShareGivesWhatReadingOneFolderAtATimeGives) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::string root = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"));
    for (int depth : {0, 1, 2, 3}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Build one = build(root, depth, 0);
        const Build ahead = build(root, depth, 8);
        ASSERT_EQ(ahead.log, one.log);
        EXPECT_EQ(ahead.subfolders, one.subfolders);
        if (depth == 0) {
            // What the tree holds shows in both: the unreadable folder's error row and warning,
            // the orphaned SID, the Cyrillic folder.
            EXPECT_EQ(count(one.log, u"|ошибка|ошибка|ошибка|ошибка"), 1u);
            EXPECT_EQ(count(one.log, u"unlisted "), 1u);
            EXPECT_GE(count(one.log, u"|SID не определен"), 2u);
            EXPECT_GE(count(one.log, common::fromUtf8(f.get("LAB_TREE_CYRILLIC"))), 1u);
            // The walk could not list that folder either: the build is not complete.
            EXPECT_EQ(one.log.back().rfind(u"status 0 Статус: завершено не полностью! ", 0), 0u);
        }
    }
}

TEST(ReadAheadSmb, BenchShareGivesWhatReadingOneFolderAtATimeGives) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::string root = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_BENCH_SHARE"));
    const Build one = build(root, 0, 0);
    const Build ahead = build(root, 0, 8);
    ASSERT_EQ(ahead.log, one.log);
    EXPECT_EQ(ahead.subfolders, std::stoll(f.get("LAB_BENCH_FOLDERS")));
}

// The latency relay (scripts/testlab up --latency MS) drops every connection of the build while
// it runs: each read or listing that lost its connection is made again on a new one.
TEST(ReadAheadSmb, ServerDroppingItsConnectionsMidWalkLosesNoFolder) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const char* labDir = std::getenv("VELLORA_LAB_DIR");
    std::string pidText;
    if (labDir) std::getline(std::ifstream(std::string(labDir) + "/slow/run/relay.pid"), pidText);
    if (pidText.empty())
        GTEST_SKIP() << "the latency relay does not run (scripts/testlab up --latency MS)";
    const RelayDrops alone(labDir);
    const pid_t relay = static_cast<pid_t>(std::stol(pidText));
    const std::string root = lab::uncPath(f.get("LAB_SLOW_HOST"), f.get("LAB_BENCH_SHARE"));

    const Build calm = build(root, 0, 8);
    ASSERT_EQ(calm.subfolders, std::stoll(f.get("LAB_BENCH_FOLDERS")));
    for (unsigned readers : {8u, 0u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        int drops = 0;
        const Build dropped = build(root, 0, readers, [&](int folder) {
            // Twice, a while apart: requests of every kind are in flight each time.
            if (folder == 300 || folder == 1200) {
                ASSERT_EQ(kill(relay, SIGUSR1), 0);
                ++drops;
            }
        });
        EXPECT_EQ(drops, 2);
        EXPECT_EQ(dropped.log, calm.log);
    }
}

// The folders a build's log gives rows to, and those it reported it could not list.
std::set<std::u16string> rowFolders(const std::vector<std::u16string>& log) {
    std::set<std::u16string> out;
    for (const auto& line : log)
        if (line.rfind(u"row|", 0) == 0) out.insert(line.substr(4, line.find(u'|', 4) - 4));
    return out;
}
std::vector<std::u16string> unlistedFolders(const std::vector<std::u16string>& log) {
    std::vector<std::u16string> out;
    for (const auto& line : log)
        if (line.rfind(u"unlisted ", 0) == 0) out.push_back(line.substr(9, line.find(u' ', 9) - 9));
    return out;
}

// The relay drops every connection six times in quick succession, at 20 % to 80 % of a calm
// build's time (at loopback speed that is about 1.15, 1.45, 1.75 s... into the build), with 8
// readers: listings read ahead, the walker's own, descriptors and names are cut mid-request. A
// listing lost that way is made again on a new connection; should that fail too, the build names
// the folder and does not end "завершено!". No round may end "завершено!" with a folder missing.
// A loss of one round in twenty with three drops is caught by the default 20 rounds of six drops
// (about 40 such rounds) nearly nine times in ten. Cost: 21 builds of the bench share through the
// relay plus the reconnections; VELLORA_DROP_ROUNDS sets the rounds.
TEST(ReadAheadSmb, ServerDroppingItsConnectionsOverAndOverNeverLosesAFolderSilently) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const char* labDir = std::getenv("VELLORA_LAB_DIR");
    std::string pidText;
    if (labDir) std::getline(std::ifstream(std::string(labDir) + "/slow/run/relay.pid"), pidText);
    if (pidText.empty())
        GTEST_SKIP() << "the latency relay does not run (scripts/testlab up --latency MS)";
    const RelayDrops alone(labDir);
    const pid_t relay = static_cast<pid_t>(std::stol(pidText));
    const std::string root = lab::uncPath(f.get("LAB_SLOW_HOST"), f.get("LAB_BENCH_SHARE"));
    int rounds = 20;
    if (const char* r = std::getenv("VELLORA_DROP_ROUNDS"); r && std::atoi(r) > 0)
        rounds = std::atoi(r);

    const auto calmStart = std::chrono::steady_clock::now();
    const Build calm = build(root, 0, 8);
    const auto calmTime = std::chrono::steady_clock::now() - calmStart;
    ASSERT_EQ(calm.subfolders, std::stoll(f.get("LAB_BENCH_FOLDERS")));
    ASSERT_EQ(calm.log.back(), u"status 0 Статус: завершено!");
    const std::set<std::u16string> all = rowFolders(calm.log);
    int complete = 0, totalDrops = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int drops = 0;
        std::thread dropper([&] {
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_lock lock(m);
            for (int i = 0; i < 6; ++i) {
                const auto at = t0 + calmTime * (20 + 12 * i) / 100;
                if (cv.wait_until(lock, at, [&] { return done; })) return;
                if (kill(relay, SIGUSR1) == 0) ++drops;
            }
        });
        const Build dropped = build(root, 0, 8);
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        dropper.join();
        totalDrops += drops;
        if (dropped.log.back() == u"status 0 Статус: завершено!") {
            // Every folder has its rows; a descriptor lost twice shows as its error row.
            ++complete;
            EXPECT_EQ(rowFolders(dropped.log), all);
            continue;
        }
        // Not complete: it says so, and every folder without rows lies in or below one it named.
        EXPECT_EQ(dropped.log.back().rfind(u"status 0 Статус: завершено не полностью! ", 0), 0u)
            << common::toUtf8(dropped.log.back());
        const auto unlisted = unlistedFolders(dropped.log);
        EXPECT_FALSE(unlisted.empty());
        for (const auto& line : dropped.log)
            if (line.rfind(u"unlisted ", 0) == 0) {
                std::cout << "[ figures ] round " << round << ": " << unlisted.size()
                          << " folders not listed, the first: " << common::toUtf8(line) << "\n";
                break;
            }
        const auto seen = rowFolders(dropped.log);
        for (const auto& folder : all) {
            if (seen.count(folder)) continue;
            bool named = false;
            for (const auto& u : unlisted) named = named || folder.rfind(u, 0) == 0;
            EXPECT_TRUE(named) << "lost silently: " << common::toUtf8(folder);
        }
    }
    std::cout << "[ figures ] " << rounds << " rounds, " << totalDrops << " drops, " << complete
              << " complete, one calm build "
              << std::chrono::duration_cast<std::chrono::milliseconds>(calmTime).count() << " ms\n";
}

}  // namespace
}  // namespace vellora
