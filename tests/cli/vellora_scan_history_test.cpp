// vellora-scan --save, --history, --diff and --findings on a local tree whose ACL changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using vellora::testing::slurp;

using vellora::testing::lines;

// Each test gets its own temporary folder holding tree with a, a/b and c, the history path
// audit.db, and the standard output and error of the last run.
class ScanHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"tree", "tree/a", "tree/a/b", "tree/c"})
            fs::create_directory(dir_ / d);
        // Only a path: no file exists there until a --save run creates it.
        db_ = (dir_ / "audit.db").string();
    }
    int run(const std::vector<std::string>& args) {
        const auto r = vellora::testing::runScan(args, dir_);
        out_ = r.out;
        err_ = r.err;
        return r.status;
    }
    // The suffix is appended as text, so tree("/a/") gives the folder the way rows print it, with
    // its trailing slash.
    std::string tree(const char* sub = "") const { return (dir_ / "tree").string() + sub; }
    // Returns the shell's status from std::system, which is 0 when setfacl succeeds.
    int setfacl(const std::string& spec, const std::string& path) {
        return std::system(("setfacl -m '" + spec + "' '" + path + "'").c_str());
    }

    vellora::testing::TempDir temp_{"vellora-cli-history"};
    const fs::path& dir_ = temp_.path();
    std::string db_, out_, err_;
};

// Build 1 and build 2 differ by a single added entry, so a diff must list exactly that entry.
TEST_F(ScanHistory, TwoSavedBuildsDifferByTheChangedEntry) {
    ASSERT_EQ(run({"--depth", "0", tree()}), 0) << err_;
    const std::string rows = out_;
    ASSERT_EQ(run({"--depth", "0", "--save", db_, tree()}), 0) << err_;
    EXPECT_EQ(out_, rows);  // saving changes nothing in the rows
    // Adds a named-user entry for nobody with rwx on tree/a; this is the only change between the
    // two saved builds.
    ASSERT_EQ(setfacl("u:nobody:rwx", tree("/a")), 0);
    // The rows go to the history alone: --no-rows needs no file beside it.
    ASSERT_EQ(run({"--depth", "0", "--save", db_, "--no-rows", tree()}), 0) << err_;
    EXPECT_EQ(out_, "");

    // Two builds were saved (the first run had no --save), and both must be marked complete.
    ASSERT_EQ(run({"--history", db_}), 0) << err_;
    const auto history = lines(out_);
    ASSERT_EQ(history.size(), 2u) << out_;
    for (const auto& line : history) EXPECT_NE(line.find("\tзавершена\t"), std::string::npos);
    // Builds are numbered from 1, and the first history line is build 1.
    EXPECT_EQ(history[0].substr(0, 2), "1\t");

    // With no numbers the diff compares the two saved builds; the rwx entry appears as added, with
    // level "полный" and no inheritance.
    ASSERT_EQ(run({"--diff", db_}), 0) << err_;
    const std::string changed = tree("/a/");
    EXPECT_EQ(lines(out_), std::vector<std::string>{"добавлено\t" + changed +
                                                    "\tUnix User\\nobody\tРазрешено\tполный\tНет"})
        << out_;
    // The numbers are given in reverse (2 then 1), so the same entry is now reported as removed.
    ASSERT_EQ(run({"--diff", db_, "2", "1", "--json"}), 0) << err_;
    ASSERT_EQ(lines(out_).size(), 1u) << out_;
    // In JSON the account's backslash is escaped, so the literal needs four backslashes to match
    // one escaped backslash.
    EXPECT_NE(out_.find("\"account\":\"Unix User\\\\nobody\""), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"change\":\"removed\"}"), std::string::npos) << out_;
}

