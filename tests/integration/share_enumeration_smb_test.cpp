// Share enumeration against the test domain: the libsmbclient backend on the domain controller,
// the standalone server, the refusing ghost and the stalled server, and vellora-scan's --shares
// and --servers.
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/utf.h"
#include "lab_fixture.h"
#include "network/server_list_document.h"
#include "network/share_listing.h"
#include "platform/share_enumerator.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using common::toUtf8;
using platform::ShareListing;

std::string fx(const char* key) {
    return lab::fixture().get(key);
}

// The domain controller's shares as the fixture lists them (name:type), in the server's order.
std::vector<std::pair<std::string, std::uint32_t>> dcShares() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const std::string& entry : lab::fixture().list("LAB_DC_SHARES")) {
        const auto colon = entry.rfind(':');
        const int smbcType = std::stoi(entry.substr(colon + 1));
        // libsmbclient's types (3 disk, 4 printer, 6 IPC) as the system's share enumeration
        // numbers them (0, 1, 3).
        out.emplace_back(entry.substr(0, colon), smbcType == 4 ? 1u : smbcType == 6 ? 3u : 0u);
    }
    return out;
}

// The entries the share list gets for the domain controller's shares.
std::string dcEntries(const std::string& server, bool hidden) {
    std::string out;
    for (const auto& [name, type] : dcShares())
        if (network::isShareListed(common::fromUtf8(name), hidden))
            out += "\\\\" + server + "\\" + name + "\r\n";
    return out;
}

// One server asked in a thread of its own, as the window's worker asks it.
ShareListing ask(const std::string& server, double* ms = nullptr) {
    ShareListing listing;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker(
        [&] { listing = platform::systemShareEnumerator()->enumerate(common::fromUtf8(server)); });
    worker.join();
    if (ms)
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    return listing;
}

class ShareEnumerationSmb : public ::testing::Test {
  protected:
    void SetUp() override { LAB_REQUIRED(); }
};

TEST_F(ShareEnumerationSmb, ControllerGivesEveryShareInOrderWithItsType) {
    const ShareListing l = ask(fx("LAB_DC_HOST"));
    ASSERT_EQ(l.status, ShareListing::Status::Ok) << common::toUtf8(l.error);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& s : l.shares) got.emplace_back(common::toUtf8(s.name), s.type);
    EXPECT_EQ(got, dcShares());
    // A server written \\server is the same server.
    const ShareListing unc = ask("\\\\" + fx("LAB_DC_HOST"));
    ASSERT_EQ(unc.status, ShareListing::Status::Ok) << common::toUtf8(unc.error);
    EXPECT_EQ(unc.shares.size(), l.shares.size());
}

TEST_F(ShareEnumerationSmb, FailuresCarryTheSystemsReason) {
    const ShareListing ghost = ask(fx("LAB_GHOST_HOST"));
    EXPECT_EQ(ghost.status, ShareListing::Status::Failed);
    EXPECT_EQ(common::toUtf8(ghost.error), "Connection refused");
    // A share path is no server name: never a listing of the share's folder.
    const ShareListing path = ask(fx("LAB_DC_HOST") + "\\" + fx("LAB_TREE_SHARE"));
    EXPECT_EQ(path.status, ShareListing::Status::Failed);
    EXPECT_TRUE(path.shares.empty());
}

// What libsmbclient would read as a user, a port or a workgroup stays part of the name, which
// then does not resolve: never a listing of files1 as user x, never another port.
TEST_F(ShareEnumerationSmb, UrlSyntaxInANameIsNoUserOrPortAndAnUnknownNameSaysSo) {
    const std::string files1 = fx("LAB_FS_HOST");
    for (const std::string& server : {"no-such-host." + fx("LAB_DNS_DOMAIN"), "x@" + files1,
                                      files1 + ":4455", "dom;u@" + files1}) {
        SCOPED_TRACE(server);
        const ShareListing l = ask(server);
        EXPECT_EQ(l.status, ShareListing::Status::Failed);
        EXPECT_TRUE(l.shares.empty());
        EXPECT_EQ(common::toUtf8(l.error).rfind("Server name does not resolve (", 0), 0u)
            << common::toUtf8(l.error);
    }
    // A server that resolves and refuses keeps the system's reason.
    EXPECT_EQ(common::toUtf8(ask(fx("LAB_GHOST_HOST")).error), "Connection refused");
}

// Figures: one server asked in a fresh worker, as each line of the list is (connection, Kerberos
// session, share listing); the first of each server includes its service ticket.
TEST_F(ShareEnumerationSmb, TimePerServer) {
    for (const char* key : {"LAB_DC_HOST", "LAB_FS_HOST", "LAB_GHOST_HOST"}) {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            double ms = 0;
            ask(fx(key), &ms);
            times.push_back(ms);
        }
        std::sort(times.begin() + 1, times.end());
        std::cout << "[ figures ] " << fx(key) << ": first " << times[0]
                  << " ms, median of the next "
                  << "four " << (times[2] + times[3]) / 2 << " ms\n";
    }
}

TEST_F(ShareEnumerationSmb, StalledServerFailsWithinTheTimeOut) {
    double ms = 0;
    const ShareListing l = ask(fx("LAB_STALLED_HOST"), &ms);
    std::cout << "[ figures ] " << fx("LAB_STALLED_HOST") << ": " << ms << " ms ("
              << common::toUtf8(l.error) << ")\n";
    EXPECT_EQ(l.status, ShareListing::Status::Failed);
    EXPECT_LT(ms, 30000);
}

