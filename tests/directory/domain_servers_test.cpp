/*
 * Checks the handler that fills the server editor from a directory search for server computers in
 * the user's domain. FakeDirectory replays scripted entries and records the searches it receives,
 * and FakeUser supplies the domain. Editor records each call made on the view, so tests can check
 * both the final lines and the order of the clear, set, append and message steps.
 */
#include "directory/domain_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_directory.h"
#include "platform/text_service.h"

namespace vellora::directory {
namespace {

using testing::FakeDirectory;
using testing::FakeUser;

// The server editor: a list of lines, and what the handler did to it, in order.
class Editor final : public ServerListView {
  public:
    // The list starts with a line so that tests can see it is removed when the handler clears the
    // list.
    std::vector<std::u16string> lines{u"typed before"};
    std::vector<std::string> steps;
    std::vector<std::u16string> messages;

    void clearServerList() override {
        steps.push_back("clear");
        lines.clear();
    }
    void appendServerNames(const std::vector<std::u16string>& names) override {
        steps.push_back("append");
        lines.insert(lines.end(), names.begin(), names.end());
    }
    void setServerNames(const std::vector<std::u16string>& names) override {
        steps.push_back("set");
        lines = names;
    }
    void showMessage(std::u16string_view text) override {
        steps.push_back("message");
        messages.emplace_back(text);
    }
};

// Builds an entry of two attributes with one value each: the computer name, then the operating
// system.
platform::DirectoryValues computer(const std::string& name, const std::string& os) {
    return {{name}, {os}};
}

class ServerListFixture : public ::testing::Test {
  protected:
    FakeDirectory directory;
    FakeUser user;
    Editor editor;
    DirectoryServices services{&directory, &user, &platform::systemTextService()};
};

TEST_F(ServerListFixture, FillsTheEditorWithTheDomainsServersSortedIgnoringCase) {
    directory.entries = {computer("srv-b", "Windows Server 2019"),
                         computer("DC1", "x"),
                         computer("Srv-A", "x"),
                         computer("srv-a", "x"),
                         computer("Ёлка", "x"),
                         computer("Ель", "x"),
                         computer("Яблоко", "x"),
                         computer("файлы", "x"),
                         computer("SRV-A", "x")};
    fillServerListFromDirectory(editor, services);

    ASSERT_EQ(directory.searches.size(), 1u);
    // The base comes from FakeUser's default "VLAB.TEST\labuser", and the filter is the servers
    // query after translation.
    EXPECT_EQ(directory.searches[0].base, "dc=VLAB,dc=TEST");
    EXPECT_EQ(directory.searches[0].filter, "(&(objectclass=computer)(operatingsystem=*server*))");
    // The list is cleared first, the sorted names are set in one call, and then the message
    // reports the count.
    EXPECT_EQ(editor.steps, (std::vector<std::string>{"clear", "set", "message"}));
    // Latin before Cyrillic, Ё sorted as Е; names alike but for case all stay, in the order the
    // directory returned them.
    EXPECT_EQ(editor.lines,
              (std::vector<std::u16string>{u"DC1", u"Srv-A", u"srv-a", u"SRV-A", u"srv-b", u"Ёлка",
                                           u"Ель", u"файлы", u"Яблоко"}));
    EXPECT_EQ(editor.messages,
              (std::vector<std::u16string>{u"Готово!\rКоличество добавленных серверов: 9"}));
}

TEST_F(ServerListFixture, PressingTwiceGivesTheSameListAndNoRowsReportZero) {
    directory.entries = {computer("B", "x"), computer("a", "x")};
    fillServerListFromDirectory(editor, services);
    auto first = editor.lines;
    fillServerListFromDirectory(editor, services);
    EXPECT_EQ(editor.lines, first);

    directory.entries.clear();
    fillServerListFromDirectory(editor, services);
    EXPECT_TRUE(editor.lines.empty());
    EXPECT_EQ(editor.messages.back(), u"Готово!\rКоличество добавленных серверов: 0");
}

TEST_F(ServerListFixture, AFailureKeepsWhatWasReadAndSaysSo) {
    directory.entries = {computer("zeta", "x"), computer("alpha", "x"), computer("mid", "x")};
    directory.failAfter = 2;
    fillServerListFromDirectory(editor, services);
    // With failAfter 2 the search hands over two entries and then fails. Those two stay in arrival
    // order, unsorted, and a failure message replaces the count.
    EXPECT_EQ(editor.lines, (std::vector<std::u16string>{u"zeta", u"alpha"}));  // not sorted
    EXPECT_EQ(editor.messages,
              (std::vector<std::u16string>{u"Не могу получить список серверов вашего домена!"}));

    directory.failAfter = 0;
    fillServerListFromDirectory(editor, services);
    // failAfter 0 fails before any entry is handed over, yet the earlier lines are still cleared.
    EXPECT_TRUE(editor.lines.empty());
}

TEST_F(ServerListFixture, WithoutASignedInDomainTheQueryNamesNoDomain) {
    user.name = u"";
    // An empty user name leaves no domain, so the query base is "dc=,dc=". failAfter 0 makes the
    // search fail, as a directory refusing that base would.
    directory.failAfter = 0;  // the directory refuses dc=,dc=
    fillServerListFromDirectory(editor, services);
    ASSERT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(directory.searches[0].base, "dc=,dc=");
    EXPECT_EQ(editor.messages.back(), kServersFailedText);
}

}  // namespace
}  // namespace vellora::directory
