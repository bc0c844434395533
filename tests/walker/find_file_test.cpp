/*
 * Drives TFindFile over a real temporary tree with two roots and checks the exact order of its
 * events. It also checks how many folder listings the walk opens and reads, and how it behaves on
 * abort, re-entrant Execute, handler errors, links, loops and destruction. Recorder installs
 * handlers that turn each event into a line, with the folder relative to the tree root and the
 * walk's current level. The fixture sends file access through a testing::SortingFileSystem over
 * the system file system, whose opened and read counters the tests reset and compare. A fixed
 * clock sets the local time offset. Threaded runs hand their finish to an EventLoopDispatcher that
 * the test pumps on its own thread.
 */
#include "walker/find_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/event_loop_dispatcher.h"
#include "platform/file_system.h"
#include "platform/message_service.h"
#include "walker_test_support.h"

namespace vellora::walker {
namespace {

using testing::u16;
using testing::u8;

// Records the walker's events as text, with folders relative to the test tree.
struct Recorder {
    // With the slash kept here, rel yields forms such as server1/docs/ that the expected lists
    // use.
    std::string root;  // with its trailing "/"
    std::vector<std::string> events;

    std::string rel(const std::u16string& folder) const {
        std::string f = u8(folder);
        // rfind at position 0 is a prefix test. Folders outside the tree keep their full path.
        return f.rfind(root, 0) == 0 ? f.substr(root.size()) : f;
    }
    // attach sets all five handlers, so a test that replaces one afterwards loses those lines from
    // the record.
    void attach(TFindFile& f) {
        f.OnSearchBegin = [this](TFindFile&) { events.push_back("SearchBegin"); };
        // The TFolderIgnore value is left as the walk passes it, so every folder is walked
        // normally.
        f.OnFolderChange = [this](TFindFile& s, const std::u16string& folder, TFolderIgnore&) {
            events.push_back("FolderChange " + rel(folder) + " [" +
                             std::to_string(s.CurrentLevel()) + "]");
        };
        f.OnFileMatch = [this](TFindFile& s, const TFileDetails& info) {
            events.push_back("FileMatch " + rel(info.Location) + " " + u8(info.Name) + " [" +
                             std::to_string(s.CurrentLevel()) + "]");
        };
        f.OnSearchFinish = [this](TFindFile&) { events.push_back("SearchFinish"); };
        f.onFolderUnlisted = [this](TFindFile&, const std::u16string& folder,
                                    const std::u16string& reason) {
            events.push_back("Unlisted " + rel(folder) + " (" + u8(reason) + ")");
        };
    }
};

class FindFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::useSystemCaseTables(); }

    FindFileTest() : sorted_(platform::systemFileSystem()) {
        // The two roots of the example, with a hidden folder (a leading dot) under B.
        for (const char* p : {"server1/docs/A/A1/A1x/", "server1/docs/A/A2/", "server1/docs/B/B1/",
                              "server1/docs/B/.H/inside/", "server2/data/C/C1/"})
            tree_.make(p);
        // r.txt and a.txt are the only files; the rest of the tree is folders.
        tree_.make("server1/docs/r.txt", "r");
        tree_.make("server1/docs/A/a.txt", "a");
        rec_.root = tree_.root() + "/";
        // Every walker built from services_ sees the counting wrapper and a clock with offset 0,
        // unless a test swaps them.
        services_.fileSystem = &sorted_;
        services_.clock = &clock_;
    }

    // The main window's settings over the two roots.
    void configure(TFindFile& f, int maxLevel) {
        // The roots are level 1, so with minimum level 2 and directories only, the reportable
        // entries are A1, A2, A1x, B1 and C1. The hidden .H fails the default Hidden status.
        f.Criteria().Files().setMinLevel(2);
        f.Criteria().Attributes().setDirectory(fsAnySet);
        f.Criteria().Files().Paths().Add(u16(rec_.root + "server1/docs/"));
        f.Criteria().Files().Paths().Add(u16(rec_.root + "server2/data/"));
        f.Criteria().Files().setMaxLevel(static_cast<std::uint16_t>(maxLevel));
        rec_.attach(f);
    }

