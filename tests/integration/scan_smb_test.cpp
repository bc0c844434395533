// The access reader and vellora-scan against the test domain's file shares.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "directory/user_list.h"
#include "lab_fixture.h"
#include "platform/folder_security.h"
#include "platform/posix/smb_security.h"
#include "platform/text_service.h"
#include "scan/folder_access_reader.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using common::fromUtf8;
using common::toUtf8;
using scan::MatrixRow;

class RowsView final : public scan::ReaderView {
  public:
    std::vector<MatrixRow> rows;
    std::vector<std::u16string> messages;
    void processPendingEvents() override {}
    void appendRows(std::vector<MatrixRow> r) override {
        for (auto& row : r) rows.push_back(std::move(row));
    }
    void setStatus(int, std::u16string_view) override {}
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
};

// The rows of one tree folder as the build shows them: read on the share's server.
struct ScanSmb : ::testing::Test {
    void SetUp() override {
        LAB_REQUIRED();
        host = lab::fixture().get("LAB_DC_HOST");
        share = lab::fixture().get("LAB_TREE_SHARE");
        domain = common::fromUtf8(lab::fixture().get("LAB_DOMAIN"));
    }
    std::u16string folder(const std::string& relative) {
        return common::fromUtf8(lab::uncPath(host, share, relative) + "\\");
    }
    std::vector<MatrixRow> rowsOf(const std::string& relative) {
        RowsView view;
        scan::TScanState state;
        state.ServerName = common::fromUtf8(host);
        reader.ReadFolderAccess(view, state, folder(relative), scan::TReaderMode::rmPlain,
                                state.ServerName);
        EXPECT_TRUE(view.messages.empty());
        return view.rows;
    }
    MatrixRow row(const std::string& relative, std::u16string who, const char16_t* type,
                  const char16_t* level, const char16_t* inherited) {
        return {folder(relative), std::move(who), type, level, inherited};
    }
    common::Sid sid(const std::string& key) { return *common::parseSid(lab::fixture().get(key)); }

    std::string host, share;
    std::u16string domain;
    platform::posix::SmbSecurity security;
    directory::UserList users{platform::systemTextService()};
    scan::FolderAccessReader reader{security, platform::systemTextService(), users};
};

TEST_F(ScanSmb, OrphanedAndNeverUsedSidsAreNotDetermined) {
    const std::string path = lab::fixture().get("LAB_ACL_ORPHANS_PATH");
    // Stored order: the two explicit entries first.
    platform::DaclRead dacl = security.readDacl(folder(path));
    ASSERT_EQ(dacl.status, platform::DaclStatus::Entries);
    ASSERT_GE(dacl.entries.size(), 2u);
    EXPECT_EQ(dacl.entries[0]->sid, sid("LAB_ORPHAN_SID"));
    EXPECT_EQ(dacl.entries[1]->sid, sid("LAB_NEVER_SID"));

    auto rows = rowsOf(path);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              row(path, u"SID не определен", u"Разрешено", u"чтение и выполнение", u"Нет"));
    EXPECT_EQ(rows[1], row(path, u"SID не определен", u"Разрешено", u"изменение", u"Нет"));
    EXPECT_EQ(rows[2], row(path, u"\\Everyone", u"Разрешено", u"чтение и выполнение", u"Да"));
}

TEST_F(ScanSmb, InheritedDenyEntry) {
    const std::string path = lab::fixture().get("LAB_ACL_DENY_INHERITED_PATH");
    auto rows = rowsOf(path);
    const std::u16string bob =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_DENIED_USER"));
    const std::u16string finance =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_GROUP_FINANCE"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], row(path, bob, u"Запрещено", u"особые разрешения", u"Да"));
    EXPECT_EQ(rows[1], row(path, finance, u"Разрешено", u"изменение", u"Да"));
    for (const auto& r : rows) EXPECT_EQ(r[4], u"Да");  // everything here is inherited
}

