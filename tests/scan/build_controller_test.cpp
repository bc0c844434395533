/*
 * Tests BuildController. It turns the folder field or the share list into root targets and reads
 * each root's access list through the security service, adding rows and status texts to the view.
 * It then hands every target to the subfolder walk and ends the build when FinishBuild is called.
 * The fakes record reads, name lookups and the view's state. RecordingScan stands in for the walk,
 * so the test decides when it ends. The onRead and onPending callbacks drive cancels and repeated
 * clicks into the middle of a build.
 */
#include "scan/build_controller.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "support/local_path.h"

namespace vellora::scan {
namespace {

using testing::ace;
using testing::FakeSecurity;
using testing::FakeText;
using testing::FakeView;
using vellora::testing::local;

// The account SetUp names VLAB\bob; access entries for it make the rows the tests expect.
constexpr const char* kBob = "S-1-5-21-1000-2000-3000-1105";

// Records what the build hands to the walk; the test decides when the walk ends.
struct RecordingScan final : SubfolderWalk {
    std::vector<std::u16string> targets;
    int depth = -1;
    int starts = 0, aborts = 0;
    bool cancelledAtStart = false;
    // When set, each StartWalk records whether the build's Cancelled flag was already up as the
    // walk began.
    const TScanState* state = nullptr;
    void StartWalk(const std::vector<std::u16string>& t, int d) override {
        targets = t;
        depth = d;
        ++starts;
        cancelledAtStart = state && state->Cancelled;
    }
    void abortWalk() override { ++aborts; }
};

// Members are built in declaration order, so the controller comes last and its references to the
// other members are valid.
struct BuildFixture : ::testing::Test {
    FakeText text;
    FakeSecurity security;
    directory::UserList users{text};
    FakeView view;
    BuildController controller{view, security, text, users};

