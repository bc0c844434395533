// The folder security reader. Wine keeps no DACL of its own for a file: it answers with one made
// from the Unix mode bits (SYSTEM, the user, Everyone) and turns a DACL that is set into mode bits.
// So real folders show that DACL, and the entries a Windows server would store (allow, deny,
// inherited, unknown SIDs) come from ACLs the system builds in memory, read with the same calls
// (GetAclInformation, GetAce, ConvertSidToStringSidW, LookupAccountSidW). Under the core's reader
// the rows are those its table tests expect for the same entries.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "directory/user_list.h"
#include "platform/text_service.h"
#include "platform/windows/windows_security.h"
#include "scan/folder_access_reader.h"
#include "windows/windows_test_support.h"

namespace vellora {
namespace {

using platform::DaclStatus;
using scan::MatrixRow;
using wintest::u16;
using wintest::u8;

struct AceSpec {
    BYTE type;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
    BYTE flags;
    DWORD mask;
    const char* sid;
};

constexpr const char* kUnknown = "S-1-5-21-1000-2000-3000-9999";

// An ACL with exactly these entries, in this order, built by the system.
std::vector<unsigned char> makeAcl(const std::vector<AceSpec>& aces) {
    std::vector<PSID> sids;
    DWORD size = sizeof(ACL);
    for (const auto& a : aces) {
        PSID sid = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidW(wintest::w(u16(a.sid)).c_str(), &sid)) << a.sid;
        sids.push_back(sid);
        size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    }
    std::vector<unsigned char> buffer(size);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    EXPECT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
    for (std::size_t i = 0; i < aces.size(); ++i) {
        const auto& a = aces[i];
        const BOOL ok = a.type == ACCESS_DENIED_ACE_TYPE
                            ? AddAccessDeniedAceEx(acl, ACL_REVISION, a.flags, a.mask, sids[i])
                            : AddAccessAllowedAceEx(acl, ACL_REVISION, a.flags, a.mask, sids[i]);
        EXPECT_TRUE(ok) << i;
    }
    for (PSID sid : sids) LocalFree(sid);
    return buffer;
}

// The real reader, except that one path's DACL is the ACL given instead of the one Wine makes up.
class AclSecurity final : public platform::FolderSecurity {
  public:
    std::u16string path;
    std::vector<unsigned char> acl;  // empty: no DACL at all

    platform::DaclRead readDacl(std::u16string_view p) override {
        if (p != path) return real_.readDacl(p);
        return platform::windows::readAcl(acl.empty() ? nullptr
                                                      : reinterpret_cast<PACL>(acl.data()));
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        return real_.lookupAccount(server, sid);
    }

  private:
    platform::windows::WindowsSecurity real_;
};

class RowView final : public scan::ReaderView {
  public:
    std::vector<MatrixRow> rows;
    std::vector<std::u16string> messages;
    std::vector<std::u16string> failures;

    void processPendingEvents() override {}
    void appendRows(std::vector<MatrixRow> r) override {
        for (auto& row : r) rows.push_back(std::move(row));
    }
    void setStatus(int, std::u16string_view) override {}
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
    void folderFailed(std::u16string_view, std::u16string_view reason) override {
        failures.emplace_back(reason);
    }
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
};

class WindowsSecurityTest : public ::testing::Test {
  protected:
    WindowsSecurityTest() {
        folder_ = tree_.make("f\\");
        security_.path = kPath;
    }

    std::vector<MatrixRow> rows(const std::u16string& path = kPath) {
        view_ = RowView{};
        scan::TScanState state;
        state.RootCount = 1;
        reader_.ReadFolderAccess(view_, state, path, scan::TReaderMode::rmPlain, u"");
        return view_.rows;
    }

