/*
 * Drives ShareEnumeration against a fake enumerator and a recording view, and checks the exact
 * sequence of view calls that each list of server lines produces. FakeEnumerator answers by server
 * name from a map. It can fail a server, throw for one, report a missing client, or hold one
 * server's call on a condition variable until released, which lets tests act while a run is under
 * way. RecordingView turns each view call into a text event and notes whether a checked call came
 * from a thread other than the one that built it. Harness wires both to an EventLoopDispatcher;
 * tests start a run with enumerateShares and pump the loop until running() turns false.
 */
#include "network/share_enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"

namespace {

using namespace vellora;
using network::ShareEnumeration;
using platform::ShareInfo;
using platform::ShareListing;

// Servers by name. A server can be held: its call waits until released (a server that does not
// answer), so tests see the window between two servers.
class FakeEnumerator final : public platform::ShareEnumerator {
  public:
    // Replaces any earlier entry for the server, whether added or failed; each share gets only its
    // name, with the other two fields zero and empty.
    void add(std::u16string server, std::vector<std::u16string> shares) {
        ShareListing l;
        l.status = ShareListing::Status::Ok;
        for (auto& s : shares) l.shares.push_back(ShareInfo{std::move(s), 0, {}});
        servers_[std::move(server)] = std::move(l);
    }
    // The error text comes back in the view's failed event, as in "failed ghost: Connection
    // refused".
    void fail(std::u16string server, std::u16string error) {
        ShareListing l;
        l.status = ShareListing::Status::Failed;
        l.error = std::move(error);
        servers_[std::move(server)] = std::move(l);
    }
    // Applies to every server and wins over the server map, but a server set to throw still
    // throws, because that check comes first in enumerate.
    void clientMissing() { clientMissing_ = true; }
    void throwFor(std::u16string server) { throwing_ = std::move(server); }
    // Only one server is held at a time; a second hold replaces the name.
    void hold(std::u16string server) {
        std::lock_guard lock(mutex_);
        held_ = std::move(server);
    }
    // Clearing held_ under the lock and notifying wakes the worker blocked in enumerate; after
    // this, no server is held.
    void release() {
        std::lock_guard lock(mutex_);
        held_.reset();
        cv_.notify_all();
    }
    // Waits until the held server's call has started.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // Gives up after ten seconds and returns false, so the test's ASSERT fails instead of
        // waiting forever.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_; });
    }

    // The call is recorded before any hold, so a held call already counts in calls(). A held call
    // sets holding_ and notifies first, which wakes waitUntilHeld, then sleeps on the same
    // condition variable until release clears held_. The lock ends before the lookups, so
    // servers_, throwing_ and clientMissing_ are read unlocked; tests set them before the run
    // starts.
    ShareListing enumerate(std::u16string_view server) const override {
        {
            std::unique_lock lock(mutex_);
            calls_.push_back(std::u16string(server));
            if (held_ && *held_ == server) {
                holding_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return !held_; });
            }
        }
        // Checked after the hold, so a held server that throws does so only after release, and
        // ahead of the client and map checks.
        if (throwing_ && *throwing_ == server) throw std::runtime_error("boom");
        if (clientMissing_) return ShareListing{ShareListing::Status::ClientUnavailable, {}, u"no"};
        auto it = servers_.find(std::u16string(server));
        // A name never added, including the empty name of a blank line, fails with "no host".
        if (it == servers_.end()) return ShareListing{ShareListing::Status::Failed, {}, u"no host"};
        return it->second;
    }

    // Returns a copy taken under the lock, so a test can read it while workers are still adding
    // calls.
    std::vector<std::u16string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::map<std::u16string, ShareListing> servers_;
    bool clientMissing_ = false;
    std::optional<std::u16string> throwing_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<std::u16string> held_;
    mutable bool holding_ = false;
    mutable std::vector<std::u16string> calls_;
};