    testing::TempTree tree_;
    testing::SortingFileSystem sorted_;
    testing::FixedClock clock_{0};
    FindFileServices services_;
    Recorder rec_;
};

struct ExampleCase {
    int maxLevel;
    std::vector<std::string> events;
};

class WorkedExample : public FindFileTest, public ::testing::WithParamInterface<ExampleCase> {};

// A folder's matches are all reported before the walk enters any of them, and the first root's
// subtree ends before the second root starts. At maximum level 3, A1x is reported from A1 but not
// entered, since it would be level 4.
const std::vector<std::string> kMaxLevel3 = {
    "SearchBegin",
    "FolderChange server1/docs/ [1]",
    "FolderChange server1/docs/A/ [2]",
    "FileMatch server1/docs/A/ A1 [2]",
    "FileMatch server1/docs/A/ A2 [2]",
    "FolderChange server1/docs/A/A1/ [3]",
    "FileMatch server1/docs/A/A1/ A1x [3]",
    "FolderChange server1/docs/A/A2/ [3]",
    "FolderChange server1/docs/B/ [2]",
    "FileMatch server1/docs/B/ B1 [2]",
    "FolderChange server1/docs/B/B1/ [3]",
    "FolderChange server2/data/ [1]",
    "FolderChange server2/data/C/ [2]",
    "FileMatch server2/data/C/ C1 [2]",
    "FolderChange server2/data/C/C1/ [3]",
    "SearchFinish",
};

std::vector<std::string> withDeepest() {
    auto v = kMaxLevel3;
    // Index 7 is right after A1x is reported from A1. With no limit, the walk enters A1x there
    // before moving on to A2.
    v.insert(v.begin() + 7, "FolderChange server1/docs/A/A1/A1x/ [4]");
    return v;
}

TEST_P(WorkedExample, EventSequence) {
    // The same event list is expected in all four combinations of threading and opening reported
    // folders.
    for (bool threaded : {false, true}) {
        for (bool openReported : {false, true}) {
            SCOPED_TRACE(std::string(threaded ? "threaded" : "not threaded") +
                         (openReported ? ", reported folders opened" : ""));
            rec_.events.clear();
            // A fresh loop each round; services_.dispatcher points at it only while it lives.
            common::EventLoopDispatcher loop;
            services_.dispatcher = &loop;
            TFindFile f(services_);
            configure(f, GetParam().maxLevel);
            f.setThreaded(threaded);
            f.setOpenReportedFolders(openReported);
            // A reported folder comes open exactly when asked for, and open on that very folder.
            int wrong = 0;
            // The recorder's handler is copied, so the wrapper records first and then checks the
            // listing.
            auto record = f.OnFileMatch;
            f.OnFileMatch = [&](TFindFile& s, const TFileDetails& info) {
                record(s, info);
                if (!openReported) {
                    // Without openReported, any listing handed over counts as wrong.
                    wrong += info.folderListing != nullptr;
                    return;
                }
                // A second, independent opening of the reported folder; equal identities show the
                // handed listing is that very folder.
                auto self = platform::systemFileSystem().openListing(info.Location + info.Name);
                wrong += !info.folderListing || !self ||
                         !(info.folderListing->identity() == self->identity());
            };
            f.Execute();
            if (threaded) {
                // A threaded Execute returns at once, so the owner loop is pumped until the walk
                // is no longer busy.
                ASSERT_TRUE(loop.runUntil([&] { return !f.Busy(); }, 20000));
            }
            EXPECT_EQ(rec_.events, GetParam().events);
            EXPECT_EQ(wrong, 0);
            EXPECT_FALSE(f.Aborted());
        }
    }
}

