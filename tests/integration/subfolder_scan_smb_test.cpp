// A whole build over the test domain's tree share: the root read by the build, the folders below
// it by the walker in its own thread, each handed to this thread and read on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "directory/user_list.h"
#include "lab_fixture.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/message_service.h"
#include "platform/posix/smb_security.h"
#include "platform/text_service.h"
#include "scan/build_controller.h"
#include "scan/subfolder_scan.h"
#include "walker/case_tables.h"

namespace vellora {
namespace {

using common::fromUtf8;
using common::toUtf8;

class ShareView final : public scan::BuildView {
  public:
    std::u16string folder;
    std::vector<std::u16string> shares;
    std::vector<std::u16string> unlisted;
    int depthValue = 1;
    std::vector<scan::MatrixRow> rows;
    std::vector<std::u16string> messages;
    std::u16string status[3];

    void processPendingEvents() override {}
    void appendRows(std::vector<scan::MatrixRow> r) override {
        for (auto& row : r) rows.push_back(std::move(row));
    }
    void setStatus(int panel, std::u16string_view text) override {
        status[panel] = std::u16string(text);
    }
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
    std::u16string folderText() override { return folder; }
    void folderUnlisted(std::u16string_view path, std::u16string_view) override {
        unlisted.emplace_back(path);
    }
    std::vector<std::u16string> shareEntries() override { return shares; }
    int depth() override { return depthValue; }
    void clearRows() override { rows.clear(); }
    void focusResults() override {}
    void buildStarted() override {}
    void buildCancelled() override {}
    void buildFinished() override {}
};

int depthOf(const std::string& rel) {
    return rel.empty() ? 0 : 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

// The tree's folders a build of this depth reads: the share itself, and the folders 1 to depth
// levels below it (no bound for 0), none at or below the hidden or the system folder; the
// unlistable folder is read (its error row) but nothing below it. Share-relative, "/" between
// levels, sorted.
std::vector<std::string> expectedFolders(int depth) {
    const lab::Fixture& f = lab::fixture();
    const std::set<std::string> barred = {f.get("LAB_TREE_HIDDEN"), f.get("LAB_TREE_SYSTEM")};
    const std::string unlistable = f.get("LAB_TREE_UNREADABLE");
    std::vector<std::string> out{""};
    for (const std::string& folder : f.list("LAB_TREE_FOLDERS")) {
        const int d = depthOf(folder);
        if (d < 1 || (depth != 0 && d > depth)) continue;
        const std::string top = folder.substr(0, folder.find('/'));
        if (barred.count(top) || (top == unlistable && folder != unlistable)) continue;
        out.push_back(folder);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SubfolderScanSmb, DepthTableOverTheTreeShare) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const platform::TextService& text = platform::systemTextService();
    walker::BuildCaseTables(text);
    const std::string host = f.get("LAB_DC_HOST");
    const std::string root = lab::uncPath(host, f.get("LAB_TREE_SHARE"));

    common::EventLoopDispatcher loop;
    platform::StandardErrorMessageService messages;
    platform::posix::SmbSecurity security;
    directory::UserList users(text);
    ShareView view;
    scan::BuildController controller(view, security, text, users);
    walker::FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.messages = &messages;
    services.clock = &platform::systemClock();
    scan::SubfolderScan walk(controller, services);
    controller.setSubfolderWalk(&walk);

    const std::string unlistable = f.get("LAB_TREE_UNREADABLE");
    view.shares = {common::fromUtf8(root)};
    for (int depth : {1, 2, 3, 0, 9}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        view.depthValue = depth;
        const auto numericBefore = security.numericReads();
        const auto namedBefore = security.namedReads();
        view.unlisted.clear();
        controller.startBuild();
        ASSERT_TRUE(loop.runUntil([&] { return !controller.building(); }, 120000));

        std::vector<std::string> folders;
        for (const auto& row : view.rows) {
            std::string p = common::toUtf8(row.at(0));
            // Only the folder the test user may not read gives the error row.
            EXPECT_EQ(row.at(1) == u"ошибка", p == root + "\\" + unlistable + "\\") << p;
            // Rows carry the folder's \\server\share\... form with one separator at the end.
            ASSERT_EQ(p.rfind(root + "\\", 0), 0u) << p;
            p.erase(0, root.size() + 1);
            if (!p.empty()) {
                EXPECT_EQ(p.back(), '\\') << p;
                p.pop_back();
            }
            std::replace(p.begin(), p.end(), '\\', '/');
            if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(p);
        }
        std::sort(folders.begin(), folders.end());
        const auto expected = expectedFolders(depth);
        EXPECT_EQ(folders, expected);
        EXPECT_TRUE(view.messages.empty());
        // Below depth 1 the walk lists the folder it may not list: the build says it is
        // incomplete and names it.
        if (depth == 1)
            EXPECT_EQ(view.status[0], u"Статус: завершено!");
        else
            EXPECT_EQ(view.status[0],
                      u"Статус: завершено не полностью! Не удалось получить "
                      u"список вложенных папок: " +
                          common::fromUtf8(root + "\\" + unlistable + "\\"));
        EXPECT_EQ(controller.lastBuildIncomplete(), depth != 1);
        EXPECT_EQ(controller.state().SubfolderCount,
                  static_cast<std::int64_t>(expected.size()) - 1);
        EXPECT_EQ(view.status[2],
                  u"Папок обработано: " + common::fromUtf8(std::to_string(expected.size())));
        // The walk says which folder it could not list (only where it would have descended).
        if (depth != 1) {
            EXPECT_EQ(
                view.unlisted,
                (std::vector<std::u16string>{common::fromUtf8(root + "\\" + unlistable + "\\")}));
        }

        // One numeric descriptor read per folder; the names, cached for the build, are read
        // again only for a folder that brings a SID the build has not met.
        const auto numeric = security.numericReads() - numericBefore;
        const auto named = security.namedReads() - namedBefore;
        EXPECT_EQ(numeric, expected.size());
        EXPECT_LT(named, std::max<std::size_t>(2, numeric));
        std::cout << "[ figures ] depth " << depth << ": " << expected.size()
                  << " folders, numeric reads " << numeric << ", named reads " << named << "\n";
    }
}

TEST(SubfolderScanSmb, FolderFieldWithATrailingSeparatorGivesNoDoubledSeparators) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const platform::TextService& text = platform::systemTextService();
    walker::BuildCaseTables(text);
    const std::string root = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"));

    common::EventLoopDispatcher loop;
    platform::StandardErrorMessageService messages;
    platform::posix::SmbSecurity security;
    directory::UserList users(text);
    ShareView view;
    scan::BuildController controller(view, security, text, users);
    walker::FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.messages = &messages;
    services.clock = &platform::systemClock();
    scan::SubfolderScan walk(controller, services);
    controller.setSubfolderWalk(&walk);

    view.folder = common::fromUtf8(root + "\\");
    view.depthValue = 2;
    controller.startBuild();
    ASSERT_TRUE(loop.runUntil([&] { return !controller.building(); }, 120000));
    std::set<std::string> folders;
    for (const auto& row : view.rows) folders.insert(common::toUtf8(row.at(0)));
    // The root keeps the text as typed plus its separator; the walked folders are spelled once.
    EXPECT_TRUE(folders.count(root + "\\\\"));
    EXPECT_TRUE(folders.count(root + "\\Finance\\Budget\\"));
    for (const auto& p : folders) {
        if (p == root + "\\\\") continue;
        EXPECT_EQ(p.find("\\\\", 2), std::string::npos) << p;
    }
    EXPECT_EQ(folders.size(), expectedFolders(2).size());
    EXPECT_NE(view.rows.front().at(1), u"ошибка");
}

}  // namespace
}  // namespace vellora
