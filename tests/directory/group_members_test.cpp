// The group-membership panel against a directory that answers from a table: member names from
// distinguished names, the look-up's steps, nesting one level deep, and the failures it swallows.
#include "directory/group_members.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf.h"
#include "fake_directory.h"

namespace vellora::directory {
namespace {

using common::toUtf8;
using testing::FakeUser;

TEST(MemberName, IsTheFirstComponentsValueUnescaped) {
    struct Case {
        std::u16string dn, name;
    } cases[] = {
        {u"CN=Иванов Иван,OU=Staff,DC=vlab,DC=test", u"Иванов Иван"},
        // The default users container: no ",OU" in it.
        {u"CN=Lab User,CN=Users,DC=vlab,DC=test", u"Lab User"},
        {u"CN=Sales\\, East,CN=Users,DC=vlab,DC=test", u"Sales, East"},
        {u"CN=R\\+D,OU=Groups,DC=vlab,DC=test", u"R+D"},
        {u"CN=\\\"Quoted\\\",OU=Staff,DC=x", u"\"Quoted\""},
        {u"CN=Back\\\\slash,DC=x", u"Back\\slash"},
        {u"CN=\\#hash,DC=x", u"#hash"},
        {u"CN=\\ lead and trail\\ ,DC=x", u" lead and trail "},
        // Escaped as UTF-8 bytes in hexadecimal, as some directories write non-ASCII names.
        {u"CN=\\D0\\9F\\D1\\80\\D0\\B8\\2C x,DC=x", u"При, x"},
        {u"CN=OnlyOne", u"OnlyOne"},
        // A component of several values: the first.
        {u"CN=Ann+UID=ann,OU=Staff,DC=x", u"Ann"},
        {u"OU=Staff,DC=x", u"Staff"},
        {u"no component at all", u"no component at all"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(memberNameOfDn(c.dn), c.name) << common::toUtf8(c.dn);
}

TEST(GroupName, IsTheTextAfterTheFirstBackslashCutTo100) {
    EXPECT_EQ(groupNameOfAccessObject(u"VLAB\\All Staff"), u"All Staff");
    EXPECT_EQ(groupNameOfAccessObject(u"Finance"), u"Finance");
    EXPECT_EQ(groupNameOfAccessObject(u"A\\B\\C"), u"B\\C");
    const std::u16string longName(120, u'g');
    EXPECT_EQ(groupNameOfAccessObject(u"VLAB\\" + longName), longName.substr(0, 100));
    // 99 characters and then one written as a surrogate pair: the pair is not cut in two.
    const std::u16string pair = std::u16string(99, u'g') + u"\U0001F600";
    EXPECT_EQ(groupNameOfAccessObject(u"VLAB\\" + pair), pair.substr(0, 99));
}

// The directory: for each group name, the entries of the group query (Name, member).
class Groups final : public platform::DirectoryConnection {
  public:
    std::map<std::string, std::vector<platform::DirectoryValues>> byName;
    std::map<std::string, std::string> nameOfLogon;  // groups whose logon name is not their name
    std::vector<std::string> filters;
    std::string refuse;   // a query for this name fails after its entries
    bool throws = false;  // every query throws, as a backend's unexpected failure would

    platform::DirectoryOutcome search(
        const platform::DirectorySearch& s,
        const std::function<void(platform::DirectoryValues&&)>& onEntry) override {
        filters.push_back(s.filter);
        if (throws) throw std::runtime_error("directory failed");
        for (auto& [name, entries] : byName) {
            bool byLogon = false;
            for (const auto& [logon, named] : nameOfLogon)
                byLogon = byLogon || (named == name && s.filter.find("(sAMAccountName=" + logon +
                                                                     ")") != std::string::npos);
            if (!byLogon && s.filter.find("(name=" + name + ")") == std::string::npos) continue;
            for (auto entry : entries) onEntry(std::move(entry));
            if (name == refuse) return {false, "refused"};
        }
        return {};
    }
    void close() override {}

    void group(const std::string& name, std::vector<std::string> members) {
        byName[name].push_back({{name}, std::move(members)});
    }
};

class Panel final : public GroupPanelView {
  public:
    bool option = false;
    std::vector<std::u16string> memo{u"old line"};
    std::vector<std::string> steps;
    std::optional<std::u16string> focused[2];  // full table, filtered table

    bool groupOptionOn() override { return option; }
    void setGroupOption(bool on) override {
        option = on;
        steps.push_back(on ? "option on" : "option off");
    }
    void clearMembers() override {
        memo.clear();
        steps.push_back("clear");
    }
    void appendMemberLine(std::u16string_view line) override { memo.emplace_back(line); }
    void showBusy() override { steps.push_back("busy"); }
    void hideBusy() override { steps.push_back("idle"); }
    void processPendingEvents() override { steps.push_back("events"); }
    std::optional<std::u16string> focusedAccessObject(bool fullTable) override {
        steps.push_back("read row");
        return focused[fullTable ? 0 : 1];
    }
};

struct Lookup : ::testing::Test {
    Groups directory;
    FakeUser user;
    DirectoryServices services{&directory, &user, nullptr};
    GroupPanel panel{services};
    Panel view;

    void SetUp() override {
        user.name = u"VLAB.TEST\\labuser";
        view.option = true;
        directory.group("Finance", {"CN=Иванов Иван,OU=Staff,DC=vlab,DC=test",
                                    "CN=Bob Brown,CN=Users,DC=vlab,DC=test"});
        directory.group("All Staff", {"CN=Finance,CN=Users,DC=vlab,DC=test",
                                      "CN=Lab User,CN=Users,DC=vlab,DC=test"});
    }
};

TEST_F(Lookup, ListsMembersAndNestedMembersOneLevelDeep) {
    directory.group("Finance Inner", {"CN=Deep,DC=vlab,DC=test"});
    directory.byName["Finance"][0][1].push_back("CN=Finance Inner,OU=Groups,DC=vlab,DC=test");
    view.focused[0] = u"VLAB\\All Staff";
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(view.memo,
              (std::vector<std::u16string>{u"Finance", u"      Иванов Иван", u"      Bob Brown",
                                           u"      Finance Inner", u"Lab User"}));
    EXPECT_EQ(view.steps,
              (std::vector<std::string>{"clear", "busy", "events", "read row", "events", "idle"}));
    // The group, then one query per member; "Finance Inner" is not looked up.
    ASSERT_EQ(directory.filters.size(), 3u);
    EXPECT_EQ(directory.filters[0], "(&(name=All Staff)(objectClass=group))");
}

TEST_F(Lookup, AThrowingDirectoryTakesTheIndicatorDown) {
    directory.throws = true;
    view.focused[0] = u"VLAB\\Finance";
    EXPECT_THROW(panel.showMembersOfFullTable(view), std::runtime_error);
    EXPECT_EQ(view.steps.back(), "idle");
}

// A click handled while the indicator is painted starts no second look-up inside the first.
TEST_F(Lookup, AClickDuringALookUpIsNotServedInsideIt) {
    class Reentering final : public GroupPanelView {
      public:
        GroupPanel* panel = nullptr;
        Panel inner;
        int events = 0;
        bool groupOptionOn() override { return true; }
        void setGroupOption(bool) override {}
        void clearMembers() override { inner.clearMembers(); }
        void appendMemberLine(std::u16string_view line) override { inner.appendMemberLine(line); }
        void showBusy() override {}
        void hideBusy() override {}
        void processPendingEvents() override {
            ++events;
            panel->showMembersOfFullTable(*this);  // the user clicks another row, before and after
        }
        std::optional<std::u16string> focusedAccessObject(bool) override {
            return u"VLAB\\Finance";
        }
    } view2;
    view2.panel = &panel;
    panel.showMembersOfFullTable(view2);
    EXPECT_EQ(view2.inner.memo, (std::vector<std::u16string>{u"Иванов Иван", u"Bob Brown"}));
    EXPECT_EQ(directory.filters.size(), 3u);  // the group and its two members, once
    EXPECT_EQ(view2.events, 2);
}

TEST_F(Lookup, OptionOffFullTableEmptiesTheListFilteredTableChangesNothing) {
    view.option = false;
    view.focused[0] = view.focused[1] = u"VLAB\\Finance";
    panel.showMembersOfFilteredTable(view);
    EXPECT_EQ(view.memo, std::vector<std::u16string>{u"old line"});
    panel.showMembersOfFullTable(view);
    EXPECT_TRUE(view.memo.empty());
    EXPECT_EQ(view.steps, std::vector<std::string>{"clear"});
    EXPECT_TRUE(directory.filters.empty());
}

TEST_F(Lookup, AccountsOutsideTheDomainAreNotLookedUp) {
    // Built-in groups, local accounts, display names, error texts; and a domain of one label,
    // whose label is empty.
    for (const char16_t* object : {u"BUILTIN\\Administrators", u"Lab User", u"SID не определен"}) {
        view.focused[0] = view.focused[1] = object;
        view.memo = {u"old line"};
        panel.showMembersOfFilteredTable(view);
        EXPECT_EQ(view.memo, std::vector<std::u16string>{u"old line"});
        panel.showMembersOfFullTable(view);
        EXPECT_TRUE(view.memo.empty());
    }
    user.name = u"LOCALHOST\\labuser";
    view.focused[0] = u"VLAB\\Finance";
    panel.showMembersOfFullTable(view);
    EXPECT_TRUE(view.memo.empty());
    EXPECT_TRUE(directory.filters.empty());
    EXPECT_EQ(view.steps.back(), "idle");
}

TEST_F(Lookup, FilteredTableEmptiesTheListOnlyForADomainAccount) {
    view.focused[1] = u"VLAB\\Finance";
    panel.showMembersOfFilteredTable(view);
    EXPECT_EQ(view.steps,
              (std::vector<std::string>{"busy", "events", "read row", "clear", "events", "idle"}));
    EXPECT_EQ(view.memo, (std::vector<std::u16string>{u"Иванов Иван", u"Bob Brown"}));
}

TEST_F(Lookup, UsersAndUnknownNamesGiveNoLines) {
    view.focused[0] = u"VLAB\\labuser";
    panel.showMembersOfFullTable(view);
    EXPECT_TRUE(view.memo.empty());
    // Asked by name, then by logon name.
    EXPECT_EQ(directory.filters,
              (std::vector<std::string>{"(&(name=labuser)(objectClass=group))",
                                        "(&(sAMAccountName=labuser)(objectClass=group))"}));
}

// The row shows the logon name; a group named "Sales, East" (a logon name holds no comma) or
// renamed since is found by that when its name does not match.
TEST_F(Lookup, AGroupIsFoundByItsLogonNameWhenItsNameDiffers) {
    directory.group("Sales, East", {"CN=nodisplay,OU=Staff,DC=vlab,DC=test",
                                    "CN=Finance,CN=Users,DC=vlab,DC=test"});
    directory.nameOfLogon["Sales East"] = "Sales, East";
    view.focused[0] = u"VLAB\\Sales East";
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(view.memo, (std::vector<std::u16string>{u"nodisplay", u"Finance",
                                                      u"      Иванов Иван", u"      Bob Brown"}));
    EXPECT_EQ(directory.filters,
              (std::vector<std::string>{"(&(name=Sales East)(objectClass=group))",
                                        "(&(sAMAccountName=Sales East)(objectClass=group))",
                                        "(&(name=nodisplay)(objectClass=group))",
                                        "(&(name=Finance)(objectClass=group))"}));

    // A group found by its name is not asked for again.
    directory.filters.clear();
    view.focused[0] = u"VLAB\\Finance";
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(directory.filters.front(), "(&(name=Finance)(objectClass=group))");
    EXPECT_EQ(directory.filters.size(), 3u);
}

TEST_F(Lookup, ANameTwoGroupsShareIsNotExpanded) {
    directory.group("Finance", {"CN=Someone Else,OU=Other,DC=vlab,DC=test"});
    view.focused[0] = u"VLAB\\All Staff";
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(view.memo, (std::vector<std::u16string>{u"Finance", u"Lab User"}));
}

TEST_F(Lookup, AFailureEndsTheLookupKeepingTheLinesSoFar) {
    directory.refuse = "Finance";
    view.focused[0] = u"VLAB\\All Staff";
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(view.memo, std::vector<std::u16string>{u"Finance"});
    EXPECT_EQ(view.steps,
              (std::vector<std::string>{"clear", "busy", "events", "read row", "idle"}));
    EXPECT_FALSE(panel.lastError().empty());

    // No focused row: nothing is asked.
    view.focused[0].reset();
    panel.showMembersOfFullTable(view);
    EXPECT_EQ(view.steps.back(), "idle");
    EXPECT_EQ(directory.filters.size(), 2u);
}

TEST_F(Lookup, ANameIsQuotedSoThatItMatchesOnlyItself) {
    view.focused[0] = u"VLAB\\O'Brien (*)\\x";
    panel.showMembersOfFullTable(view);
    ASSERT_EQ(directory.filters.size(), 2u);
    EXPECT_EQ(directory.filters[0], "(&(name=O'Brien \\28\\2a\\29\\5cx)(objectClass=group))");
    EXPECT_EQ(directory.filters[1],
              "(&(sAMAccountName=O'Brien \\28\\2a\\29\\5cx)(objectClass=group))");
}

TEST(GroupOption, BothMenuItemsToggleItThePanelHeaderSwitchesItOff) {
    FakeUser user;
    DirectoryServices services{nullptr, &user, nullptr};
    GroupPanel panel(services);
    Panel view;
    panel.toggleMembers(view);
    EXPECT_TRUE(view.option);
    panel.toggleMembers(view);
    EXPECT_FALSE(view.option);
    panel.toggleMembers(view);
    panel.hideMembers(view);
    EXPECT_FALSE(view.option);
    EXPECT_EQ(view.steps,
              (std::vector<std::string>{"option on", "option off", "option on", "option off"}));
}

}  // namespace
}  // namespace vellora::directory
