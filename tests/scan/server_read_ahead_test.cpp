// Reading several servers ahead of the build: over shares on several servers that answer at
// different speeds, the build shows what reading one server after another shows (rows, every
// status text, counts, in order); a server that does not answer holds back no other server's
// reading, and a cancel ends the build while it still does not answer; what is read ahead stays
// within its cap; a server never has more reads in flight than its bound.
#include "scan/server_read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "directory/user_list.h"
#include "fakes.h"
#include "platform/message_service.h"
#include "scan/subfolder_scan.h"
#include "support/watchdog.h"
#include "walker/case_tables.h"

namespace vellora::scan {
namespace {

using testing::FakeText;

// Shares on servers srv0, srv1, ...: every share holds `fanout` folders per level down to
// `levels`, one of them hidden (never walked). Each read waits a little, longer on some servers;
// a server can be made to stall (its reads below the share roots, or all of them) until it is let
// go. Listings and descriptors count per server, with the most reads in flight at once.
class FakeServers {
  public:
    FakeServers(int fanout, int levels) : fanout_(fanout), levels_(levels) {}

    struct Server {
        int reads = 0;
        int inFlight = 0;
        int mostInFlight = 0;
        bool stalled = false;
        bool stallRoots = false;            // also the share roots
        std::set<std::thread::id> threads;  // that read from it: each would connect to it
    };

    static std::u16string serverOf(std::u16string_view path) { return serverOfFolder(path); }

    // One read of `path`: waits while its server stalls, counts it.
    void read(std::u16string_view path, bool listing) {
        const std::u16string server = serverOf(path);
        const bool root = std::count(path.begin(), path.end(), u'\\') <= 4;
        std::unique_lock<std::mutex> lock(mutex_);
        Server& s = servers_[server];
        s.threads.insert(std::this_thread::get_id());
        ++s.inFlight;
        s.mostInFlight = std::max(s.mostInFlight, s.inFlight);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !s.stalled || (root && !s.stallRoots && !listing); });
        lock.unlock();
        // srv1 is the slow one: its reads finish after those of the others.
        std::this_thread::sleep_for(std::chrono::microseconds(server == u"srv1" ? 800 : 150));
        lock.lock();
        --s.inFlight;
        ++s.reads;
        changed_.notify_all();
    }

    void stall(const std::u16string& server, bool roots) {
        std::lock_guard<std::mutex> lock(mutex_);
        servers_[server].stalled = true;
        servers_[server].stallRoots = roots;
    }
    void letGo(const std::u16string& server) {
        std::lock_guard<std::mutex> lock(mutex_);
        servers_[server].stalled = false;
        changed_.notify_all();
    }
    Server server(const std::u16string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return servers_[name];
    }
    // Waits until `done` holds of the servers, or the time is up.
    template <typename Pred>
    bool waitFor(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(servers_); });
    }

    // Listing entries: the folder's subfolders, by its depth below the share root.
    std::vector<platform::FindData> entriesOf(std::u16string_view folder) const {
        std::vector<platform::FindData> out;
        auto dir = [](std::u16string name, std::uint32_t extra = 0) {
            platform::FindData e;
            e.name = std::move(name);
            e.attributes = platform::attr::kDirectory | extra;
            return e;
        };
        out.push_back(dir(u"."));
        out.push_back(dir(u".."));
        const auto level = std::count(folder.begin(), folder.end(), u'\\') - 4;
        if (level >= levels_) return out;
        for (int i = 0; i < fanout_; ++i)
            out.push_back(dir(u"d" + common::fromUtf8(std::to_string(i))));
        out.push_back(dir(u"hidden", platform::attr::kHidden));
        return out;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::u16string, Server> servers_;

  private:
    const int fanout_;
    const int levels_;
};

class FakeListing final : public platform::DirectoryListing {
  public:
    explicit FakeListing(std::vector<platform::FindData> entries) : entries_(std::move(entries)) {}
    bool next(platform::FindData& e) override {
        if (pos_ >= entries_.size()) return false;
        e = entries_[pos_++];
        return true;
    }
    void rewind() override { pos_ = 0; }
    void loadDetails(platform::FindData&) override {}
    platform::FileIdentity identity() const override { return {}; }