    void SetUp() override { security.name(kBob, u"VLAB", u"bob"); }
};

// The server is the part after the two leading backslashes, up to the next backslash. Without a
// share part or with empty input there is none. A name of 99 units is kept, and one of 100 gives
// an empty result.
TEST(BuildRules, ShareServerName) {
    EXPECT_EQ(shareServerName(u"\\\\srv1\\a"), u"srv1");
    EXPECT_EQ(shareServerName(u"\\\\srv1"), u"");
    EXPECT_EQ(shareServerName(u""), u"");
    const std::u16string s99(99, u's'), s100(100, u's');
    EXPECT_EQ(shareServerName(u"\\\\" + s99 + u"\\share"), s99);
    EXPECT_EQ(shareServerName(u"\\\\" + s100 + u"\\share"), u"");
}

TEST(BuildRules, TargetsFromTheFolderFieldOrTheShareList) {
    auto targets = [](std::u16string_view folder, std::vector<std::u16string> shares) {
        std::vector<std::u16string> out;
        for (const auto& r : formRoots(folder, shares)) out.push_back(r.target);
        return out;
    };
    using V = std::vector<std::u16string>;
    EXPECT_EQ(targets(local(u"/data"), {u"\\\\s\\x"}), V{local(u"/data/")});
    EXPECT_EQ(targets(local(u"/data/"), {}),
              V{local(u"/data//")});  // appended whatever the field ends with
    EXPECT_EQ(targets(local(u"/"), {}), V{local(u"//")});
    EXPECT_EQ(targets(u"//srv/share/dir", {}), V{u"\\\\srv\\share\\dir\\"});
    EXPECT_EQ(targets(u"smb://srv/share", {}), V{u"\\\\srv\\share\\"});
    EXPECT_EQ(targets(u"\\\\srv\\share\\", {}), V{u"\\\\srv\\share\\\\"});
    EXPECT_EQ(targets(u"", {u"\\\\srv1\\a", u"\\\\srv2\\b"}),
              (V{u"\\\\srv1\\a\\", u"\\\\srv2\\b\\"}));
    EXPECT_EQ(targets(u"", {u""}), V{local(u"/")});
    EXPECT_EQ(targets(u"", {}), V{});
    EXPECT_FALSE(formRoots(local(u"/data"), {})[0].fromShareList);
    EXPECT_TRUE(formRoots(u"", {u"\\\\srv1\\a"})[0].fromShareList);
    EXPECT_EQ(serverOfFolder(u"\\\\srv\\a\\b\\"), u"srv");
    EXPECT_EQ(serverOfFolder(local(u"/srv/a/")), u"");
}

// A file system whose /mnt/team lies on the share \\files\team, as the mount table would say.
struct MountedShare final : platform::FileSystem {
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view,
                                                            std::u16string*) const override {
        return nullptr;
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        std::u16string p(path);
        if (p.rfind(local(u"/mnt/team"), 0) == 0) {
            // Drops the nine units of "/mnt/team": "/mnt/team/docs/" leaves "/docs/", which
            // becomes \\files\team\docs\.
            std::u16string rest = p.substr(9);
            for (auto& c : rest)
                if (c == u'/') c = u'\\';
            return u"\\\\files\\team" + rest;
        }
        return p;
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view) const override {
        return nullptr;
    }
};

// A root on the mount is read only at its share path, never at the mount path. Its account names
// are looked up on the share's server, and its row still shows the folder as typed.
TEST_F(BuildFixture, AFolderRootOnAMountedShareIsReadFromTheShare) {
    MountedShare mounts;
    BuildController build{view, security, text, users, &mounts};
    security.set(u"\\\\files\\team\\docs\\", {ace(kBob, 0x1301BF)});
    security.set(local(u"/mnt/team/docs/"),
                 {ace("S-1-22-1-1000", 0x1F01FF)});  // the mount's made-up bits
    security.name(kBob, u"TEAM", u"bob");
    view.folder = local(u"/mnt/team/docs");
    build.startBuild();
    ASSERT_EQ(security.reads, (std::vector<std::u16string>{u"\\\\files\\team\\docs\\"}));
    ASSERT_EQ(security.lookups.size(), 1u);
    EXPECT_EQ(security.lookups[0].first, u"files");  // the share's server names the accounts
    // The row shows the folder as typed.
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0], (MatrixRow{local(u"/mnt/team/docs/"), u"TEAM\\bob", u"Разрешено",
                                       u"изменение", u"Нет"}));

    // A local folder elsewhere is read where it is.
    security.reads.clear();
    view.folder = local(u"/srv/data");
    build.startBuild();
    EXPECT_EQ(security.reads, (std::vector<std::u16string>{local(u"/srv/data/")}));
}

// The folder field wins over the share list, and the old rows are replaced by the one root's row.
// With no walk attached, the build is over when startBuild returns, and the view is back in its
// idle state.
TEST_F(BuildFixture, FolderFieldBuildReadsOneRootAndFinishes) {
    view.folder = local(u"/data");
    view.shares = {u"\\\\srv1\\a"};
    security.set(local(u"/data/"), {ace(kBob, 0x120089)});
    view.rows = {{u"old"}};
    controller.startBuild();

    EXPECT_EQ(security.reads, std::vector<std::u16string>{local(u"/data/")});
    EXPECT_EQ(view.rows, (std::vector<MatrixRow>{
                             {local(u"/data/"), u"VLAB\\bob", u"Разрешено", u"чтение", u"Нет"}}));
    EXPECT_EQ(controller.state().RootCount, 1);
    EXPECT_EQ(view.status[2], u"Папок обработано: 1");
    // A local folder names its accounts on this computer.
    EXPECT_EQ(security.lookups.at(0).first, u"");
    EXPECT_EQ(view.statusLog.front(), u"Статус: работаем...");
    EXPECT_EQ(view.status[0], u"Статус: завершено!");
    EXPECT_TRUE(view.hintHidden);
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.buildEnabled);
    EXPECT_FALSE(view.cancelEnabled);
    EXPECT_EQ(view.focus, 1);
    EXPECT_EQ(security.builds, 1);
    EXPECT_FALSE(controller.building());
    EXPECT_FALSE(controller.lastBuildCancelled());
}