// The window's editor and list, recorded as the events they see.
class RecordingView final : public network::ShareView {
  public:
    std::vector<std::u16string> lines;
    bool hidden = false;
    std::vector<std::u16string> events;  // in the order they reach the view
    std::vector<std::u16string> entries;
    // Counted apart from events, so tests can check that a second click starts nothing and that
    // each run ends once.
    int started = 0, ended = 0;
    // Taken when the view is built, which happens on the test's own thread.
    std::thread::id mainThread = std::this_thread::get_id();
    // Set by check() as soon as a checked call comes from another thread, and never cleared.
    bool offThread = false;

    int serverLineCount() override { return static_cast<int>(lines.size()); }
    // at() throws for an index past the end, so reading a line removed during a run would throw
    // rather than read past the vector.
    std::u16string serverLine(int index) override { return lines.at(static_cast<size_t>(index)); }
    bool hiddenShares() override { return hidden; }
    void clearShareList() override {
        check();
        entries.clear();
        events.push_back(u"clear");
    }
    void appendShareEntry(const std::u16string& entry) override {
        check();
        entries.push_back(entry);
        events.push_back(u"entry " + entry);
    }
    // The number is recorded as passed; the first test expects "red 2" for the second line, so the
    // numbers are 1-based.
    void markServerLineRed(int n) override {
        check();
        events.push_back(u"red " + common::fromUtf8(std::to_string(n)));
    }
    // Unlike clear, entry, red, message and ended, this call and the started and failed ones do
    // not go through check().
    void setTypingColourBlack() override { events.push_back(u"black"); }
    void showMessage(std::u16string_view text) override {
        check();
        events.push_back(u"message " + std::u16string(text));
    }
    void enumerationStarted() override {
        ++started;
        events.push_back(u"started");
    }
    void enumerationEnded() override {
        check();
        ++ended;
        events.push_back(u"ended");
    }
    void serverFailed(int, std::u16string_view server, std::u16string_view reason) override {
        events.push_back(u"failed " + std::u16string(server) + u": " + std::u16string(reason));
    }

  private:
    // Once any checked call comes from a worker thread, the flag stays set for the rest of the
    // test.
    void check() { offThread = offThread || std::this_thread::get_id() != mainThread; }
};

// Members are built in declaration order and destroyed in reverse, so shares is made after the
// loop, view and fake it refers to, and destroyed before them.
struct Harness {
    common::EventLoopDispatcher loop;
    RecordingView view;
    std::shared_ptr<FakeEnumerator> fake = std::make_shared<FakeEnumerator>();
    ShareEnumeration shares{view, fake, loop};

    // enumerateShares only starts the run; results reach the view as the loop is pumped, and a
    // false result means the run had not ended by the limit.
    bool runToEnd() {
        shares.enumerateShares();
        return loop.runUntil([&] { return !shares.running(); }, 10000);
    }
};

TEST(ShareEnumeration, ServersInLineOrderWithTheFailingOneRed) {
    Harness h;
    h.view.lines = {u"dc1", u"ghost", u"files1"};
    h.fake->add(u"dc1", {u"tree", u"C$", u"NETLOGON", u"Backup$"});
    h.fake->fail(u"ghost", u"Connection refused");
    h.fake->add(u"files1", {u"data", u"IPC$"});
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.view.events,
              (std::vector<std::u16string>{u"clear", u"started", u"black", u"entry \\\\dc1\\tree",
                                           u"black", u"black", u"entry \\\\dc1\\NETLOGON", u"black",
                                           u"failed ghost: Connection refused", u"red 2", u"black",
                                           u"entry \\\\files1\\data", u"black", u"ended"}));
    // Each line is asked once, in line order.
    EXPECT_EQ(h.fake->calls(), (std::vector<std::u16string>{u"dc1", u"ghost", u"files1"}));
    EXPECT_FALSE(h.view.offThread);
}