TEST_F(ScanSmb, EntriesKeepTheirStoredOrder) {
    const std::string path = lab::fixture().get("LAB_ACL_UNORDERED_PATH");
    const std::u16string bob =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_DENIED_USER"));
    EXPECT_EQ(rowsOf(path),
              (std::vector<MatrixRow>{
                  row(path, u"NT AUTHORITY\\SYSTEM", u"Разрешено", u"полный", u"Да"),
                  row(path, u"\\Everyone", u"Разрешено", u"чтение и выполнение", u"Нет"),
                  row(path, bob, u"Запрещено", u"особые разрешения", u"Нет"),
                  row(path, u"BUILTIN\\Administrators", u"Разрешено", u"полный", u"Нет"),
              }));
}

TEST_F(ScanSmb, MaskRuleOnTheServer) {
    const std::string path = lab::fixture().get("LAB_ACL_MASKS_PATH");
    auto rows = rowsOf(path);
    const std::u16string nodisplay =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_NODISPLAY_USER"));
    const std::u16string ivanov =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_CYR_USER"));
    ASSERT_GE(rows.size(), 2u);
    // The generic-only entry of the whole staff gives no row.
    EXPECT_EQ(rows[0], row(path, nodisplay, u"Разрешено", u"особые разрешения", u"Нет"));
    EXPECT_EQ(rows[1], row(path, ivanov, u"Разрешено", u"полный", u"Нет"));
    const std::u16string all =
        domain + u"\\" + common::fromUtf8(lab::fixture().get("LAB_GROUP_ALL"));
    for (const auto& r : rows) EXPECT_NE(r[1], all);
}

TEST_F(ScanSmb, UnreadableFolderAndUnreachableServerGiveTheErrorRow) {
    const std::string path = lab::fixture().get("LAB_TREE_UNREADABLE");
    EXPECT_EQ(rowsOf(path),
              (std::vector<MatrixRow>{row(path, u"ошибка", u"ошибка", u"ошибка", u"ошибка")}));
    const std::u16string ghost =
        common::fromUtf8(lab::uncPath(lab::fixture().get("LAB_GHOST_HOST"), "share") + "\\");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(security.readDacl(ghost).status, platform::DaclStatus::QueryFailed);
    std::cout << "[ figures ] unreachable server answered in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
}

TEST_F(ScanSmb, NamesAreCachedPerBuildByServerAndSid) {
    const std::string deny = lab::fixture().get("LAB_ACL_DENY_INHERITED_PATH");
    const std::string orphans = lab::fixture().get("LAB_ACL_ORPHANS_PATH");
    security.beginBuild();
    rowsOf(deny);
    EXPECT_EQ(security.numericReads(), 1u);
    EXPECT_EQ(security.namedReads(), 1u);
    // The same folder again and a folder below it with the same inherited entries: numeric only.
    rowsOf(deny);
    rowsOf(deny + "/Q1");
    EXPECT_EQ(security.numericReads(), 3u);
    EXPECT_EQ(security.namedReads(), 1u);
    // Unnamed SIDs are remembered too: a second look at the orphans costs no named read.
    rowsOf(orphans);
    EXPECT_EQ(security.namedReads(), 2u);
    auto again = rowsOf(orphans);
    EXPECT_EQ(security.namedReads(), 2u);
    EXPECT_EQ(again.at(0)[1], u"SID не определен");
    // A new build forgets the names.
    security.beginBuild();
    rowsOf(deny);
    EXPECT_EQ(security.namedReads(), 3u);
}

TEST_F(ScanSmb, NumericAndNamedReadTimes) {
    // Figures only: the names cost a second, slower read, which is why they are cached.
    const std::u16string path = folder(lab::fixture().get("LAB_ACL_DENY_INHERITED_PATH"));
    constexpr int kReads = 40;
    auto time = [&](bool named) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            if (named) security.beginBuild();  // every read then needs the names
            EXPECT_EQ(security.readDacl(path).status, platform::DaclStatus::Entries);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count() /
               kReads;
    };
    security.readDacl(path);  // connects and fills the cache
    double numeric = time(false);
    double both = time(true);
    std::cout << "[ figures ] numeric read " << numeric << " ms, numeric + named read " << both
              << " ms per folder\n";
    RecordProperty("numeric_ms", std::to_string(numeric));
    RecordProperty("numeric_and_named_ms", std::to_string(both));
}

