// The group-membership look-up against the test domain's directory, as the signed-in test user:
// members kept in OU=Staff and in CN=Users, a nested group expanded one level, a name with an
// escaped comma, and the rows that give no lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf.h"
#include "directory/group_members.h"
#include "lab_fixture.h"
#include "platform/directory.h"
#include "platform/signed_in_user.h"

namespace vellora {
namespace {

using common::fromUtf8;

class Panel final : public directory::GroupPanelView {
  public:
    bool option = true;
    std::u16string accessObject;
    std::vector<std::u16string> lines{u"old line"};

    bool groupOptionOn() override { return option; }
    void setGroupOption(bool on) override { option = on; }
    void clearMembers() override { lines.clear(); }
    void appendMemberLine(std::u16string_view line) override { lines.emplace_back(line); }
    void showBusy() override {}
    void hideBusy() override {}
    void processPendingEvents() override {}
    std::optional<std::u16string> focusedAccessObject(bool) override { return accessObject; }
};

class GroupMembersLab : public ::testing::Test {
  protected:
    void SetUp() override { LAB_REQUIRED(); }

    // The lines a click on a row of the full table gives.
    std::vector<std::u16string> click(const std::string& accessObject, bool option = true) {
        Panel view;
        view.option = option;
        view.accessObject = common::fromUtf8(accessObject);
        panel.showMembersOfFullTable(view);
        EXPECT_EQ(panel.lastError(), "") << accessObject;
        return view.lines;
    }
    std::string domain() const { return lab::fixture().get("LAB_DOMAIN"); }
    std::u16string cn(const char* key) const {
        return directory::memberNameOfDn(common::fromUtf8(lab::fixture().get(key)));
    }

    std::unique_ptr<platform::DirectoryConnection> connection = platform::makeDirectoryConnection();
    directory::DirectoryServices services{connection.get(), &platform::systemSignedInUser(),
                                          nullptr};
    directory::GroupPanel panel{services};
};

std::vector<std::u16string> sorted(std::vector<std::u16string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(GroupMembersLab, MembersInOrganizationalUnitsAndInTheUsersContainer) {
    // Finance: ivanov (OU=Staff) and bob (CN=Users), in the order the directory keeps them.
    const auto lines = click(domain() + "\\" + lab::fixture().get("LAB_GROUP_FINANCE"));
    EXPECT_EQ(sorted(lines), sorted({cn("LAB_CYR_USER_DN"), cn("LAB_DENIED_USER_DN")}));
    EXPECT_EQ(sorted(lines), sorted({u"Иванов Иван", u"Bob Brown"}));
}

TEST_F(GroupMembersLab, ANestedGroupIsExpandedOneLevel) {
    const auto lines = click(domain() + "\\" + lab::fixture().get("LAB_GROUP_ALL"));
    ASSERT_EQ(lines.size(), 4u);
    const auto finance = std::find(lines.begin(), lines.end(), u"Finance");
    ASSERT_NE(finance, lines.end());
    ASSERT_LE(finance + 3, lines.end());
    EXPECT_EQ(sorted({finance[1], finance[2]}), sorted({u"      Иванов Иван", u"      Bob Brown"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"Lab User"), lines.end());
}

TEST_F(GroupMembersLab, AGroupWhoseNameHoldsAComma) {
    EXPECT_EQ(click(domain() + "\\" + lab::fixture().get("LAB_GROUP_COMMA")),
              std::vector<std::u16string>{u"nodisplay"});
    // As an access entry names it: by its logon name, which is not its name.
    EXPECT_EQ(click(domain() + "\\" + lab::fixture().get("LAB_GROUP_COMMA_SAM")),
              std::vector<std::u16string>{u"nodisplay"});
}

TEST_F(GroupMembersLab, RowsThatGiveNoLines) {
    // A user; a built-in group (no domain label, nothing asked); names that only quoting keeps
    // from matching other groups ("Fin*" would match Finance unquoted); the option off.
    for (const std::string& object :
         {domain() + "\\" + lab::fixture().get("LAB_USER"), std::string("BUILTIN\\Administrators"),
          domain() + "\\Fin*", domain() + "\\O'Brien", domain() + "\\(Finance)"})
        EXPECT_EQ(click(object), std::vector<std::u16string>{}) << object;
    EXPECT_EQ(click(domain() + "\\Finance", false), std::vector<std::u16string>{});
}

}  // namespace
}  // namespace vellora