// Each share root sets the lookup server to its own host in turn. A 100-unit host falls back to
// this computer, and ServerName ends empty after that last root.
TEST_F(BuildFixture, ShareRootsSetTheServerNameInTurn) {
    view.shares = {u"\\\\srv1\\a", u"\\\\srv2\\b", u"\\\\" + std::u16string(100, u's') + u"\\c"};
    for (const auto& s : view.shares) security.set(s + u"\\", {ace(kBob, 0x120089)});
    controller.startBuild();
    ASSERT_EQ(security.lookups.size(), 3u);
    EXPECT_EQ(security.lookups[0].first, u"srv1");
    EXPECT_EQ(security.lookups[1].first, u"srv2");
    EXPECT_EQ(security.lookups[2].first, u"");  // too long a server name: this computer
    EXPECT_EQ(controller.state().ServerName, u"");
    EXPECT_EQ(controller.state().RootCount, 3);
    EXPECT_EQ(view.status[2], u"Папок обработано: 3");
}

// With no roots there are no reads, but the walk still starts once with no targets and the view's
// depth. The build lasts until FinishBuild.
TEST_F(BuildFixture, EmptyShareListFinishesAtOnce) {
    RecordingScan scan;
    controller.setSubfolderWalk(&scan);
    view.depthValue = 4;
    controller.startBuild();
    EXPECT_TRUE(security.reads.empty());
    EXPECT_EQ(scan.starts, 1);
    EXPECT_TRUE(scan.targets.empty());
    EXPECT_EQ(scan.depth, 4);
    EXPECT_TRUE(controller.building());  // until the walk ends
    controller.FinishBuild();
    EXPECT_EQ(view.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller.building());
}

// The reads stop after the fourth root, and the walk is aborted once. It was still started with
// all five targets and the Cancelled flag up. FinishBuild keeps the cancelled status, records it
// in lastBuildCancelled, and lowers the flag for the next build.
TEST_F(BuildFixture, CancelDuringTheThirdOfFiveRoots) {
    RecordingScan scan;
    scan.state = &controller.state();
    controller.setSubfolderWalk(&scan);
    for (int i = 1; i <= 5; ++i) {
        // Builds the entries \\srv\s1 to \\srv\s5, each with a readable access list.
        std::u16string entry = u"\\\\srv\\s" + std::u16string(1, char16_t(u'0' + i));
        view.shares.push_back(entry);
        security.set(entry + u"\\", {ace(kBob, 0x120089)});
    }
    // The click arrives while the third root is read; the window sees it when the fourth begins.
    security.onRead = [&](std::u16string_view path) {
        if (path == u"\\\\srv\\s3\\") view.onPending = [&] { controller.cancel(); };
    };
    controller.startBuild();

    EXPECT_EQ(security.reads, (std::vector<std::u16string>{u"\\\\srv\\s1\\", u"\\\\srv\\s2\\",
                                                           u"\\\\srv\\s3\\", u"\\\\srv\\s4\\"}));
    EXPECT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(controller.state().RootCount, 4);
    EXPECT_EQ(scan.aborts, 1);
    EXPECT_EQ(view.status[0], u"Статус: отменено!");
    EXPECT_TRUE(view.buildEnabled);
    EXPECT_FALSE(view.cancelEnabled);
    // Every target goes to the walk, the skipped one too; the walk sees the cancel.
    EXPECT_EQ(scan.targets.size(), 5u);
    EXPECT_TRUE(scan.cancelledAtStart);

    controller.FinishBuild();
    EXPECT_EQ(view.status[0], u"Статус: отменено!");
    EXPECT_TRUE(controller.lastBuildCancelled());
    EXPECT_FALSE(controller.state().Cancelled);
}