  private:
    std::vector<platform::FindData> entries_;
    std::size_t pos_ = 0;
};

class FakeServerFiles final : public platform::FileSystem {
  public:
    explicit FakeServerFiles(FakeServers& servers) : servers_(servers) {}
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        if (!common::isSmbPath(folder)) {  // a root that is no share: not there
            if (error) *error = u"No such file or directory";
            return nullptr;
        }
        std::u16string path(folder);
        if (path.back() != u'\\') path.push_back(u'\\');
        servers_.read(path, true);
        return std::make_unique<FakeListing>(servers_.entriesOf(path));
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return std::u16string(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view) const override {
        return nullptr;
    }

  private:
    FakeServers& servers_;
};

// Every folder holds one entry of an account named after the folder's depth, on every server.
class FakeServerSecurity final : public platform::FolderSecurity {
  public:
    explicit FakeServerSecurity(FakeServers& servers) : servers_(servers) {}
    platform::DaclRead readDacl(std::u16string_view path) override {
        servers_.read(path, false);
        platform::DaclRead r;
        r.status = platform::DaclStatus::Entries;
        const auto level = std::count(path.begin(), path.end(), u'\\');
        r.entries.emplace_back(testing::ace(
            ("S-1-5-21-1-2-3-" + std::to_string(1000 + level)).c_str(), 0x1200A9, 0, 0x10));
        if (path.find(u"d1\\") != std::u16string_view::npos)
            r.entries.emplace_back(testing::ace("S-1-5-21-1-2-3-2000", 0x1F01FF, 1));
        return r;
    }
    bool readsAhead(std::u16string_view path) const override { return common::isSmbPath(path); }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        return platform::AccountName{u"u" + common::sidToString(sid).value_or(u"?"),
                                     std::u16string(server)};
    }

  private:
    FakeServers& servers_;
};

class RecordingView final : public BuildView {
  public:
    explicit RecordingView(common::EventLoopDispatcher& loop) : loop_(loop) {}
    std::vector<std::u16string> shares;
    int depthValue = 0;
    int cancelAt = 0;  // the build is cancelled the cancelAt-th time it lets input in
    BuildController* controller = nullptr;
    std::vector<std::u16string> log;
    int inputs = 0;

    void processPendingEvents() override {
        loop_.processPending();
        if (++inputs == cancelAt) controller->cancel();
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
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
    std::u16string folderText() override { return {}; }
    std::vector<std::u16string> shareEntries() override { return shares; }
    int depth() override { return depthValue; }
    void clearRows() override { log.push_back(u"clear"); }
    void focusResults() override {}
    void buildStarted() override { log.push_back(u"started"); }
    void buildCancelled() override { log.push_back(u"cancelled"); }
    void buildFinished() override { log.push_back(u"finished"); }

  private:
    common::EventLoopDispatcher& loop_;
};

struct Outcome {
    std::vector<std::u16string> log;
    bool cancelled = false;
    ServerReadAhead::Figures figures;
};

struct BuildSetup {
    std::vector<std::u16string> shares;
    int depth = 0;
    ServerReadAheadSettings servers;  // readers 0: one server after another
    unsigned workers = 0;             // the walk's own read-ahead
    int cancelAt = 0;
    // On the owner thread once the build has ended, before the read-ahead goes.
    std::function<void()> afterBuild;
};

// One build over the shares on `fake`; `during` runs on this thread while the build runs on its
// own (the owner thread), and the build is awaited after it.
Outcome build(FakeServers& fake, const BuildSetup& setup,
              const std::function<void()>& during = {}) {
    Outcome out;
    std::thread owner([&] {
        common::EventLoopDispatcher loop;
        FakeServerFiles files(fake);
        FakeServerSecurity security(fake);
        FakeText text;
        directory::UserList users(text);
        RecordingView view(loop);
        view.shares = setup.shares;
        view.depthValue = setup.depth;
        view.cancelAt = setup.cancelAt;
        ServerReadAhead servers(security, files, setup.servers);
        BuildController controller(view, servers.security(), text, users);
        controller.setServerReadAhead(&servers);
        view.controller = &controller;
        platform::StandardErrorMessageService messages;
        walker::FindFileServices services;
        services.fileSystem = &servers.fileSystem();
        services.dispatcher = &loop;
        services.messages = &messages;
        ReadAheadSettings walk;
        walk.workers = setup.workers;
        {
            SubfolderScan scan(controller, services, walk);
            controller.setSubfolderWalk(&scan);
            controller.startBuild();
            EXPECT_TRUE(loop.runUntil([&] { return !controller.building(); }, 30000));
            out.figures = servers.figures();
            if (setup.afterBuild) setup.afterBuild();
            loop.shutdown();
        }
        out.log = std::move(view.log);
        out.cancelled = controller.lastBuildCancelled();
    });
    if (during) during();
    owner.join();
    return out;
}

std::vector<std::u16string> sharesOn(int servers, int sharesEach) {
    std::vector<std::u16string> out;
    for (int s = 0; s < servers; ++s)
        for (int i = 0; i < sharesEach; ++i)
            out.push_back(u"\\\\srv" + common::fromUtf8(std::to_string(s)) + u"\\share" +
                          common::fromUtf8(std::to_string(i)));
    return out;
}

class ServerReadAheadBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { walker::BuildCaseTables(FakeText()); }
    vellora::testing::Watchdog guard_{std::chrono::seconds(120), "builds over several servers"};
};