TEST(ShareEnumeration, HiddenSharesFollowTheRuleAndTheOptionAtEachStart) {
    Harness h;
    h.view.lines = {u"dc1"};
    h.fake->add(u"dc1", {u"tree", u"C$", u"ADMIN$", u"IPC$", u"print$", u"Backup$", u"$x"});
    h.view.hidden = true;
    ASSERT_TRUE(h.runToEnd());
    // With hidden shares on, Backup$ and $x are listed, while C$, ADMIN$, IPC$ and print$ still
    // are not.
    EXPECT_EQ(h.view.entries,
              (std::vector<std::u16string>{u"\\\\dc1\\tree", u"\\\\dc1\\Backup$", u"\\\\dc1\\$x"}));
    // A second run empties the list first (entries deleted by hand come back).
    h.view.hidden = false;
    h.view.entries.push_back(u"stale");
    ASSERT_TRUE(h.runToEnd());
    // The option is read again at the second start, so turning it off drops Backup$ and $x.
    EXPECT_EQ(h.view.entries, (std::vector<std::u16string>{u"\\\\dc1\\tree"}));
}

TEST(ShareEnumeration, LinesAreNamesWithoutTheBlanksAroundThem) {
    Harness h;
    // A blank line asks this computer; leading backslashes stay in the name and the entry; the
    // blanks around a line are no part of it.
    h.view.lines = {u"", u"\\\\dc1", u" dc1\t ", u"dc1"};
    h.fake->add(u"", {u"local"});
    h.fake->add(u"\\\\dc1", {u"tree"});
    h.fake->add(u"dc1", {u"tree"});
    ASSERT_TRUE(h.runToEnd());
    // " dc1\t " is trimmed to dc1 before the call, while the line with leading backslashes is
    // passed with them.
    EXPECT_EQ(h.fake->calls(), (std::vector<std::u16string>{u"", u"\\\\dc1", u"dc1", u"dc1"}));
    // The entry prefix goes in front of whatever name was asked: the empty name gives three
    // backslashes and the backslashed name four.
    EXPECT_EQ(h.view.entries, (std::vector<std::u16string>{u"\\\\\\local", u"\\\\\\\\dc1\\tree",
                                                           u"\\\\dc1\\tree", u"\\\\dc1\\tree"}));
    // No line fails, the blank one included.
    EXPECT_EQ(std::count_if(h.view.events.begin(), h.view.events.end(),
                            [](const std::u16string& e) { return e.rfind(u"red", 0) == 0; }),
              0);
}

// A line the SMB client would read as a user, a port or a workgroup never reaches it: the line
// turns red with the reason, and the servers around it are asked as usual.
TEST(ShareEnumeration, LinesThatAreNoServerNameFailWithoutBeingAsked) {
    Harness h;
    h.view.lines = {u"x@files1", u"files1", u" files1:4455 ", u"dom;u@h"};
    h.fake->add(u"files1", {u"data"});
    ASSERT_TRUE(h.runToEnd());
    // Only files1 reaches the enumerator; the three refused lines are never passed to it.
    EXPECT_EQ(h.fake->calls(), (std::vector<std::u16string>{u"files1"}));
    EXPECT_EQ(h.view.entries, (std::vector<std::u16string>{u"\\\\files1\\data"}));
    EXPECT_EQ(h.view.events,
              (std::vector<std::u16string>{
                  u"clear", u"started", u"failed x@files1: Not a server name (it holds \"@\")",
                  u"red 1", u"black", u"entry \\\\files1\\data",
                  u"failed files1:4455: Not a server name (it holds \":\")", u"red 3",
                  u"failed dom;u@h: Not a server name (it holds \";\")", u"red 4", u"ended"}));
}

TEST(ShareEnumeration, EmptyEditorEndsAtOnceWithAnEmptyList) {
    Harness h;
    // The stale entry shows that clear still runs when there are no lines.
    h.view.entries = {u""};
    ASSERT_TRUE(h.runToEnd());
    EXPECT_TRUE(h.view.entries.empty());
    EXPECT_EQ(h.view.events, (std::vector<std::u16string>{u"clear", u"started", u"ended"}));
}