// A click while a cancelled walk still runs makes a waiting build, and the view shows it as
// running. It captures the folder and depth at the click, so later edits to the view do not reach
// it. When the cancelled walk finishes, it reads /data/ and starts a second walk with depth 3 that
// is not cancelled.
TEST_F(BuildFixture, BuildAfterCancelWaitsForTheCancelledWalkThenReadsItsRoots) {
    RecordingScan scan;
    scan.state = &controller.state();
    controller.setSubfolderWalk(&scan);
    view.shares = {u"\\\\srv\\a"};
    controller.startBuild();
    controller.cancel();  // the walk has not finished yet
    security.reads.clear();
    view.shares.clear();
    view.folder = local(u"/data");
    view.depthValue = 3;
    controller.startBuild();
    // Nothing of the new build runs beside the cancelled one.
    EXPECT_TRUE(security.reads.empty());
    EXPECT_EQ(scan.starts, 1);
    EXPECT_TRUE(controller.buildWaiting());
    EXPECT_EQ(view.status[0], u"Статус: работаем...");
    EXPECT_FALSE(view.buildEnabled);
    EXPECT_TRUE(view.cancelEnabled);
    EXPECT_TRUE(view.busy);

    view.folder = local(u"/later");  // what the click saw is built
    controller.FinishBuild();        // the cancelled walk ends
    EXPECT_EQ(security.reads, std::vector<std::u16string>{local(u"/data/")});
    EXPECT_EQ(scan.starts, 2);
    EXPECT_FALSE(scan.cancelledAtStart);
    EXPECT_EQ(scan.depth, 3);
    EXPECT_EQ(view.rows.size(), 1u);  // only the new build's root (an error row here)
    EXPECT_TRUE(controller.building());
    controller.FinishBuild();
    EXPECT_EQ(view.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller.lastBuildCancelled());
}

// A cancel while a build waits drops it: finishing the cancelled walk starts nothing, and the view
// returns to idle.
TEST_F(BuildFixture, CancelWhileAWaitingBuildWaitsDropsIt) {
    RecordingScan scan;
    controller.setSubfolderWalk(&scan);
    view.folder = u"/a";
    controller.startBuild();
    controller.cancel();
    controller.startBuild();
    controller.cancel();
    controller.FinishBuild();
    EXPECT_EQ(scan.starts, 1);
    EXPECT_EQ(view.status[0], u"Статус: отменено!");
    EXPECT_FALSE(controller.building());
    EXPECT_TRUE(view.buildEnabled);
    EXPECT_FALSE(view.busy);
}

// A root on a server that does not answer: the cancel and the next click arrive while its read
// still waits; the walk of the cancelled build then ends at once (no walker attached).
TEST_F(BuildFixture, BuildClickedWhileACancelledRootStillWaitsRunsAfterIt) {
    view.folder = u"\\\\stalled\\data";
    security.set(local(u"/tree/"), {ace(kBob, 0x120089)});
    // While the stalled root is being read, the callback cancels and clicks Build on /tree. Once
    // the read returns, the new build runs in full: only its row remains, and the view was cleared
    // once per build.
    security.onRead = [&](std::u16string_view path) {
        if (path != u"\\\\stalled\\data\\") return;
        controller.cancel();
        view.folder = local(u"/tree");
        controller.startBuild();
    };
    controller.startBuild();
    EXPECT_EQ(security.reads,
              (std::vector<std::u16string>{u"\\\\stalled\\data\\", local(u"/tree/")}));
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0][0], local(u"/tree/"));
    EXPECT_EQ(view.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller.building());
    EXPECT_FALSE(controller.lastBuildCancelled());
    EXPECT_EQ(view.clears, 2);
}