TEST_F(ServerReadAheadBuild, GivesWhatOneServerAfterAnotherGives) {
    const struct {
        int depth;
        unsigned readers, perServer, workers;
        std::size_t folders;
    } cases[] = {
        {0, 6, 2, 0, 4096},  // every level
        {2, 6, 1, 0, 4096},  // the depth limits the walk ahead too
        {1, 3, 2, 0, 4096},  // roots and their subfolders only
        {0, 8, 4, 4, 4096},  // beside the walk's own read-ahead
        {0, 6, 2, 4, 3},     // a cap smaller than one listing's subfolders
    };
    FakeServers fake(3, 3);
    std::size_t taken = 0;
    BuildSetup one;
    one.shares = sharesOn(4, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", readers " + std::to_string(c.readers) +
                     ", cap " + std::to_string(c.folders));
        one.depth = c.depth;
        const Outcome alone = build(fake, one);
        BuildSetup ahead = one;
        ahead.servers = ServerReadAheadSettings{c.readers, c.perServer, c.folders};
        ahead.workers = c.workers;
        const Outcome parallel = build(fake, ahead);
        ASSERT_EQ(parallel.log, alone.log);
        EXPECT_EQ(parallel.log.back(), u"status 0 Статус: завершено!");
        taken += parallel.figures.taken;
        EXPECT_EQ(alone.figures.reads, 0u);
    }
    // Reads ahead were taken (how many depends on which thread comes first).
    EXPECT_GT(taken, 0u);
}

TEST_F(ServerReadAheadBuild, OverSeveralServersTheWalksReadersLeaveSharesToTheServerReaders) {
    // Every thread that reads from a server holds connections of its own to it, made one at a
    // time. Over several servers the walk's readers read no share folder: a server is read only
    // by the server readers, the build's owner thread and the walker, whatever the walk's own
    // read-ahead, and the rows are those of one folder at a time.
    FakeServers fake(3, 3);
    BuildSetup alone;
    alone.shares = sharesOn(3, 2);
    const Outcome expected = build(fake, alone);
    BuildSetup ahead = alone;
    ahead.servers = ServerReadAheadSettings{2, 2, 4096};
    ahead.workers = 6;
    FakeServers counted(3, 3);
    const Outcome got = build(counted, ahead);
    EXPECT_EQ(got.log, expected.log);
    for (const char16_t* s : {u"srv0", u"srv1", u"srv2"})
        EXPECT_LE(counted.server(s).threads.size(), 2u + 2u) << common::toUtf8(s);
}

TEST_F(ServerReadAheadBuild, ARootThatIsNoShareIsReadByTheBuildAlone) {
    // A local root among the shares, or only local roots, have no server: the readers pass
    // them by.
    FakeServers fake(2, 2);
    BuildSetup alone;
    alone.shares = {u"\\\\srv0\\share0", u"local", u"\\\\srv1\\share0"};
    BuildSetup ahead = alone;
    ahead.servers = ServerReadAheadSettings{4, 2, 4096};
    const Outcome expected = build(fake, alone);
    const Outcome got = build(fake, ahead);
    EXPECT_EQ(got.log, expected.log);
    EXPECT_GT(got.figures.reads, 0u);
    // Only roots that are no share: no server at all.
    alone.shares = ahead.shares = {u"local", u"other"};
    EXPECT_EQ(build(fake, ahead).log, build(fake, alone).log);
}