// Level 1 gives only the two roots, level 2 adds their children's reports, level 3 is kMaxLevel3
// and 0 means no limit.
INSTANTIATE_TEST_SUITE_P(
    Depths, WorkedExample,
    ::testing::Values(ExampleCase{1,
                                  {"SearchBegin", "FolderChange server1/docs/ [1]",
                                   "FolderChange server2/data/ [1]", "SearchFinish"}},
                      ExampleCase{
                          2,
                          {"SearchBegin", "FolderChange server1/docs/ [1]",
                           "FolderChange server1/docs/A/ [2]", "FileMatch server1/docs/A/ A1 [2]",
                           "FileMatch server1/docs/A/ A2 [2]", "FolderChange server1/docs/B/ [2]",
                           "FileMatch server1/docs/B/ B1 [2]", "FolderChange server2/data/ [1]",
                           "FolderChange server2/data/C/ [2]", "FileMatch server2/data/C/ C1 [2]",
                           "SearchFinish"}},
                      ExampleCase{3, kMaxLevel3}, ExampleCase{0, withDeepest()}),
    [](const auto& info) { return "MaxLevel" + std::to_string(info.param.maxLevel); });

TEST_F(FindFileTest, EmptyTargetListAndMissingTarget) {
    TFindFile f(services_);
    rec_.attach(f);
    f.Execute();
    // Even with no targets, the begin and finish events are sent.
    EXPECT_EQ(rec_.events, (std::vector<std::string>{"SearchBegin", "SearchFinish"}));
    EXPECT_FALSE(f.Aborted());

    rec_.events.clear();
    f.Criteria().Files().Paths().Add(u16(rec_.root + "nowhere/"));
    // Attributes are cleared so that the only thing in the way is the missing folder.
    f.Criteria().Attributes().Clear();
    f.Execute();
    // The missing folder is reported as unlisted, with the system's error text, before its own
    // FolderChange.
    EXPECT_EQ(rec_.events, (std::vector<std::string>{
                               "SearchBegin", "Unlisted nowhere/ (No such file or directory)",
                               "FolderChange nowhere/ [1]", "SearchFinish"}));
}