// One unlisted folder is named in the final status. Several give the first one and their total. A
// cancel replaces that status, and the list does not carry over to the next build.
TEST_F(BuildFixture, UnlistedFoldersEndTheBuildIncompleteNamingTheFirst) {
    RecordingScan scan;
    controller.setSubfolderWalk(&scan);
    view.folder = u"/data";
    controller.startBuild();
    controller.subfolderUnlisted(u"/data/locked/", u"Permission denied");
    controller.FinishBuild();
    EXPECT_EQ(view.status[0],
              u"Статус: завершено не полностью! Не удалось получить список "
              u"вложенных папок: /data/locked/");
    EXPECT_TRUE(controller.lastBuildIncomplete());

    controller.startBuild();
    for (const auto* p : {u"/data/a/", u"/data/b/", u"/data/c/"})
        controller.subfolderUnlisted(p, u"Input/output error");
    controller.FinishBuild();
    EXPECT_EQ(view.status[0],
              u"Статус: завершено не полностью! Не удалось получить список "
              u"вложенных папок: /data/a/ и другие (всего 3)");

    // A cancel wins over the missing folders; the next clean build is complete again.
    controller.startBuild();
    controller.subfolderUnlisted(u"/data/a/", u"x");
    controller.cancel();
    controller.FinishBuild();
    EXPECT_EQ(view.status[0], u"Статус: отменено!");
    controller.startBuild();
    controller.FinishBuild();
    EXPECT_EQ(view.status[0], u"Статус: завершено!");
    EXPECT_FALSE(controller.lastBuildIncomplete());
}

TEST_F(BuildFixture, WalkedFoldersCountOnFromTheRoots) {
    RecordingScan scan;
    controller.setSubfolderWalk(&scan);
    view.shares = {u"\\\\srv\\a", u"\\\\srv\\b"};
    view.depthValue = 3;
    controller.startBuild();
    // The depth is taken when the walk starts; the walk keeps 3.
    view.depthValue = 9;  // a change during the walk does not reach it
    EXPECT_EQ(scan.depth, 3);

    std::vector<std::u16string> counts;
    for (const auto* p : {u"\\\\srv\\a\\x\\y\\", u"\\\\srv\\a\\x\\z\\", u"\\\\srv\\b\\q\\r\\"}) {
        security.set(p, {ace(kBob, 0x120089)});
        controller.readSubfolder(p);
        counts.push_back(view.status[2]);
    }
    // After each walked folder the count line reads 2, 3 and 4; only FinishBuild shows 5, every
    // folder read.
    EXPECT_EQ(counts, (std::vector<std::u16string>{u"Папок обработано: 2", u"Папок обработано: 3",
                                                   u"Папок обработано: 4"}));
    EXPECT_EQ(view.status[1], u"Текущая папка: \\\\srv\\b\\q\\r\\");
    EXPECT_EQ(controller.state().SubfolderCount, 3);
    // Walked folders name their accounts on their own server.
    EXPECT_EQ(security.lookups.back().first, u"srv");
    // The last count is every folder read: two roots and three walked folders.
    controller.FinishBuild();
    EXPECT_EQ(view.status[2], u"Папок обработано: 5");
    EXPECT_EQ(view.rows.size(), 5u);  // two error rows (roots without ACLs here) and three folders
}

// Each start clears the view and reads the root again. The empty access list adds its message once
// per build, and RootCount restarts rather than summing to 2.
TEST_F(BuildFixture, NewBuildClearsRowsAndCountsAndMessagesHoldTheBuild) {
    view.folder = local(u"/x");
    security.dacls[local(u"/x/")].status = platform::DaclStatus::NoDacl;
    controller.startBuild();
    controller.startBuild();
    EXPECT_EQ(view.clears, 2);
    EXPECT_EQ(view.messages,
              (std::vector<std::u16string>{u"Список доступа пуст", u"Список доступа пуст"}));
    EXPECT_EQ(controller.state().RootCount, 1);
    EXPECT_EQ(security.builds, 2);
}

TEST_F(BuildFixture, SecondClickWhileRootsAreReadIsIgnored) {
    view.folder = u"/x";
    // A click arriving while the roots are read starts nothing: one read and one clear.
    view.onPending = [&] { controller.startBuild(); };
    controller.startBuild();
    EXPECT_EQ(security.reads.size(), 1u);
    EXPECT_EQ(view.clears, 1);
}

}  // namespace
}  // namespace vellora::scan