    static constexpr const char16_t* kPath = u"\\\\srv\\docs\\";
    wintest::TempTree tree_;
    std::u16string folder_;
    AclSecurity security_;
    directory::UserList users_{platform::systemTextService()};
    scan::FolderAccessReader reader_{security_, platform::systemTextService(), users_};
    RowView view_;
};

TEST_F(WindowsSecurityTest, EntriesComeInStoredOrderWithTypeFlagsMaskAndSid) {
    security_.acl = makeAcl({{ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, 0x1200A9, "S-1-5-32-545"},
                             {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                              0x1F01FF, "S-1-5-18"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x120089, "S-1-1-0"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x1301BF, kUnknown}});
    platform::DaclRead read = security_.readDacl(kPath);
    ASSERT_EQ(read.status, DaclStatus::Entries);
    ASSERT_EQ(read.entries.size(), 4u);
    struct Seen {
        int type, flags;
        std::uint32_t mask;
        std::string sid;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& e : read.entries) {
        ASSERT_TRUE(e);
        seen.push_back({e->type, e->flags, e->mask, u8(*common::sidToString(e->sid))});
    }
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0x10, 0x1200A9, "S-1-5-32-545"},
                                       {0, 0x03, 0x1F01FF, "S-1-5-18"},
                                       {0, 0, 0x120089, "S-1-1-0"},
                                       {0, 0, 0x1301BF, kUnknown}}));
}

TEST_F(WindowsSecurityTest, RowsOfAllowDenyInheritedAndUnknownEntries) {
    security_.acl =
        makeAcl({{ACCESS_DENIED_ACE_TYPE, INHERITED_ACE | 0x03, 0x1200A9, "S-1-5-32-545"},
                 {ACCESS_ALLOWED_ACE_TYPE, 0x03, 0x1F01FF, "S-1-5-32-544"},
                 {ACCESS_ALLOWED_ACE_TYPE, 0, 0x120089, "S-1-1-0"},
                 {ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, 0x120089, kUnknown},
                 {ACCESS_ALLOWED_ACE_TYPE, 0, 0xF01FF, "S-1-5-18"}});
    const std::u16string p = kPath;
    EXPECT_EQ(rows(), (std::vector<MatrixRow>{
                          {p, u"BUILTIN\\Users", u"Запрещено", u"чтение и выполнение", u"Да"},
                          {p, u"BUILTIN\\Administrators", u"Разрешено", u"полный", u"Нет"},
                          // A well-known account without a domain still gets the backslash.
                          {p, u"\\Everyone", u"Разрешено", u"чтение", u"Нет"},
                          {p, u"SID не определен", u"Запрещено", u"чтение", u"Да"},
                          {p, u"NT AUTHORITY\\SYSTEM", u"Разрешено", u"полный", u"Нет"}}));
}

TEST_F(WindowsSecurityTest, RepeatedPairsAndDroppedMasks) {
    // The first of a repeated (SID, mask) pair wins, whatever its type or flags; a second mask
    // for the same SID is a row of its own; masks of 2 or less and generic-only masks give none.
    security_.acl = makeAcl({{ACCESS_DENIED_ACE_TYPE, 0, 0x1200A9, "S-1-5-32-545"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x1200A9, "S-1-5-32-545"},
                             {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 0x1200A9, "S-1-5-32-545"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x1F01FF, "S-1-5-32-545"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x2, "S-1-5-18"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x10000000, "S-1-5-18"},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, 0x3, "S-1-5-11"}});
    const std::u16string p = kPath;
    EXPECT_EQ(rows(), (std::vector<MatrixRow>{
                          {p, u"BUILTIN\\Users", u"Запрещено", u"чтение и выполнение", u"Нет"},
                          {p, u"BUILTIN\\Users", u"Разрешено", u"полный", u"Нет"},
                          {p, u"NT AUTHORITY\\Authenticated Users", u"Разрешено",
                           u"особые разрешения", u"Нет"}}));
}

TEST_F(WindowsSecurityTest, EmptyDaclAndMissingDacl) {
    security_.acl = makeAcl({});
    EXPECT_EQ(security_.readDacl(kPath).status, DaclStatus::Entries);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(view_.messages.empty());

    security_.acl.clear();  // no DACL at all
    EXPECT_EQ(security_.readDacl(kPath).status, DaclStatus::NoDacl);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(view_.messages, std::vector<std::u16string>{u"Список доступа пуст"});
}