// ---- vellora-scan
// ----------------------------------------------------------------------------------

using Outcome = vellora::testing::ScanOutcome;
using vellora::testing::slurp;

class ScanShares : public ShareEnumerationSmb {
  protected:
    void SetUp() override {
        ShareEnumerationSmb::SetUp();
        if (IsSkipped()) return;
        temp_ = std::make_unique<vellora::testing::TempDir>("vellora-shares");
        dir_ = temp_->path();
    }

    Outcome run(const std::vector<std::string>& args) {
        return vellora::testing::runScan(args, dir_);
    }

    std::unique_ptr<vellora::testing::TempDir> temp_;
    fs::path dir_;
};

TEST_F(ScanShares, ListsTheControllersSharesByTheRule) {
    const std::string dc = fx("LAB_DC_HOST");
    Outcome plain = run({"--shares", dc});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, dcEntries(dc, false));
    EXPECT_EQ(plain.err, "");

    Outcome hidden = run({"--shares", "--hidden-shares", dc});
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, dcEntries(dc, true));
    // Exactly the hidden shares the rule allows: Backup$, not ADMIN$ nor IPC$.
    EXPECT_NE(hidden.out.find("\\Backup$\r\n"), std::string::npos);
    EXPECT_EQ(hidden.out.find("ADMIN$"), std::string::npos);
    EXPECT_EQ(hidden.out.find("IPC$"), std::string::npos);
}

TEST_F(ScanShares, FailingServerIsNamedOnStandardErrorWithStatus3) {
    const std::string dc = fx("LAB_DC_HOST"), ghost = fx("LAB_GHOST_HOST"),
                      files1 = fx("LAB_FS_HOST");
    Outcome r = run({"--shares", dc, ghost, files1});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, dcEntries(dc, false) + "\\\\" + files1 + "\\" + fx("LAB_FS_SHARE") + "\r\n");
    EXPECT_EQ(r.err, "vellora-scan: " + ghost + ": Connection refused\n");
}

// A server line is a name: blanks around it are dropped, and a line with more than a name in it
// is refused before any server is asked.
TEST_F(ScanShares, ServerLinesAreNames) {
    const std::string files1 = fx("LAB_FS_HOST"), share = fx("LAB_FS_SHARE");
    const std::string unknown = "no-such-host." + fx("LAB_DNS_DOMAIN");
    Outcome r = run({"--shares", "  " + files1 + " ", "x@" + files1, files1 + ":445", unknown});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\\\\" + files1 + "\\" + share + "\r\n");
    EXPECT_NE(r.err.find("vellora-scan: x@" + files1 + ": Not a server name (it holds \"@\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vellora-scan: " + files1 + ":445: Not a server name (it holds \":\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vellora-scan: " + unknown + ": Server name does not resolve ("),
              std::string::npos)
        << r.err;
    // A folder typed with a user in its server part is not read as that user.
    Outcome root = run({"\\\\x@" + files1 + "\\" + share});
    EXPECT_EQ(root.status, 1) << root.err;
    EXPECT_EQ(root.out,
              "\\\\x@" + files1 + "\\" + share + "\\\tошибка\tошибка\tошибка\tошибка\r\n");
}

TEST_F(ScanShares, ServersFileBuildsOverTheSharesOfTheServersThatAnswer) {
    const std::string dc = fx("LAB_DC_HOST"), ghost = fx("LAB_GHOST_HOST"),
                      files1 = fx("LAB_FS_HOST");
    // The list as the window keeps it: Rich Text Format, the ghost already marked red.
    network::ServerListDocument doc;
    doc.lines.resize(3);
    doc.lines[0].append(common::fromUtf8(dc), network::kBlack);
    doc.lines[1].append(common::fromUtf8(ghost), network::kRed);
    doc.lines[2].append(common::fromUtf8(files1), network::kBlack);
    const fs::path list = dir_ / "serverlist.txt";
    std::ofstream(list, std::ios::binary) << network::writeRtfServerList(doc);

    Outcome r = run({"--servers", list.string(), "--depth", "1"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("vellora-scan: " + ghost + ": Connection refused\n"), std::string::npos)
        << r.err;
    // Rows of the first server's shares, then the third's, none of the ghost.
    const std::string tree = "\\\\" + dc + "\\" + fx("LAB_TREE_SHARE") + "\\";
    const std::string data = "\\\\" + files1 + "\\" + fx("LAB_FS_SHARE") + "\\";
    const auto treeAt = r.out.find("\n" + tree + "\t");
    const auto dataAt = r.out.find("\n" + data + "\t");
    EXPECT_NE(treeAt, std::string::npos);
    EXPECT_NE(dataAt, std::string::npos);
    EXPECT_LT(treeAt, dataAt);
    EXPECT_NE(r.out.find("\n" + tree + "Finance\\\t"), std::string::npos);
    EXPECT_EQ(r.out.find(ghost), std::string::npos);
    EXPECT_EQ(r.out.find("$\\"), std::string::npos);  // no hidden share without the option

    // A file that cannot be read.
    Outcome missing = run({"--servers", (dir_ / "missing.txt").string()});
    EXPECT_EQ(missing.status, 66);
    EXPECT_NE(missing.err.find("missing.txt: cannot read the file (No such file or directory)"),
              std::string::npos)
        << missing.err;
}

}  // namespace
}  // namespace vellora
