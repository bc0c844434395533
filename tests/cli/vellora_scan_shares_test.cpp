// vellora-scan's --shares and --servers without a network: what the options accept, and a server
// list file that cannot be read. (The servers themselves are asked in the integration tests.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = vellora::testing::ScanOutcome;
using vellora::testing::slurp;

class VelloraScanShares : public ::testing::Test {
  protected:
    Outcome run(const std::vector<std::string>& args) {
        return vellora::testing::runScan(args, dir_);
    }

    vellora::testing::TempDir temp_{"vellora-cli-shares"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(VelloraScanShares, OptionsThatDoNotFitAreUsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--shares"}, "no server given"},
        {{"--hidden-shares", "/tmp"}, "--hidden-shares needs --shares or --servers"},
        {{"--shares", "--servers", "x", "srv"}, "--shares and --servers exclude each other"},
        {{"--servers", "x", "/tmp"}, "--servers builds over the servers' shares: no PATH"},
        {{"--servers"}, "--servers needs a server list file"},
        {{"--shares", "--json", "srv"}, "--json applies to the rows of a build"},
        {{""}, "an empty folder was given"},
    };
    for (const auto& [args, problem] : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 64) << problem;
        EXPECT_NE(r.err.find("vellora-scan: " + problem), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(VelloraScanShares, HelpDescribesBothModes) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"--shares SERVER...", "--servers FILE", "--hidden-shares",
                             "3 a server could not be asked", "66 the server list file"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(VelloraScanShares, ServerListFileThatCannotBeRead) {
    Outcome missing = run({"--servers", (dir_ / "missing.txt").string()});
    EXPECT_EQ(missing.status, 66);
    EXPECT_EQ(missing.err, "vellora-scan: " + (dir_ / "missing.txt").string() +
                               ": cannot read the file (No such file or directory)\n");
    Outcome folder = run({"--servers", dir_.string()});
    EXPECT_EQ(folder.status, 66);
    EXPECT_NE(folder.err.find("cannot read the file (Is a directory)"), std::string::npos)
        << folder.err;
    // A file larger than any server list.
    const fs::path big = dir_ / "big.txt";
    { std::ofstream(big) << ""; }
    fs::resize_file(big, 100 << 20);
    Outcome huge = run({"--servers", big.string()});
    EXPECT_EQ(huge.status, 66);
    EXPECT_NE(huge.err.find("larger than 16 MB, not a server list"), std::string::npos) << huge.err;
}

// A list that names no server (the empty output of a --list-servers that failed, a document cut
// before its first line) is an error, and the files of the last audit stay as they were.
TEST_F(VelloraScanShares, ServerListWithoutAServerBuildsNothingAndReplacesNothing) {
    const fs::path csv = dir_ / "audit.csv";
    const std::string lastAudit = "last month's audit";
    { std::ofstream(csv) << lastAudit; }
    const std::string noServer = ": no server in the file";
    const std::string notWhole = ": the server list was not read whole";
    const std::tuple<const char*, std::string, std::string> lists[] = {
        {"empty.txt", "", noServer},
        {"bom.txt", "\xEF\xBB\xBF", noServer},
        {"blank.txt", "\r\n  \n\t\n", noServer},
        {"cut.rtf",
         "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Times New Roman;}}{\\colortbl;\\red255",
         notWhole},
        // Cut after a server: the servers after the cut would be left out of the audit unseen.
        {"cut-after-one.rtf", "{\\rtf1\\ansi files1\\par dc1", notWhole},
    };
    for (const auto& [name, content, said] : lists) {
        SCOPED_TRACE(name);
        const fs::path list = dir_ / name;
        { std::ofstream(list, std::ios::binary) << content; }
        const Outcome r = run({"--servers", list.string(), "--csv", csv.string()});
        EXPECT_EQ(r.status, 66);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vellora-scan: " + list.string() + said, 0), 0u) << r.err;
        EXPECT_EQ(slurp(csv), lastAudit);
    }
    // Lines that are no server names are asked of nobody; when no server could be asked there
    // is nothing to build either.
    const fs::path refused = dir_ / "refused.txt";
    { std::ofstream(refused) << " x@files1 \nfiles1:4455\n"; }
    const Outcome r = run({"--servers", refused.string(), "--csv", csv.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("vellora-scan: x@files1: Not a server name (it holds \"@\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vellora-scan: files1:4455: Not a server name (it holds \":\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("no server could be asked; nothing was built"), std::string::npos);
    EXPECT_EQ(slurp(csv), lastAudit);
    // Through a pipe, as `--servers <(vellora-scan --list-servers)` hands it over.
    const Outcome piped =
        vellora::testing::runScan({"--servers", "/dev/stdin", "--csv", csv.string()}, dir_, [] {
            if (dup2(open("/dev/null", O_RDONLY), 0) < 0) _exit(125);
        });
    EXPECT_EQ(piped.status, 66);
    EXPECT_EQ(slurp(csv), lastAudit);
}

}  // namespace
