// The walker over real folders through the system's directory search: its depth table, as the
// Linux walker's tests have it, with Windows paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "common/event_loop_dispatcher.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "walker/case_tables.h"
#include "walker/find_file.h"
#include "windows/windows_test_support.h"

namespace vellora::walker {
namespace {

using wintest::u16;
using wintest::u8;

// Lists every folder in name order, so that a walk gives a fixed sequence.
class SortingFileSystem final : public platform::FileSystem {
  public:
    // Reads the system's whole listing into memory, sorts it by name and hands out that fixed
    // copy; when the system cannot open the folder, nullptr comes back with `error` filled by the
    // system's own call.
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        auto listing = platform::systemFileSystem().openListing(folder, error);
        if (!listing) return nullptr;
        auto sorted = std::make_unique<Sorted>();
        // The identity is taken from the system listing before it is drained, so the sorted copy
        // reports the same folder as the real one.
        sorted->id = listing->identity();
        platform::FindData e;
        while (listing->next(e)) sorted->entries.push_back(e);
        // `<` on std::u16string compares UTF-16 code units, not case-folded text: "." and ".."
        // come first, and "A", "B", "r.txt" come in that order because capitals sort below
        // lowercase.
        std::sort(sorted->entries.begin(), sorted->entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        return sorted;
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return platform::systemFileSystem().fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return platform::systemFileSystem().openForReading(path);
    }

  private:
    // Entries already hold what the search gave, so loadDetails has nothing to add; rewind resets
    // `pos`, and a second pass gives the same sequence.
    struct Sorted final : platform::DirectoryListing {
        std::vector<platform::FindData> entries;
        std::size_t pos = 0;
        platform::FileIdentity id;
        bool next(platform::FindData& e) override {
            if (pos >= entries.size()) return false;
            e = entries[pos++];
            return true;
        }
        void rewind() override { pos = 0; }
        void loadDetails(platform::FindData&) override {}
        platform::FileIdentity identity() const override { return id; }
    };
};

// Reports a UTC offset of zero, so the walk sees the same offset on every machine.
class FixedClock final : public platform::Clock {
  public:
    std::int64_t utcOffsetSecondsNow() const override { return 0; }
};

// Turns each walker event into one string, with the folder made relative to the tree root and the
// walker's current level appended, so a whole walk compares as a list.
struct Recorder {
    std::u16string root;
    std::vector<std::string> events;

    std::string rel(const std::u16string& folder) const {
        // `rfind(root, 0) == 0` is a prefix test; a folder outside the root is kept whole.
        return u8(folder.rfind(root, 0) == 0 ? folder.substr(root.size()) : folder);
    }
    void attach(TFindFile& f) {
        f.OnSearchBegin = [this](TFindFile&) { events.push_back("SearchBegin"); };
        // The TFolderIgnore argument is left untouched, so no folder is skipped through this hook.
        f.OnFolderChange = [this](TFindFile& s, const std::u16string& folder, TFolderIgnore&) {
            events.push_back("FolderChange " + rel(folder) + " [" +
                             std::to_string(s.CurrentLevel()) + "]");
        };
        f.OnFileMatch = [this](TFindFile& s, const TFileDetails& info) {
            events.push_back("FileMatch " + rel(info.Location) + " " + u8(info.Name) + " [" +
                             std::to_string(s.CurrentLevel()) + "]");
        };
        f.OnSearchFinish = [this](TFindFile&) { events.push_back("SearchFinish"); };
    }
};

struct DepthCase {
    int maxLevel;
    std::vector<std::string> events;
};

// Test names show the level, not the bytes of the case.
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << "max level " << c.maxLevel;
}

class WalkerDepth : public ::testing::TestWithParam<DepthCase> {
  protected:
    // BuildCaseTables runs at most once per process; call_once keeps a repeated suite setup from
    // building the tables again.
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] { BuildCaseTables(platform::systemTextService()); });
    }
    // Each test gets a fresh tree: a path ending in a backslash makes a folder, and one with
    // content makes a file.
    WalkerDepth() {
        // Two roots, with a hidden folder under B that the walk leaves out.
        for (const char* p :
             {"server1\\docs\\A\\A1\\A1x\\", "server1\\docs\\A\\A2\\", "server1\\docs\\B\\B1\\",
              "server1\\docs\\B\\H\\inside\\", "server2\\data\\C\\C1\\"})
            tree_.make(p);
        tree_.make("server1\\docs\\r.txt", "r");
        tree_.make("server1\\docs\\A\\a.txt", "a");
        SetFileAttributesW(wintest::w(tree_.root() + u"server1\\docs\\B\\H").c_str(),
                           FILE_ATTRIBUTE_HIDDEN);
        rec_.root = tree_.root();
        // The services hold raw pointers to fixture members, which live as long as every TFindFile
        // made in the test.
        services_.fileSystem = &files_;
        services_.clock = &clock_;
    }

    wintest::TempTree tree_;
    SortingFileSystem files_;
    FixedClock clock_;
    FindFileServices services_;
    Recorder rec_;
};