TEST(ShareEnumeration, ClientMissingShowsTheMessageForEachServerWithoutRedLines) {
    Harness h;
    h.view.lines = {u"a", u"b"};
    h.fake->clientMissing();
    ASSERT_TRUE(h.runToEnd());
    const std::u16string message =
        u"message Файл NETAPI32.DLL не найден!\rЗапустите команду SFC /scannow";
    // The message follows each server's failed event, and no line turns red or black.
    EXPECT_EQ(h.view.events,
              (std::vector<std::u16string>{u"clear", u"started", u"failed a: no", message,
                                           u"failed b: no", message, u"ended"}));
}

TEST(ShareEnumeration, UnexpectedErrorEndsThatServerSilently) {
    Harness h;
    h.view.lines = {u"bad", u"dc1"};
    h.fake->throwFor(u"bad");
    h.fake->add(u"dc1", {u"tree"});
    ASSERT_TRUE(h.runToEnd());
    // The throwing server leaves no event at all, not even a failed one, and the next server runs
    // as usual.
    EXPECT_EQ(h.view.events, (std::vector<std::u16string>{u"clear", u"started", u"black",
                                                          u"entry \\\\dc1\\tree", u"ended"}));
}

TEST(ShareEnumeration, OwnerStaysFreeAndLinesChangedDuringTheRunCount) {
    Harness h;
    h.view.lines = {u"slow", u"dc1", u"files1"};
    h.fake->add(u"slow", {u"s"});
    h.fake->add(u"dc1", {u"tree"});
    h.fake->add(u"edited", {u"e"});
    h.fake->hold(u"slow");
    // Only starts the run; the test thread goes on while the worker blocks in slow's call.
    h.shares.enumerateShares();
    ASSERT_TRUE(h.fake->waitUntilHeld());
    // The owner's loop serves other work while the server does not answer.
    bool served = false;
    h.loop.post([&] { served = true; });
    // Runs on the test thread while the worker is still held, so served shows that the loop is not
    // blocked by the pending server.
    h.loop.processPending();
    EXPECT_TRUE(served);
    EXPECT_TRUE(h.shares.running());
    EXPECT_EQ(h.view.ended, 0);
    // A second click while running changes nothing.
    h.shares.enumerateShares();
    EXPECT_EQ(h.view.started, 1);
    // Each worker takes its line's text when it starts; the count was fixed at the start.
    h.view.lines[2] = u"edited";
    h.view.lines.push_back(u"added");
    h.fake->release();
    ASSERT_TRUE(h.loop.runUntil([&] { return !h.shares.running(); }, 10000));
    EXPECT_EQ(h.fake->calls(), (std::vector<std::u16string>{u"slow", u"dc1", u"edited"}));
    EXPECT_EQ(h.view.entries,
              (std::vector<std::u16string>{u"\\\\slow\\s", u"\\\\dc1\\tree", u"\\\\edited\\e"}));

    // Lines removed during a run are not asked for.
    h.view.lines = {u"slow", u"dc1", u"files1"};
    h.fake->hold(u"slow");
    h.shares.enumerateShares();
    ASSERT_TRUE(h.fake->waitUntilHeld());
    h.view.lines.resize(1);
    h.fake->release();
    ASSERT_TRUE(h.loop.runUntil([&] { return !h.shares.running(); }, 10000));
    EXPECT_EQ(h.view.entries, (std::vector<std::u16string>{u"\\\\slow\\s"}));
    // The second run also ended once, making two in all.
    EXPECT_EQ(h.view.ended, 2);
}

