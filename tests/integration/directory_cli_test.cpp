// vellora-scan and the domain's directory, run as a program inside the test domain: the domain's
// servers, display names in the rows, a user found by their display name, and no ticket.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab_bulk.h"
#include "lab_fixture.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

using Outcome = vellora::testing::ScanOutcome;

// Runs vellora-scan with args, with `env` (NAME=VALUE) added to its environment.
Outcome run(const std::vector<std::string>& args, const std::string& env = {}) {
    vellora::testing::TempDir io("vellora-dir-cli");
    return vellora::testing::runScan(args, io.path(), [env] {
        if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
    });
}

using vellora::testing::lines;

// The account column of each row.
std::vector<std::string> accounts(const std::string& rows) {
    std::vector<std::string> out;
    for (const auto& line : lines(rows)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

struct DirectoryCli : ::testing::Test {
    void SetUp() override { LAB_REQUIRED(); }
    std::string finance() {
        const lab::Fixture& f = lab::fixture();
        return lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"), "Finance");
    }
    const std::string noTicket = "KRB5CCNAME=FILE:/nonexistent/vellora-no-ticket";
};

TEST_F(DirectoryCli, ListServersPrintsEveryServerSorted) {
    Outcome r = run({"--list-servers"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    std::vector<std::string> expected = lab::fixture().list("LAB_SERVERS");
    for (const auto& name : lab::bulkServerNames()) expected.push_back(name);
    EXPECT_GT(got.size(), 1000u);
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const auto& a, const auto& b) { return upper(a) < upper(b); }));
}

// Without the library's configuration (LDAPNOINIT: no ldap.conf, no default server) the domain's
// _ldap._tcp record names the server.
TEST_F(DirectoryCli, TheServerComesFromTheDomainsServiceRecord) {
    Outcome r = run({"--list-servers"}, "LDAPNOINIT=1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(lines(r.out).size(), 1000u);
}

TEST_F(DirectoryCli, DisplayNamesAndAUserFoundByTheirs) {
    const lab::Fixture& f = lab::fixture();
    const std::string bob = f.get("LAB_DENIED_USER_DISPLAY");
    Outcome shown = run({"--display-names", finance()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> names = accounts(shown.out);
    EXPECT_NE(std::find(names.begin(), names.end(), bob), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(),
                        f.get("LAB_DOMAIN") + "\\" + f.get("LAB_DENIED_USER")),
              names.end());
    // A group keeps its account name: it is in no user list, though a person's display name
    // holds its name.
    EXPECT_NE(std::find(names.begin(), names.end(),
                        f.get("LAB_DOMAIN") + "\\" + f.get("LAB_GROUP_FINANCE")),
              names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), f.get("LAB_DECOY_DISPLAY")), names.end());

    Outcome filtered = run({"--user", bob, "--depth", "3", finance()});
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    names = accounts(filtered.out);
    EXPECT_GE(names.size(), 2u);  // Reports and the folders below it
    for (const auto& n : names) EXPECT_EQ(n, bob);
}

TEST_F(DirectoryCli, WithoutATicketTheListsGiveTheirMessages) {
    Outcome servers = run({"--list-servers"}, noTicket);
    EXPECT_EQ(servers.status, 3);
    EXPECT_EQ(servers.out, "");
    EXPECT_EQ(servers.err.rfind("Не могу получить список серверов вашего домена!\n", 0), 0u)
        << servers.err;

    Outcome names = run({"--display-names", finance()}, noTicket);
    EXPECT_NE(names.err.find("Не удалось получить список пользователей вашего домена!\n"),
              std::string::npos)
        << names.err;
}

}  // namespace