// Roots count as level 1, and a FileMatch carries the level of the folder being read. Only folders
// appear as matches here: nothing in the level-1 roots matches, since the minimum level is 2, and
// a.txt never does. At this depth A1x is matched as an entry of level 3 but never entered.
const std::vector<std::string> kMaxLevel3 = {
    "SearchBegin",
    "FolderChange server1\\docs\\ [1]",
    "FolderChange server1\\docs\\A\\ [2]",
    "FileMatch server1\\docs\\A\\ A1 [2]",
    "FileMatch server1\\docs\\A\\ A2 [2]",
    "FolderChange server1\\docs\\A\\A1\\ [3]",
    "FileMatch server1\\docs\\A\\A1\\ A1x [3]",
    "FolderChange server1\\docs\\A\\A2\\ [3]",
    "FolderChange server1\\docs\\B\\ [2]",
    "FileMatch server1\\docs\\B\\ B1 [2]",
    "FolderChange server1\\docs\\B\\B1\\ [3]",
    "FolderChange server2\\data\\ [1]",
    "FolderChange server2\\data\\C\\ [2]",
    "FileMatch server2\\data\\C\\ C1 [2]",
    "FolderChange server2\\data\\C\\C1\\ [3]",
    "SearchFinish",
};

std::vector<std::string> withDeepest() {
    auto v = kMaxLevel3;
    v.insert(v.begin() + 7, "FolderChange server1\\docs\\A\\A1\\A1x\\ [4]");
    return v;
}

// Each case runs twice, unthreaded and then threaded, each time with a fresh loop, walker and
// event list. The unthreaded Execute has finished by the time it returns. The threaded one is
// waited for by pumping the loop until Busy() is false, for at most 20000 ms.
TEST_P(WalkerDepth, EventSequence) {
    for (bool threaded : {false, true}) {
        rec_.events.clear();
        common::EventLoopDispatcher loop;
        services_.dispatcher = &loop;
        TFindFile f(services_);
        f.Criteria().Files().setMinLevel(2);
        f.Criteria().Attributes().setDirectory(fsAnySet);
        f.Criteria().Files().Paths().Add(tree_.root() + u"server1\\docs\\");
        f.Criteria().Files().Paths().Add(tree_.root() + u"server2\\data\\");
        f.Criteria().Files().setMaxLevel(static_cast<std::uint16_t>(GetParam().maxLevel));
        rec_.attach(f);
        f.setThreaded(threaded);
        f.Execute();
        if (threaded) {
            ASSERT_TRUE(loop.runUntil([&] { return !f.Busy(); }, 20000));
        }
        EXPECT_EQ(rec_.events, GetParam().events) << (threaded ? "threaded" : "not threaded");
    }
}

// Each case is named after its level, such as MaxLevel0.
INSTANTIATE_TEST_SUITE_P(
    Depths, WalkerDepth,
    ::testing::Values(
        DepthCase{1,
                  {"SearchBegin", "FolderChange server1\\docs\\ [1]",
                   "FolderChange server2\\data\\ [1]", "SearchFinish"}},
        DepthCase{2,
                  {"SearchBegin", "FolderChange server1\\docs\\ [1]",
                   "FolderChange server1\\docs\\A\\ [2]", "FileMatch server1\\docs\\A\\ A1 [2]",
                   "FileMatch server1\\docs\\A\\ A2 [2]", "FolderChange server1\\docs\\B\\ [2]",
                   "FileMatch server1\\docs\\B\\ B1 [2]", "FolderChange server2\\data\\ [1]",
                   "FolderChange server2\\data\\C\\ [2]", "FileMatch server2\\data\\C\\ C1 [2]",
                   "SearchFinish"}},
        DepthCase{3, kMaxLevel3}, DepthCase{0, withDeepest()}),
    [](const auto& info) { return "MaxLevel" + std::to_string(info.param.maxLevel); });

// The system's listing itself: "." and "..", attributes and names as the search gives them.
TEST(WindowsListing, EntriesAttributesAndFailures) {
    wintest::TempTree tree;
    tree.make("sub\\");
    tree.make("file.txt", "12345");
    tree.make("Папка\\");
    const auto& fs = platform::systemFileSystem();
    auto listing = fs.openListing(tree.root());
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    platform::FindData e;
    while (listing->next(e)) {
        names.push_back(u8(e.name));
        if (e.name == u"file.txt") {
            EXPECT_EQ(e.sizeLow, 5u);
            EXPECT_FALSE(e.attributes & platform::attr::kDirectory);
        }
        if (e.name == u"sub") {
            EXPECT_TRUE(e.attributes & platform::attr::kDirectory);
        }
    }
    std::sort(names.begin(), names.end());
    // The names are sorted before comparing because the system gives no fixed order; "." and ".."
    // are listed like any other entry.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "file.txt", "sub", "Папка"}));
    EXPECT_TRUE(listing->identity().known);

    // After rewind the same listing gives all five entries again.
    listing->rewind();
    int again = 0;
    while (listing->next(e)) ++again;
    EXPECT_EQ(again, 5);

    std::u16string error;
    // A missing folder gives no listing, and its reason goes into `error`.
    EXPECT_FALSE(fs.openListing(tree.root() + u"missing\\", &error));
    EXPECT_FALSE(error.empty());

    // Full paths: relative ones against the current folder, separators as Windows writes them.
    auto full = fs.fullPath(tree.root() + u"sub\\..\\sub\\");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, tree.root() + u"sub\\");
    // Forward slashes in a UNC path come back as backslashes.
    EXPECT_EQ(fs.fullPath(u"//server/share/dir"), std::u16string(u"\\\\server\\share\\dir"));
}

}  // namespace
}  // namespace vellora::walker
