// The directory layer against the test domain's directory: the server list, the user list, a
// build with display names, and the failures (no ticket, an unreachable or stalled server).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/utf.h"
#include "directory/directory_query.h"
#include "directory/domain_path.h"
#include "directory/domain_servers.h"
#include "directory/user_names.h"
#include "lab_bulk.h"
#include "lab_fixture.h"
#include "platform/directory.h"
#include "platform/posix/smb_security.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"
#include "scan/folder_access_reader.h"

namespace vellora {
namespace {

using common::fromUtf8;
using common::toUtf8;
using Clock = std::chrono::steady_clock;

// Converts each UTF-16 text to UTF-8, keeping the order, so results can be compared with the
// fixture's narrow strings.
std::vector<std::string> utf8(const std::vector<std::u16string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(common::toUtf8(t));
    return out;
}

// Upper-cases ASCII letters only and leaves every other byte, including UTF-8 sequences, as it is;
// it serves as the case-blind key for the sort checks.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// KRB5CCNAME pointed elsewhere for one test.
class TicketCache {
  public:
    // Saves the current KRB5CCNAME and replaces it for the object's lifetime; the destructor
    // writes the saved value back, so the change stays within one test.
    explicit TicketCache(const std::string& value) {
        if (const char* old = std::getenv("KRB5CCNAME")) old_ = old;
        setenv("KRB5CCNAME", value.c_str(), 1);
    }
    ~TicketCache() { setenv("KRB5CCNAME", old_.c_str(), 1); }

  private:
    std::string old_;
};

// A server that accepts connections (the kernel does, into the backlog) and never answers.
class SilentServer {
  public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. With listen but
    // no accept, clients complete their connection into the backlog of 16 and then wait for an
    // answer that never comes.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = inet_addr(lab::fixture().get("LAB_DC_ADDR").c_str());
        addr.sin_port = 0;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Records what the server-list fill does to the view. The lines start non-empty so a test can see
// whether earlier content was cleared or kept.
class ServerEditor final : public directory::ServerListView {
  public:
    std::vector<std::u16string> lines{u"typed before"};
    std::vector<std::u16string> messages;
    void clearServerList() override { lines.clear(); }
    void appendServerNames(const std::vector<std::u16string>& names) override {
        lines.insert(lines.end(), names.begin(), names.end());
    }
    void setServerNames(const std::vector<std::u16string>& names) override { lines = names; }
    // Messages are kept in the order shown, so a test can check both their count and their text.
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
};

struct DirectoryLab : ::testing::Test {
    void SetUp() override { LAB_REQUIRED(); }

    // Built on each call from the current connection, so a connection replaced inside a test is
    // used by the queries that follow.
    directory::DirectoryServices services() {
        return {connection.get(), &platform::systemSignedInUser(), &platform::systemTextService()};
    }