TEST(ShareEnumeration, ServersAskedAtOnceReachTheViewAsOneAtATime) {
    // The calls the view sees from one server at a time, then the same lines asked four at a
    // time while the first server does not answer: the others are asked meanwhile, and nothing
    // of theirs is applied before the first's.
    const std::vector<std::u16string> lines = {u"slow", u"dc1",   u"ghost", u"",
                                               u"bad",  u"files", u"dc1",   u"x y"};
    auto setUp = [&](Harness& h) {
        h.view.lines = lines;
        h.view.hidden = true;
        h.fake->add(u"slow", {u"s", u"C$", u"b$"});
        h.fake->add(u"dc1", {u"tree", u"NETLOGON"});
        h.fake->add(u"files", {});
        h.fake->fail(u"ghost", u"no such host");
        h.fake->throwFor(u"bad");
    };
    Harness serial;
    setUp(serial);
    ASSERT_TRUE(serial.runToEnd());

    Harness parallel;
    setUp(parallel);
    // Up to four servers may be asked at the same time in this harness.
    parallel.shares.setConcurrentServers(4);
    parallel.fake->hold(u"slow");
    parallel.shares.enumerateShares();
    ASSERT_TRUE(parallel.fake->waitUntilHeld());
    // Every other line that names a server is asked while the first does not answer.
    ASSERT_TRUE(parallel.loop.runUntil([&] { return parallel.fake->calls().size() == 7; }, 10000));
    parallel.loop.processPending();
    EXPECT_EQ(parallel.view.events, (std::vector<std::u16string>{u"clear", u"started"}));
    parallel.fake->release();
    ASSERT_TRUE(parallel.loop.runUntil([&] { return !parallel.shares.running(); }, 10000));
    // After release, the results come out exactly as the one-at-a-time run produced them.
    EXPECT_EQ(parallel.view.events, serial.view.events);
    EXPECT_EQ(parallel.view.ended, 1);
    EXPECT_FALSE(parallel.view.offThread);
    // Sorted before comparing, because calls made at the same time may reach the fake in any
    // order.
    auto calls = parallel.fake->calls();
    std::sort(calls.begin(), calls.end());
    auto serialCalls = serial.fake->calls();
    std::sort(serialCalls.begin(), serialCalls.end());
    EXPECT_EQ(calls, serialCalls);

    // A second run gives the same again.
    ASSERT_TRUE(parallel.runToEnd());
    // The second run's events follow the first run's, so they are sliced off at the serial run's
    // length; slow is no longer held after release.
    EXPECT_EQ(std::vector<std::u16string>(
                  parallel.view.events.begin() + static_cast<long>(serial.view.events.size()),
                  parallel.view.events.end()),
              serial.view.events);
}

TEST(ShareEnumeration, ShutdownReturnsAtOnceAndNothingReachesTheViewAfterwards) {
    // The loop and the enumeration live in unique_ptrs so each can be destroyed mid-run, in this
    // order, while the view and the fake stay alive.
    auto loop = std::make_unique<common::EventLoopDispatcher>();
    RecordingView view;
    auto fake = std::make_shared<FakeEnumerator>();
    view.lines = {u"stalled", u"dc1"};
    fake->add(u"stalled", {u"s"});
    fake->add(u"dc1", {u"tree"});
    fake->hold(u"stalled");
    auto shares = std::make_unique<ShareEnumeration>(view, fake, *loop);
    shares->enumerateShares();
    ASSERT_TRUE(fake->waitUntilHeld());
    const auto before = std::chrono::steady_clock::now();
    // Called while the worker is blocked inside the fake; the timing check below shows it does not
    // wait for that call.
    shares->shutdown();
    shares.reset();
    loop.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    const auto events = view.events;
    // The worker ends later, with its owner and its dispatcher gone.
    fake->release();
    // Gives the released worker time to try to report; any event it delivered would change
    // view.events.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(view.events, events);
    // dc1 is never asked, because the run stopped at shutdown.
    EXPECT_EQ(fake->calls(), (std::vector<std::u16string>{u"stalled"}));
}

}  // namespace