TEST_F(FindFileTest, ListingsAreOpenedOnlyWhereTheLevelRulesUseThem) {
    // Level 2 and deeper only, no deeper than 1: nothing can be reported, nothing is listed (a
    // listing of a silent server costs a time-out).
    // Reported folders opened: a folder the walk enters is opened once, when it is reported; one
    // reported at the deepest level is opened for its report alone.
    const struct {
        int maxLevel, listings, openReported;
    } cases[] = {{1, 0, 0}, {2, 5, 9}, {3, 9, 10}, {0, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        for (bool openReported : {false, true}) {
            sorted_.opened = 0;
            TFindFile f(services_);
            configure(f, c.maxLevel);
            f.setOpenReportedFolders(openReported);
            f.Execute();
            // The counter is reset before each run.
            EXPECT_EQ(sorted_.opened, openReported ? c.openReported : c.listings);
        }
    }
}

TEST_F(FindFileTest, AWalkAfterFoldersAloneReadsNoFolderThatHoldsNone) {
    // Where link counts tell (the tree's file system), the leaves A1x, A2, B1 and C1 are
    // reported and entered but not read; a walk that reports files reads every folder it enters.
    std::unique_ptr<platform::DirectoryListing> leaf =
        platform::systemFileSystem().openListing(u16(rec_.root + "server1/docs/A/A2/"));
    ASSERT_TRUE(leaf);
    // Where the file system gives no link counts this is false, and the expected numbers below
    // fall back to a full read.
    const bool counted = leaf->holdsNoSubfolders();
    // The handler may keep the opening of such a leaf (to read it on another thread): the walk
    // enters the leaf all the same and does not touch the kept listing again.
    std::vector<std::string> events[2];
    for (bool files : {false, true}) {
        SCOPED_TRACE(files);
        sorted_.read = 0;
        rec_.events.clear();
        TFindFile f(services_);
        configure(f, 0);
        // Once Directory is ignored files can match, so every entered folder must be read.
        if (files) f.Criteria().Attributes().setDirectory(fsIgnore);
        f.setOpenReportedFolders(true);
        std::vector<std::unique_ptr<platform::DirectoryListing>> kept;
        std::vector<std::string> keptNames;
        auto record = f.OnFileMatch;
        f.OnFileMatch = [&](TFindFile& s, const TFileDetails& info) {
            record(s, info);
            if (!info.folderToKeep) return;
            EXPECT_EQ(info.folderToKeep->get(), info.folderListing);
            // The listing is moved out of the walk here, so the walk must not use it again.
            kept.push_back(std::move(*info.folderToKeep));
            keptNames.push_back(u8(info.Name));
        };
        f.Execute();
        // With no limit, 10 folders are entered. Skipping the 4 leaves A2, A1x, B1 and C1 leaves 6
        // that are read.
        EXPECT_EQ(sorted_.read, files || !counted ? 10 : 6);
        // In the order they are reported: A2 with its parent A, A1x with A1.
        const std::vector<std::string> leaves{"A2", "A1x", "B1", "C1"};
        EXPECT_EQ(keptNames, files || !counted ? std::vector<std::string>{} : leaves);
        // The bool picks slot 0 for the folder-only walk and slot 1 for the walk with files.
        events[files] = rec_.events;
    }
    EXPECT_EQ(events[0], withDeepest());
    EXPECT_GT(events[1].size(), events[0].size());  // the two files as well
}

TEST_F(FindFileTest, AWideFolderHoldsABoundedNumberOpenAndWalksTheRestByPath) {
    // More subfolders than the walk holds open: those beyond are opened for their report alone
    // and by their path when the walk reaches them; the walk is the same.
    for (int i = 0; i < 300; ++i) tree_.make("wide/w" + std::to_string(1000 + i) + "/sub/");
    std::vector<std::string> events[2];
    int unopened = 0;
    for (bool openReported : {false, true}) {
        rec_.events.clear();
        TFindFile f(services_);
        f.Criteria().Attributes().setDirectory(fsAnySet);
        f.Criteria().Files().Paths().Add(u16(rec_.root + "wide/"));
        rec_.attach(f);
        f.setOpenReportedFolders(openReported);
        auto record = f.OnFileMatch;
        f.OnFileMatch = [&](TFindFile& s, const TFileDetails& info) {
            record(s, info);
            // With openReported, every report must carry a listing, even beyond the number held
            // open.
            unopened += openReported && !info.folderListing;
        };
        f.Execute();
        events[openReported] = rec_.events;
    }
    // The walk's events must not depend on whether reported folders are opened.
    EXPECT_EQ(events[1], events[0]);
    // Begin and finish, the root, and each of the 600 folders reported and entered.
    EXPECT_EQ(events[1].size(), 3u + 2 * 600u);
    EXPECT_EQ(unopened, 0);
}

TEST_F(FindFileTest, AbortFromSearchBegin) {
    TFindFile f(services_);
    configure(f, 0);
    f.OnSearchBegin = [this](TFindFile& s) {
        rec_.events.push_back("SearchBegin");
        // Abort from the begin handler stops the walk before any folder is listed.
        s.Abort();
    };
    f.Execute();
    // The finish is still sent after an abort.
    EXPECT_EQ(rec_.events, (std::vector<std::string>{"SearchBegin", "SearchFinish"}));
    EXPECT_TRUE(f.Aborted());
    EXPECT_FALSE(f.Busy());
    // Abort while idle leaves the state unchanged.
    f.Abort();  // idle: nothing happens
    f.OnSearchBegin = nullptr;
    f.Execute();
    // Execute clears the aborted flag of the last search.
    EXPECT_FALSE(f.Aborted());  // the next search starts clean
}

TEST_F(FindFileTest, AbortFromFileMatchThreadedFinishesOnTheOwnerThread) {
    common::EventLoopDispatcher loop;
    services_.dispatcher = &loop;
    TFindFile f(services_);
    configure(f, 0);
    f.setThreaded(true);
    // The test's own thread; the finish must come back to it.
    const auto owner = std::this_thread::get_id();
    std::thread::id matchThread, finishThread;
    f.OnFileMatch = [&](TFindFile& s, const TFileDetails& info) {
        matchThread = std::this_thread::get_id();
        rec_.events.push_back("FileMatch " + u8(info.Name));
        // Abort is called from the worker thread, inside the first match.
        s.Abort();
    };
    f.OnSearchFinish = [&](TFindFile& s) {
        finishThread = std::this_thread::get_id();
        EXPECT_FALSE(s.Busy());
        rec_.events.push_back("SearchFinish");
    };
    f.Execute();
    // Execute has returned while the worker still runs.
    EXPECT_TRUE(f.Busy());
    ASSERT_TRUE(loop.runUntil([&] { return !f.Busy(); }, 20000));
    // Nothing after the first match reaches the record except the finish.
    EXPECT_EQ(rec_.events,
              (std::vector<std::string>{"SearchBegin", "FolderChange server1/docs/ [1]",
                                        "FolderChange server1/docs/A/ [2]", "FileMatch A1",
                                        "SearchFinish"}));
    EXPECT_TRUE(f.Aborted());
    EXPECT_NE(matchThread, owner);
    EXPECT_EQ(finishThread, owner);
}

// Counts the posts that reach the owner's loop, so a test can see the worker hand over its finish.
class CountingDispatcher final : public common::Dispatcher {
  public:
    // Passes every call to the loop; only posts are counted.
    explicit CountingDispatcher(common::EventLoopDispatcher& inner) : inner_(inner) {}
    void post(std::function<void()> fn) override {
        inner_.post(std::move(fn));
        // Atomic, because the worker posts while the test thread reads the count.
        ++posts;
    }
    // Sends go straight through and are not counted.
    bool send(std::function<void()> fn) override { return inner_.send(std::move(fn)); }
    std::atomic<int> posts{0};

  private:
    common::EventLoopDispatcher& inner_;
};

TEST_F(FindFileTest, ExecuteWhileBusyIsIgnoredAlsoBeforeTheFinishIsHandled) {
    common::EventLoopDispatcher loop;
    CountingDispatcher counting(loop);
    services_.dispatcher = &counting;
    TFindFile f(services_);
    configure(f, 2);
    f.setThreaded(true);
    // An Execute from inside the walk, on the worker thread, must be ignored.
    f.OnFolderChange = [&](TFindFile& s, const std::u16string&, TFolderIgnore&) { s.Execute(); };
    f.Execute();
    // Waits up to 2000 × 5 ms = 10 s for the worker's one post, its finish.
    for (int i = 0; i < 2000 && counting.posts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(counting.posts.load(), 1);
    EXPECT_TRUE(f.Busy());
    // The walker still counts as busy until its queued finish runs, so this call is ignored too.
    f.Execute();  // the worker has ended, its finish is still queued
    loop.processPending();
    EXPECT_FALSE(f.Busy());
    EXPECT_EQ(std::count(rec_.events.begin(), rec_.events.end(), "SearchBegin"), 1);
    EXPECT_EQ(std::count(rec_.events.begin(), rec_.events.end(), "SearchFinish"), 1);
    // Neither ignored Execute posted anything.
    EXPECT_EQ(counting.posts.load(), 1);
}

TEST_F(FindFileTest, ExecuteFromSearchFinishStartsANewSearch) {
    TFindFile f(services_);
    // At level 1 each search gives begin, the two roots and finish: 4 events.
    configure(f, 1);
    int finishes = 0;
    f.OnSearchFinish = [&](TFindFile& s) {
        rec_.events.push_back("SearchFinish");
        // Without threading, the nested Execute runs the whole second search before this handler
        // returns.
        if (++finishes == 1) s.Execute();
    };
    f.Execute();
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(std::count(rec_.events.begin(), rec_.events.end(), "SearchBegin"), 2);
    // Two searches of 4 events: 8.
    EXPECT_EQ(rec_.events.size(), 8u);
}

TEST_F(FindFileTest, FolderIgnoreValues) {
    struct Case {
        TFolderIgnore onA;
        std::vector<std::string> expected;
    };
    // fiJustThis drops A's own reports but walks its subfolders. fiJustSubfolders keeps A's
    // reports but enters none of its subfolders. fiThisAndSubfolders drops both.
    const std::vector<Case> cases = {
        {fiJustThis,
         {"FolderChange server1/docs/A/", "FolderChange server1/docs/A/A1/", "FileMatch A1x",
          "FolderChange server1/docs/A/A1/A1x/", "FolderChange server1/docs/A/A2/"}},
        {fiJustSubfolders, {"FolderChange server1/docs/A/", "FileMatch A1", "FileMatch A2"}},
        {fiThisAndSubfolders, {"FolderChange server1/docs/A/"}},
    };
    for (const auto& c : cases) {
        TFindFile f(services_);
        f.Criteria().Files().setMinLevel(2);
        f.Criteria().Attributes().setDirectory(fsAnySet);
        f.Criteria().Files().Paths().Add(u16(rec_.root + "server1/docs/A/"));
        // The target is A here, so A's subfolders are at level 2.
        f.Criteria().Files().setMinLevel(1);
        std::vector<std::string> got;
        f.OnFolderChange = [&](TFindFile&, const std::u16string& folder, TFolderIgnore& ignore) {
            got.push_back("FolderChange " + rec_.rel(folder));
            // Only A gets the ignore value; every other folder keeps the value the walk passed.
            if (rec_.rel(folder) == "server1/docs/A/") ignore = c.onA;
        };
        f.OnFileMatch = [&](TFindFile&, const TFileDetails& info) {
            got.push_back("FileMatch " + u8(info.Name));
        };
        f.Execute();
        EXPECT_EQ(got, c.expected) << int(c.onA);
    }
}

TEST_F(FindFileTest, FilesHiddenFoldersAndNonRecursiveTargets) {
    TFindFile f(services_);
    rec_.attach(f);
    // The < prefix makes the target non-recursive.
    f.Criteria().Files().Paths().Add(u16("<" + rec_.root + "server1/docs/B/"));
    f.Criteria().Attributes().setHidden(fsIgnore);
    f.Criteria().Attributes().setDirectory(fsIgnore);
    f.Execute();
    // Both subfolders of B are reported and neither is entered; B holds no files.
    EXPECT_EQ(rec_.events,
              (std::vector<std::string>{"SearchBegin", "FolderChange server1/docs/B/ [1]",
                                        "FileMatch server1/docs/B/ .H [1]",
                                        "FileMatch server1/docs/B/ B1 [1]", "SearchFinish"}));
    // With Hidden ignored the hidden folder is entered too.
    rec_.events.clear();
    f.Criteria().Files().Paths().Clear();
    f.Criteria().Files().Paths().Add(u16(rec_.root + "server1/docs/B/"));
    f.Criteria().Attributes().setDirectory(fsAnySet);
    f.Execute();
    EXPECT_EQ(
        rec_.events,
        (std::vector<std::string>{
            "SearchBegin", "FolderChange server1/docs/B/ [1]", "FileMatch server1/docs/B/ .H [1]",
            "FileMatch server1/docs/B/ B1 [1]", "FolderChange server1/docs/B/.H/ [2]",
            "FileMatch server1/docs/B/.H/ inside [2]", "FolderChange server1/docs/B/.H/inside/ [3]",
            "FolderChange server1/docs/B/B1/ [2]", "SearchFinish"}));
}

TEST_F(FindFileTest, MasksAreListedSeparately) {
    TFindFile f(services_);
    rec_.attach(f);
    f.Criteria().Files().setFileName(u"*.txt;r*");
    f.Criteria().Files().setLocation(u16(rec_.root + "server1/docs"));
    // Without subfolders only docs itself is listed, and A's a.txt is never seen.
    f.Criteria().Files().setSubfolders(false);
    f.Execute();
    // r.txt passes both masks and is reported once per mask.
    EXPECT_EQ(rec_.events,
              (std::vector<std::string>{"SearchBegin", "FolderChange server1/docs/ [1]",
                                        "FileMatch server1/docs/ r.txt [1]",
                                        "FileMatch server1/docs/ r.txt [1]", "SearchFinish"}));
}

TEST_F(FindFileTest, DetailsCarryLocalTimesAndSize) {
    std::string file = tree_.make("times/f.bin", std::string(1234, 'x'));
    // Written at 2024-01-15 11:00 UTC; shown with an offset of +1 h in force now: 12:00.
    struct timespec times[2] = {{1705316400, 0}, {1705316400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    testing::FixedClock plusOne(3600);
    services_.clock = &plusOne;
    TFindFile f(services_);
    f.Criteria().Files().Paths().Add(u16(rec_.root + "times/"));
    f.Criteria().Size().setMin(1000);  // the size test needs the details before the report
    std::vector<TFileDetails> got;
    f.OnFileMatch = [&](TFindFile&, const TFileDetails& info) { got.push_back(info); };
    f.Execute();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, u"f.bin");
    EXPECT_EQ(got[0].Location + got[0].Name, u16(file));
    EXPECT_EQ(got[0].Size, 1234);
    // 45306 is 2024-01-15, and 12:00 local is half a day past it.
    EXPECT_DOUBLE_EQ(got[0].ModifiedTime, 45306.5);
    EXPECT_DOUBLE_EQ(got[0].AccessedTime, 45306.5);
    EXPECT_EQ(got[0].Attributes, platform::attr::kNormal);
}

TEST_F(FindFileTest, LocalLinksAreNeitherReportedNorEntered) {
    tree_.make("loop/sub/");
    // loop/back points at loop itself and loop/sub/root at the file system root. The walk has no
    // depth limit, and the expected list has neither link in it.
    std::filesystem::create_directory_symlink(tree_.root() + "/loop", tree_.root() + "/loop/back");
    std::filesystem::create_directory_symlink("/", tree_.root() + "/loop/sub/root");
    TFindFile f(services_);
    rec_.attach(f);
    f.Criteria().Files().Paths().Add(u16(rec_.root + "loop/"));
    f.Criteria().Attributes().setDirectory(fsAnySet);
    f.Execute();  // no depth limit
    EXPECT_EQ(rec_.events, (std::vector<std::string>{
                               "SearchBegin", "FolderChange loop/ [1]", "FileMatch loop/ sub [1]",
                               "FolderChange loop/sub/ [2]", "SearchFinish"}));
}

// Opens one folder's listing in place of another, as a junction or a bind mount shows it.
class Junction final : public platform::FileSystem {
  public:
    // Opens one folder's listing in place of another; every other call goes to the inner file
    // system.
    Junction(const platform::FileSystem& inner, std::u16string from, std::u16string to)
        : inner_(inner), from_(std::move(from)), to_(std::move(to)) {}
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        // Only an exact match of the whole folder string, trailing slash included, is redirected.
        return inner_.openListing(folder == from_ ? std::u16string_view(to_) : folder, error);
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return inner_.fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return inner_.openForReading(path);
    }

  private:
    const platform::FileSystem& inner_;
    std::u16string from_, to_;
};

TEST_F(FindFileTest, AFolderThatIsAnAncestorAgainIsNotEnteredAgain) {
    tree_.make("loop/sub/up/");
    tree_.make("loop/sub/other/");
    // loop/sub/up is loop itself; loop/sub/other is a folder off the walk path.
    Junction junction(sorted_, u16(rec_.root + "loop/sub/up/"), u16(rec_.root + "loop/"));
    services_.fileSystem = &junction;
    TFindFile f(services_);
    rec_.attach(f);
    f.Criteria().Files().Paths().Add(u16(rec_.root + "loop/"));
    f.Criteria().Attributes().setDirectory(fsAnySet);
    f.Execute();  // no depth limit: it must end
    // up is reported as a match, but its listing is loop's own, an ancestor on the walk path, so
    // it is not entered. other is entered as usual.
    EXPECT_EQ(rec_.events, (std::vector<std::string>{
                               "SearchBegin", "FolderChange loop/ [1]", "FileMatch loop/ sub [1]",
                               "FolderChange loop/sub/ [2]", "FileMatch loop/sub/ other [2]",
                               "FileMatch loop/sub/ up [2]", "FolderChange loop/sub/other/ [3]",
                               "SearchFinish"}));
}

TEST_F(FindFileTest, HandlerErrorEndsTheWalk) {
    {
        TFindFile f(services_);
        configure(f, 0);
        f.OnFileMatch = [](TFindFile&, const TFileDetails&) {
            throw std::runtime_error("handler failed");
        };
        // Without threading, the handler's exception leaves Execute only after the finish has been
        // sent.
        EXPECT_THROW(f.Execute(), std::runtime_error);
        EXPECT_EQ(rec_.events.back(), "SearchFinish");
        EXPECT_FALSE(f.Busy());
        // The walk's level goes back to 0 after the failure.
        EXPECT_EQ(f.CurrentLevel(), 0);
    }
    struct Capture final : platform::MessageService {
        // mutable because showError is const.
        mutable std::vector<std::u16string> texts;
        void showError(std::u16string_view t) const override { texts.emplace_back(t); }
    } messages;
    common::EventLoopDispatcher loop;
    services_.dispatcher = &loop;
    services_.messages = &messages;
    rec_.events.clear();
    TFindFile f(services_);
    configure(f, 0);
    f.setThreaded(true);
    f.OnFolderChange = [](TFindFile&, const std::u16string&, TFolderIgnore&) {
        throw std::runtime_error("no access");
    };
    f.Execute();
    ASSERT_TRUE(loop.runUntil([&] { return !f.Busy(); }, 20000));
    // In a threaded walk the handler's error reaches the message service as text instead of being
    // thrown.
    EXPECT_EQ(messages.texts, (std::vector<std::u16string>{u"no access"}));
    // The replaced folder handler throws before any folder line is recorded.
    EXPECT_EQ(rec_.events, (std::vector<std::string>{"SearchBegin", "SearchFinish"}));
}

TEST_F(FindFileTest, DestructionWhileBusyEndsTheWorkerWithoutFinish) {
    common::EventLoopDispatcher loop;
    services_.dispatcher = &loop;
    std::atomic<int> matches{0};
    std::atomic<bool> finished{false};
    {
        TFindFile f(services_);
        configure(f, 0);
        f.setThreaded(true);
        f.OnFileMatch = [&](TFindFile&, const TFileDetails&) {
            ++matches;
            // The sleep keeps the worker inside the handler while the walker is destroyed.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        f.OnSearchFinish = [&](TFindFile&) { finished = true; };
        f.Execute();
        while (matches.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }                              // destroyed while the worker sits in a handler
    EXPECT_EQ(matches.load(), 1);  // no handler call started after the abort
    loop.processPending();         // the worker's finish arrives for a walker that is gone
    // The finish handler never runs for a walker destroyed while busy.
    EXPECT_FALSE(finished.load());
}

TEST(FindFileServicesTest, ThreadedWalkNeedsADispatcher) {
    FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    TFindFile f(services);
    f.setThreaded(true);
    // A threaded walk with no dispatcher fails at Execute and leaves the walker idle.
    EXPECT_THROW(f.Execute(), std::logic_error);
    EXPECT_FALSE(f.Busy());
}

}  // namespace
}  // namespace vellora::walker