TEST_F(ScanHistory, FindingsOfALiveAndOfAStoredBuildAgree) {
    // An rwx entry for a named user is expected to raise both the FULL_CONTROL and the PERSON
    // finding on tree/c/.
    ASSERT_EQ(setfacl("u:nobody:rwx", tree("/c")), 0);
    ASSERT_EQ(run({"--findings", "--depth", "0", tree()}), 0) << err_;
    const std::string live = out_;
    EXPECT_NE(live.find("FULL_CONTROL\t" + tree("/c/") + "\tUnix User\\nobody\t"),
              std::string::npos)
        << live;
    EXPECT_NE(live.find("PERSON\t" + tree("/c/") + "\tUnix User\\nobody\t"), std::string::npos)
        << live;
    ASSERT_EQ(run({"--depth", "0", "--save", db_, tree()}), 0) << err_;
    ASSERT_EQ(run({"--findings", db_}), 0) << err_;
    // The root is spelled as given in the live build and the same in the stored one.
    EXPECT_EQ(out_, live);
    // Restricting the rules to "deny" on build 1 prints nothing and still ends with status 0.
    ASSERT_EQ(run({"--findings", "--rules", "deny", db_, "1"}), 0) << err_;
    EXPECT_EQ(out_, "");
}

// Status 73 is for files that cannot be opened or are not a history; 64 is for wrong options. No
// case may print anything on standard output.
TEST_F(ScanHistory, BadUseAndForeignFilesAreRefused) {
    std::ofstream(dir_ / "notes.txt") << "not a history\n";
    const std::string notes = (dir_ / "notes.txt").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--save", notes, tree()}, 73, "не является базой истории"},
        {{"--history", notes}, 73, "не является базой истории"},
        {{"--diff", notes}, 73, "не является базой истории"},
        {{"--history", (dir_ / "missing.db").string()}, 73, "не удается открыть"},
        {{"--diff", db_, "1"}, 64, "two build numbers or none"},
        {{"--diff", db_, "1", "x"}, 64, "no build number"},
        {{"--history", db_, tree()}, 64, "--history takes no PATH"},
        {{"--rules", "DENY", tree()}, 64, "--rules needs --findings"},
        {{"--findings", "--rules", "NOPE", tree()}, 64, "unknown code 'NOPE'"},
        {{"--shares", "--save", db_, "srv"}, 64, "not to --shares"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args[0] << " " << c.args[1];
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        EXPECT_EQ(out_, "");
    }
    // A refused file is left untouched, and --history on a missing path does not create it.
    EXPECT_EQ(slurp(notes), "not a history\n");
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

TEST_F(ScanHistory, AStoreThatFailsMidwayEndsTheBuildAsNotKept) {
    // Enough folders that their pages do not fit what the file may grow by.
    for (int i = 0; i < 40; ++i) {
        const fs::path d = dir_ / "tree" / ("folder-with-a-rather-long-name-" + std::to_string(i));
        fs::create_directory(d);
        for (int j = 0; j < 50; ++j) fs::create_directory(d / ("sub-" + std::to_string(j)));
    }
    // Build 1 is saved without a limit, so it completes.
    ASSERT_EQ(run({"--depth", "0", "--save", db_, tree()}), 0) << err_;

    // A real write error: files may not grow past 48 KiB (the write fails with EFBIG instead of
    // the signal). The rows go through a pipe, which the limit does not touch.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    vellora::testing::ScanStart how;
    how.outFd = fds[1];
    how.err = dir_ / "err";
    // This runs in the child before exec; with SIGXFSZ ignored, a write past the 48 KiB limit
    // fails instead of killing the process.
    how.inChild = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{48 * 1024, 48 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const pid_t pid = vellora::testing::startScan({"--depth", "0", "--save", db_, tree()}, how);
    ::close(fds[1]);
    std::string rows;
    // The pipe is drained while the child runs; otherwise a full pipe would block the child.
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) rows.append(buf, n);
    });
    const int status = vellora::testing::waitScan(pid);
    reader.join();
    ::close(fds[0]);
    const std::string err = slurp(dir_ / "err");
    EXPECT_EQ(status, 74) << err;
    EXPECT_NE(err.find(db_ + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("сохранение прервано, сборка в истории не завершена"), std::string::npos)
        << err;
    // Three rows per folder, 3 × 2044 = 6132: the rows all reach standard output even though the
    // store failed.
    EXPECT_EQ(lines(rows).size(), 3u * (1 + 3 + 40 * 51)) << "the rows were all written";

    ASSERT_EQ(run({"--history", db_}), 0) << err_;
    const auto history = lines(out_);
    // The interrupted build is still listed, as the second entry marked not complete.
    ASSERT_EQ(history.size(), 2u) << out_;
    EXPECT_NE(history[0].find("\tзавершена\t"), std::string::npos) << out_;
    EXPECT_NE(history[1].find("\tне завершена\t"), std::string::npos) << out_;
}

}  // namespace