// Standard output of vellora-scan (its errors are dropped) and its exit status.
std::string capture(const std::vector<std::string>& args, int& status) {
    vellora::testing::TempDir io("vellora-smb-cli");
    const auto r = vellora::testing::runScan(args, io.path());
    status = r.status;
    return r.out;
}

TEST_F(ScanSmb, CommandLineOnAShareFolder) {
    const std::string path = lab::fixture().get("LAB_ACL_UNORDERED_PATH");
    const std::string unc = lab::uncPath(host, share, path);
    const std::string bob =
        lab::fixture().get("LAB_DOMAIN") + "\\" + lab::fixture().get("LAB_DENIED_USER");
    int status = -1;
    std::string out = capture({unc}, status);
    EXPECT_EQ(status, 0);
    const std::string p = unc + "\\\t";
    EXPECT_EQ(out, p + "NT AUTHORITY\\SYSTEM\tРазрешено\tполный\tДа\r\n" + p +
                       "\\Everyone\tРазрешено\tчтение и выполнение\tНет\r\n" + p + bob +
                       "\tЗапрещено\tособые разрешения\tНет\r\n" + p +
                       "BUILTIN\\Administrators\tРазрешено\tполный\tНет\r\n");

    // The same folder typed as smb:// and with --user: only bob's entry, named as the domain's
    // user list names him.
    std::string filtered = capture(
        {"--user", lab::fixture().get("LAB_DENIED_USER"), lab::smbUrl(host, share, path)}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(filtered, p + lab::fixture().get("LAB_DENIED_USER_DISPLAY") +
                            "\tЗапрещено\tособые разрешения\tНет\r\n");
}

TEST_F(ScanSmb, CommandLineWritesNothingButRowsToStandardOutput) {
    // By address the ticket cannot be used; the SMB library says so in its log, which must not
    // land among the rows.
    const std::string unc = "\\\\" + lab::fixture().get("LAB_DC_ADDR") + "\\" + share;
    int status = -1;
    std::string out = capture({"--depth", "2", unc}, status);
    EXPECT_EQ(status, 1);  // the root is refused to a guest: its error row
    std::istringstream lines(out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        EXPECT_EQ(line.rfind(unc + "\\", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\r') << line;
    }
    EXPECT_GE(rows, 1);
}

// A folder whose permissions may be read but which may not be listed: its rows are printed,
// nothing below it is, standard error names it, and the exit status is not 0.
TEST_F(ScanSmb, CommandLineOnAShareWithAFolderThatMayNotBeListed) {
    const lab::Fixture& f = lab::fixture();
    const std::string gate = f.get("LAB_GATE_SHARE");
    const std::string unc = lab::uncPath(host, gate);
    const std::string sealed = lab::uncPath(host, gate, f.get("LAB_GATE_UNLISTABLE")) + "\\";
    vellora::testing::TempDir io("vellora-gate");
    const auto [status, out, err] = vellora::testing::runScan({"--depth", "0", unc}, io.path());

    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(sealed + "\t"), std::string::npos) << out;
    for (const std::string& below : f.list("LAB_GATE_HIDDEN_BELOW"))
        EXPECT_EQ(out.find(lab::uncPath(host, gate, below)), std::string::npos) << below;
    EXPECT_EQ(out.find("\tошибка"), std::string::npos) << out;  // every folder's ACL was read
    EXPECT_NE(err.find("vellora-scan: " + sealed + ": cannot list the folder"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Статус: завершено не полностью! Не удалось получить список вложенных "
                       "папок: " +
                       sealed),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace vellora