    std::unique_ptr<platform::DirectoryConnection> connection = platform::makeDirectoryConnection();
};

TEST_F(DirectoryLab, TheSignedInUsersDomainComesFromTheTicket) {
    const lab::Fixture& f = lab::fixture();
    EXPECT_EQ(common::toUtf8(platform::systemSignedInUser().nameInDnsDomainForm()),
              f.get("LAB_REALM") + "\\" + f.get("LAB_USER"));
    // One dc= per label; from three labels on, the path starts with the domain's own name, which
    // is no controller's name: every query of this suite goes that way.
    const std::string realm = f.get("LAB_REALM");
    // Expected path, for example with realm a.b.c: components becomes "dc=a,dc=b,dc=c", labels is
    // 3, and the path is "a.b.c/dc=a,dc=b,dc=c". For the last label, dot is npos and substr takes
    // the rest.
    std::string components;
    int labels = 0;
    for (std::size_t from = 0;;) {
        const std::size_t dot = realm.find('.', from);
        components += (labels++ ? ",dc=" : "dc=") + realm.substr(from, dot - from);
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    // Every other query in this suite relies on the domain-name prefix, which is only present from
    // three labels on.
    EXPECT_GE(labels, 3);
    EXPECT_EQ(common::toUtf8(directory::DomainLdapPath(platform::systemSignedInUser())),
              (labels >= 3 ? realm + "/" : "") + components);
}

TEST_F(DirectoryLab, TheServerListIsEveryServerSortedPastOnePage) {
    ServerEditor editor;
    directory::fillServerListFromDirectory(editor, services());
    // Exactly one message is expected: the completion text checked at the end.
    ASSERT_EQ(editor.messages.size(), 1u);

    std::vector<std::string> expected = lab::fixture().list("LAB_SERVERS");
    for (const auto& name : lab::bulkServerNames()) expected.push_back(name);
    std::vector<std::string> got = utf8(editor.lines);
    // More than 1000 names makes the result run past one page, so a list that stopped at the first
    // page would fail the multiset comparison.
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    // The names are letters and digits: ignoring case, the locale's order is the plain one.
    EXPECT_TRUE(std::is_sorted(
        got.begin(), got.end(),
        [](const std::string& a, const std::string& b) { return upper(a) < upper(b); }));
    // The count in the message must equal every server expected, bulk names included.
    EXPECT_EQ(common::toUtf8(editor.messages[0]),
              "Готово!\rКоличество добавленных серверов: " + std::to_string(expected.size()));
}

TEST_F(DirectoryLab, TheUserListHoldsEveryPersonWithTheirDisplayNames) {
    const lab::Fixture& f = lab::fixture();
    directory::UserList list(platform::systemTextService());
    std::vector<std::u16string> entries;
    // Each entry is "account;display name". A person without a display name yields "account;" with
    // nothing after the separator.
    ASSERT_TRUE(directory::queryDomainUsers(services(), entries).ok);
    const std::vector<std::string> got = utf8(entries);
    const std::multiset<std::string> all(got.begin(), got.end());

    std::vector<std::string> expected = lab::bulkUserEntries();
    expected.push_back(f.get("LAB_USER") + ";" + f.get("LAB_USER_DISPLAY"));
    expected.push_back(f.get("LAB_CYR_USER") + ";" + f.get("LAB_CYR_DISPLAY"));
    expected.push_back(f.get("LAB_NODISPLAY_USER") + ";");
    expected.push_back(f.get("LAB_DENIED_USER") + ";" + f.get("LAB_DENIED_USER_DISPLAY"));
    // A count of exactly one per entry also rules out duplicates.
    for (const auto& e : expected) EXPECT_EQ(all.count(e), 1u) << e;
    EXPECT_GT(got.size(), 1000u);
    // People only: no computer account ("NAME$") and no group.
    for (const auto& e : got) EXPECT_EQ(e.find("$;"), std::string::npos) << e;
    EXPECT_EQ(all.count(f.get("LAB_GROUP_FINANCE") + ";"), 0u);
}

// The test sets the filter text and the display-name switch. The view only collects rows;
// progress, status and message callbacks do nothing, and system accounts are never skipped.
class RowsView final : public scan::ReaderView {
  public:
    std::u16string user;
    bool names = false;
    std::vector<scan::MatrixRow> rows;
    void processPendingEvents() override {}
    void appendRows(std::vector<scan::MatrixRow> r) override {
        for (auto& row : r) rows.push_back(std::move(row));
    }
    void setStatus(int, std::u16string_view) override {}
    void showMessage(std::u16string_view) override {}
    std::u16string userText() override { return user; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return names; }
};

// loadWhenTicked, with a view that reports the box as ticked, loads the domain's users into
// `users` before the reader is built. The reader shares that list, so rows can show display names.
// A message from the load counts as a failure.
TEST_F(DirectoryLab, ABuildShowsDisplayNamesAndFindsAUserByTheirs) {
    const lab::Fixture& f = lab::fixture();
    const platform::TextService& text = platform::systemTextService();
    directory::UserList users(text);
    const directory::DirectoryServices lab = services();
    directory::UserNames names(users, lab);
    struct Ticked final : directory::UserNamesView {
        bool userNameTicked() override { return true; }
        void loadingStarted() override {}
        void loadingEnded() override {}
        void showMessage(std::u16string_view) override { ADD_FAILURE() << "the load failed"; }
        std::u16string userText() override { return {}; }
        void setSkipSystemEnabled(bool) override {}
        void tickUserName() override {}
    } ticked;
    names.loadWhenTicked(ticked);

    platform::posix::SmbSecurity security;
    scan::FolderAccessReader reader(security, text, users);
    const std::string host = f.get("LAB_DC_HOST");
    // Each read starts from a fresh scan state naming the server. The folder is given as a UNC
    // path with a trailing backslash.
    auto read = [&](const std::string& relative, RowsView& view, scan::TReaderMode mode) {
        scan::TScanState state;
        state.ServerName = common::fromUtf8(host);
        reader.ReadFolderAccess(
            view, state,
            common::fromUtf8(lab::uncPath(host, f.get("LAB_TREE_SHARE"), relative) + "\\"), mode,
            state.ServerName);
    };
    // Column 1 of each row holds the account or display name; a row with a single cell gives an
    // empty string.
    auto objects = [](const RowsView& view) {
        std::vector<std::string> out;
        for (const auto& r : view.rows) out.push_back(r.size() > 1 ? common::toUtf8(r[1]) : "");
        return out;
    };

    // Masks: the whole staff (generic rights only: no row), nodisplay (an empty display name:
    // the account name stays), Иванов Иван.
    RowsView shown;
    shown.names = true;
    read(f.get("LAB_ACL_MASKS_PATH"), shown, scan::TReaderMode::rmPlain);
    std::vector<std::string> got = objects(shown);
    // The order matters: the row without a display name comes first and keeps DOMAIN\account, then
    // the Cyrillic display name follows.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], f.get("LAB_DOMAIN") + "\\" + f.get("LAB_NODISPLAY_USER"));
    EXPECT_EQ(got[1], f.get("LAB_CYR_DISPLAY"));

    // Finance: the group keeps its name although a person's display name holds it.
    RowsView finance;
    finance.names = true;
    read("Finance", finance, scan::TReaderMode::rmPlain);
    got = objects(finance);
    EXPECT_NE(
        std::find(got.begin(), got.end(), f.get("LAB_DOMAIN") + "\\" + f.get("LAB_GROUP_FINANCE")),
        got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), f.get("LAB_DECOY_DISPLAY")), got.end());