TEST_F(ServerReadAheadBuild, AStalledServerHoldsBackNoOtherServer) {
    // srv0 does not answer at all; the build waits for its first root, as it would reading it
    // itself, while every other server's shares are read whole meanwhile.
    FakeServers fake(2, 2);
    BuildSetup setup;
    setup.shares = sharesOn(4, 1);
    setup.servers = ServerReadAheadSettings{6, 2, 4096};
    BuildSetup alone = setup;
    alone.servers.readers = 0;
    const Outcome expected = build(fake, alone);

    fake.stall(u"srv0", true);
    bool othersRead = false;
    const Outcome got = build(fake, setup, [&] {
        // Each other share: its root, two folders and four below them, listed and read.
        othersRead = fake.waitFor([](auto& servers) {
            for (const char16_t* s : {u"srv1", u"srv2", u"srv3"})
                if (servers[s].reads < 2 * (1 + 2 + 4) - 4) return false;
            return true;
        });
        EXPECT_LE(fake.server(u"srv0").inFlight, 2 + 1);  // its bound, and the owner thread
        fake.letGo(u"srv0");
    });
    EXPECT_TRUE(othersRead);
    EXPECT_EQ(got.log, expected.log);
}

TEST_F(ServerReadAheadBuild, ACancelEndsTheBuildWhileAServerStillStalls) {
    // srv1 answers for its share's root, then stalls: the readers waiting for it hold back
    // neither the walk of srv0 nor the cancel that comes during it.
    FakeServers fake(3, 3);
    BuildSetup setup;
    setup.shares = {u"\\\\srv0\\share0", u"\\\\srv1\\share0", u"\\\\srv2\\share0"};
    setup.servers = ServerReadAheadSettings{6, 2, 4096};
    setup.cancelAt = 12;  // the build's start, three roots, then eight folders of srv0's walk
    fake.stall(u"srv1", false);
    int waitingForSrv1 = 0;
    setup.afterBuild = [&] {
        waitingForSrv1 = fake.server(u"srv1").inFlight;
        fake.letGo(u"srv1");  // the readers still waiting for it end with the read-ahead
    };
    const Outcome got = build(fake, setup);
    EXPECT_TRUE(got.cancelled);
    EXPECT_EQ(got.log.back(), u"status 0 Статус: отменено!");
    EXPECT_GT(waitingForSrv1, 0);
}

TEST_F(ServerReadAheadBuild, HoldsNoMoreThanItsCapAndBoundsEachServer) {
    // Wide trees on twenty servers, a cap of 16 folders: what is held never grows past the cap
    // and the subfolders of the listings under way (their descriptors and listings), however many
    // servers and folders the estate has.
    const int fanout = 4;
    const unsigned readers = 8;
    FakeServers fake(fanout, 3);
    BuildSetup setup;
    setup.shares = sharesOn(20, 2);
    setup.servers = ServerReadAheadSettings{readers, 2, 16};
    // The first server answers only once another has been read from, so that the readers have
    // read ahead of the build however the threads are scheduled (they start slowly under Wine).
    fake.stall(u"srv0", true);
    bool othersRead = false;
    const Outcome got = build(fake, setup, [&] {
        othersRead = fake.waitFor([](auto& servers) { return servers[u"srv1"].reads > 0; });
        fake.letGo(u"srv0");
    });
    EXPECT_TRUE(othersRead);
    EXPECT_EQ(got.log.back(), u"status 0 Статус: завершено!");
    EXPECT_GT(got.figures.taken, 0u);
    EXPECT_LE(got.figures.heldPeak, 16u + readers * 2 * fanout + 2);
    // Its readers, the build's owner thread and the walker.
    for (int s = 0; s < 20; ++s) {
        const std::u16string name = u"srv" + common::fromUtf8(std::to_string(s));
        EXPECT_LE(fake.server(name).mostInFlight, 2 + 2) << s;
    }
}

}  // namespace
}  // namespace vellora::scan
