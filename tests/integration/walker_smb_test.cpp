// The folder walker over a real SMB share of the test domain: the main window's settings (folders
// only, from level 2, hidden and system folders neither reported nor entered) walk the tree share.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "lab_fixture.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "walker/case_tables.h"
#include "walker/find_file.h"

namespace {

using namespace vellora;

struct WalkResult {
    std::vector<std::string> announced;  // folders as announced, share-relative, "/" between levels
    std::vector<std::string> reported;   // Location + Name, share-relative
    bool levelsMatch = true;             // CurrentLevel agreed with the depth of every report
};

std::string relative(const std::string& unc, const std::string& root) {
    std::string r = unc.rfind(root, 0) == 0 ? unc.substr(root.size()) : unc;
    for (char& c : r)
        if (c == '\\') c = '/';
    if (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

int depthOf(const std::string& rel) {
    return rel.empty() ? 0 : 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

WalkResult walkTree(const std::string& typedRoot, int maxLevel) {
    walker::BuildCaseTables(platform::systemTextService());
    const lab::Fixture& f = lab::fixture();
    const std::string root = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE")) + "\\";

    common::EventLoopDispatcher loop;
    walker::FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.clock = &platform::systemClock();
    walker::TFindFile finder(services);
    finder.setThreaded(true);
    finder.Criteria().Files().setMinLevel(2);
    finder.Criteria().Attributes().setDirectory(walker::fsAnySet);
    finder.Criteria().Files().Paths().Add(common::fromUtf8(typedRoot));
    finder.Criteria().Files().setMaxLevel(static_cast<std::uint16_t>(maxLevel));

    WalkResult result;
    bool done = false;
    finder.OnFolderChange = [&](walker::TFindFile&, const std::u16string& folder,
                                walker::TFolderIgnore&) {
        result.announced.push_back(relative(common::toUtf8(folder), root));
    };
    finder.OnFileMatch = [&](walker::TFindFile& s, const walker::TFileDetails& info) {
        std::string rel = relative(common::toUtf8(info.Location + info.Name), root);
        result.reported.push_back(rel);
        // An entry at share depth d lies in a folder of level d (the share itself is level 1).
        if (s.CurrentLevel() != depthOf(rel)) result.levelsMatch = false;
    };
    finder.OnSearchFinish = [&](walker::TFindFile&) { done = true; };
    finder.Execute();
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 120000));
    return result;
}

// The tree's folders the walk must report: 2 to maxLevel levels below the share (no bound for 0),
// none below the hidden or the system folder, none inside the folder the user may not list.
std::vector<std::string> expectedReports(int maxLevel) {
    const lab::Fixture& f = lab::fixture();
    const std::set<std::string> barred = {f.get("LAB_TREE_HIDDEN"), f.get("LAB_TREE_SYSTEM"),
                                          f.get("LAB_TREE_UNREADABLE")};
    std::vector<std::string> out;
    for (const std::string& folder : f.list("LAB_TREE_FOLDERS")) {
        int depth = depthOf(folder);
        if (depth < 2 || (maxLevel != 0 && depth > maxLevel)) continue;
        if (barred.count(folder.substr(0, folder.find('/')))) continue;
        out.push_back(folder);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WalkerSmb, ReportsTheTreeBelowLevelOneSkippingHiddenAndSystemFolders) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::string typed = "//" + f.get("LAB_DC_HOST") + "/" + f.get("LAB_TREE_SHARE") + "/";
    for (int maxLevel : {0, 2, 3}) {
        WalkResult r = walkTree(typed, maxLevel);
        std::vector<std::string> reported = r.reported;
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, expectedReports(maxLevel)) << "MaxLevel " << maxLevel;
        EXPECT_TRUE(r.levelsMatch);
        // The hidden and the system folder are never entered; the unreadable one is announced
        // and yields nothing.
        auto announced = [&](const std::string& rel) {
            return std::find(r.announced.begin(), r.announced.end(), rel) != r.announced.end();
        };
        EXPECT_TRUE(announced(""));
        EXPECT_FALSE(announced(f.get("LAB_TREE_HIDDEN")));
        EXPECT_FALSE(announced(f.get("LAB_TREE_SYSTEM")));
        EXPECT_TRUE(announced(f.get("LAB_TREE_UNREADABLE")));
        // Every folder's reports come before the walk descends into it.
        for (std::size_t i = 0; i < r.announced.size(); ++i) {
            const std::string& folder = r.announced[i];
            if (depthOf(folder) < 3) continue;
            auto at = std::find(r.reported.begin(), r.reported.end(), folder);
            EXPECT_NE(at, r.reported.end()) << folder << " entered but never reported";
        }
    }
}

TEST(WalkerSmb, ListingCarriesTheServersAttributesAndIdentity) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::string root = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE")) + "\\";
    auto listing = platform::systemFileSystem().openListing(common::fromUtf8(root));
    ASSERT_TRUE(listing);
    std::set<std::string> names;
    platform::FindData e;
    std::uint32_t hidden = 0, system = 0, plain = 0;
    while (listing->next(e)) {
        std::string name = common::toUtf8(e.name);
        names.insert(name);
        if (name == f.get("LAB_TREE_HIDDEN")) hidden = e.attributes;
        if (name == f.get("LAB_TREE_SYSTEM")) system = e.attributes;
        if (name == "Finance") {
            plain = e.attributes;
            EXPECT_NE(e.lastWriteTime, 0u);
        }
    }
    EXPECT_TRUE(names.count(f.get("LAB_TREE_CYRILLIC")));
    EXPECT_TRUE(names.count(f.get("LAB_TREE_TRAILING_SPACE")));
    EXPECT_EQ(hidden & (platform::attr::kHidden | platform::attr::kDirectory),
              platform::attr::kHidden | platform::attr::kDirectory);
    EXPECT_EQ(system & (platform::attr::kSystem | platform::attr::kDirectory),
              platform::attr::kSystem | platform::attr::kDirectory);
    EXPECT_EQ(plain & (platform::attr::kHidden | platform::attr::kSystem), 0u);
    EXPECT_TRUE(plain & platform::attr::kDirectory);
    // The same folder reached under another spelling has the same identity.
    EXPECT_TRUE(listing->identity().known);
    auto again = platform::systemFileSystem().openListing(
        common::fromUtf8(lab::smbUrl(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"))));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity(), listing->identity());
    // A folder the user may not list is refused, not an error.
    EXPECT_FALSE(platform::systemFileSystem().openListing(
        common::fromUtf8(root + f.get("LAB_TREE_UNREADABLE") + "\\")));
}

}  // namespace