    RowsView filtered;
    filtered.user = common::fromUtf8(f.get("LAB_DENIED_USER_DISPLAY"));
    // In user-filter mode the display name typed as the filter must match, and the only row left
    // names that person.
    read(f.get("LAB_ACL_DENY_INHERITED_PATH"), filtered, scan::TReaderMode::rmUserFilter);
    EXPECT_EQ(objects(filtered), std::vector<std::string>{f.get("LAB_DENIED_USER_DISPLAY")});
}

// With a ticket cache that does not exist, the signed-in name is empty. Both lists then fail
// without waiting on the network.
TEST_F(DirectoryLab, WithoutATicketBothListsFailPromptly) {
    TicketCache none("FILE:/nonexistent/vellora-no-ticket");
    EXPECT_EQ(platform::systemSignedInUser().nameInDnsDomainForm(), u"");
    const auto start = Clock::now();
    ServerEditor editor;
    directory::fillServerListFromDirectory(editor, services());
    // The fill clears "typed before" and adds nothing, so the view ends empty with only the
    // failure text shown.
    EXPECT_TRUE(editor.lines.empty());
    EXPECT_EQ(editor.messages,
              std::vector<std::u16string>{std::u16string(directory::kServersFailedText)});

    std::vector<std::u16string> entries;
    EXPECT_FALSE(directory::queryDomainUsers(services(), entries).ok);
    EXPECT_TRUE(entries.empty());
    // A hang guard, not a speed target: nothing here waits for a time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(DirectoryLab, ARefusingOrSilentServerFailsWithinTheTimeOutAndTheNextQueryReconnects) {
    const lab::Fixture& f = lab::fixture();
    // The connection is rebuilt with two-second limits, so the refused and silent servers below
    // fail well inside the checked bounds.
    connection =
        platform::makeDirectoryConnection({std::chrono::seconds(2), std::chrono::seconds(2)});
    auto query = [&](const std::string& server) {
        // The domain's path with the server in front (in place of the domain's own name, which
        // a path of three labels or more begins with).
        std::u16string path = directory::DomainLdapPath(platform::systemSignedInUser());
        // Replaces the domain-name prefix with the server. For example, "a.b.c/dc=a,dc=b,dc=c"
        // with server "h:99" becomes "h:99/dc=a,dc=b,dc=c". An empty server keeps the domain's own
        // path.
        if (!server.empty())
            path = common::fromUtf8(server + "/") + path.substr(path.find(u'/') + 1);
        std::vector<std::u16string> names;
        auto result = directory::openDirectoryQuery(
            *connection, directory::serversQueryText(path),
            [&](const directory::QueryRow& row) { names.push_back(row.text(u"name")); });
        // Returns the query's result together with the number of names the rows delivered.
        return std::make_pair(result, names.size());
    };

    auto start = Clock::now();
    // A host that refuses the connection must fail in under 5 seconds.
    auto refused = query(f.get("LAB_GHOST_HOST"));
    EXPECT_FALSE(refused.first.ok);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    SilentServer silent;
    start = Clock::now();
    // The silent server accepts the connection but never answers, so only the connection's limits
    // end the query; 10 seconds is the bound.
    auto stalled = query(f.get("LAB_DC_HOST") + ":" + std::to_string(silent.port()));
    EXPECT_FALSE(stalled.first.ok);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    // The same connection object must answer a later query in full after both failures, showing
    // that it reconnects instead of staying broken.
    auto answered = query(f.get("LAB_DC_HOST"));
    EXPECT_TRUE(answered.first.ok) << answered.first.error;
    EXPECT_GT(answered.second, 1000u);
}

}  // namespace
}  // namespace vellora