// A real folder: the DACL Wine makes from its mode bits, through GetNamedSecurityInfoW.
TEST_F(WindowsSecurityTest, RealFolderAndMissingFolder) {
    platform::windows::WindowsSecurity real;
    platform::DaclRead read = real.readDacl(folder_);
    ASSERT_EQ(read.status, DaclStatus::Entries);
    bool system = false;
    for (const auto& e : read.entries) {
        ASSERT_TRUE(e);
        if (common::sidToString(e->sid) == std::u16string(u"S-1-5-18")) system = e->type == 0;
    }
    EXPECT_TRUE(system);
    // The owner comes with the DACL: the access check gives it rights of its own.
    ASSERT_TRUE(read.owner);
    EXPECT_TRUE(read.owner->valid());
    const std::vector<MatrixRow> folderRows = rows(folder_);
    ASSERT_FALSE(folderRows.empty());
    EXPECT_EQ(folderRows[0],
              (MatrixRow{folder_, u"NT AUTHORITY\\SYSTEM", u"Разрешено", u"полный", u"Нет"}));

    // A folder that is not there: the error row, and the system's reason for the log.
    const std::u16string missing = tree_.root() + u"missing\\";
    read = real.readDacl(missing);
    EXPECT_EQ(read.status, DaclStatus::QueryFailed);
    EXPECT_FALSE(read.error.empty());
    EXPECT_EQ(rows(missing),
              (std::vector<MatrixRow>{{missing, u"ошибка", u"ошибка", u"ошибка", u"ошибка"}}));
    EXPECT_EQ(view_.failures, std::vector<std::u16string>{read.error});
    EXPECT_EQ(real.readDacl(u"").status, DaclStatus::QueryFailed);
}

TEST(WindowsAccountNames, WellKnownSidsAndUnknownOnes) {
    platform::windows::WindowsSecurity security;
    auto name = [&](const char* s) -> std::optional<std::pair<std::u16string, std::u16string>> {
        auto n = security.lookupAccount(u"", *common::parseSid(s));
        if (!n) return std::nullopt;
        return std::make_pair(n->domain, n->name);
    };
    using P = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(name("S-1-1-0"), (P{u"", u"Everyone"}));
    EXPECT_EQ(name("S-1-3-0"), (P{u"", u"CREATOR OWNER"}));
    EXPECT_EQ(name("S-1-5-18"), (P{u"NT AUTHORITY", u"SYSTEM"}));
    EXPECT_EQ(name("S-1-5-32-544"), (P{u"BUILTIN", u"Administrators"}));
    EXPECT_FALSE(name(kUnknown));
    // A SID the system would refuse is never handed to it.
    common::Sid tooLong = *common::parseSid("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16");
    EXPECT_FALSE(security.lookupAccount(u"", tooLong));
}

TEST(WindowsEntryBytes, SidAfterTheMaskWhateverTheType) {
    // An entry of another type (an object entry without GUIDs) keeps type, flags and mask; the
    // bytes after the mask are taken as its SID, as for every type.
    const unsigned char objectAce[] = {5, 0x02, 20, 0, 0xA9, 0x00, 0x12, 0x00, 1, 1,
                                       0, 0,    0,  0, 0,    5,    18,   0,    0, 0};
    auto e = platform::windows::entryFromBytes(objectAce, sizeof objectAce);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, 5);
    EXPECT_EQ(e->flags, 0x02);
    EXPECT_EQ(e->mask, 0x1200A9u);
    EXPECT_EQ(common::sidToString(e->sid), std::u16string(u"S-1-5-18"));
    // Too short for the SID it announces: the entry cannot be fetched.
    EXPECT_FALSE(platform::windows::entryFromBytes(objectAce, 16));
}

}  // namespace
}  // namespace vellora
