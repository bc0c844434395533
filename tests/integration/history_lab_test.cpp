// vellora-scan --save, --diff and --findings against the audit share of the test domain.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lab_fixture.h"
#include "support/scan_process.h"

namespace {

namespace fs = std::filesystem;

// Finds the scanner to run: VELLORA_SCAN when it is set and non-empty, otherwise a path worked out
// from this test binary's own location, and the bare name (which the shell looks up on PATH) when
// /proc/self/exe cannot be read.
std::string scanBinary() {
    if (const char* p = std::getenv("VELLORA_SCAN"); p && *p) return p;
    char self[PATH_MAX];
    // readlink does not terminate what it writes, so one byte of the buffer is held back for the
    // '\0' set just below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "vellora-scan";
    self[n] = '\0';
    // For a test binary at build/tests/integration/t this gives
    // build/tests/integration/../../src/cli/vellora-scan, which is build/src/cli/vellora-scan.
    return (fs::path(self).parent_path() / ".." / ".." / "src" / "cli" / "vellora-scan").string();
}

// Runs a command line (arguments single-quoted; the lab's values hold no quotes), returning its
// standard output and exit status.
std::string run(const std::string& program, const std::vector<std::string>& args, int& status) {
    std::string cmd = "'" + program + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // Standard error is thrown away, so callers see only standard output and must judge failure by
    // the returned status.
    cmd += " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads until fread returns 0. A popen that failed leaves the output empty.
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = p ? pclose(p) : -1;
    // pclose gives a wait status, which is reduced to the exit code. Anything but a normal exit
    // becomes -1, so a status of 0 means the program ran and exited with 0.
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

using vellora::testing::lines;

struct HistoryLab : ::testing::Test {
    void SetUp() override {
        LAB_REQUIRED();
        const lab::Fixture& f = lab::fixture();
        share = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_AUDIT_SHARE"));
        // The process id in the name keeps two runs of this test at the same time from sharing one
        // database.
        db = (fs::temp_directory_path() /
              ("vellora-history-lab-" + std::to_string(getpid()) + ".db"))
                 .string();
    }
    void TearDown() override {
        // Removes the database and the -wal and -shm files that may sit beside it. The empty
        // suffix is the database itself, and a file that is absent is simply not removed.
        for (const char* s : {"", "-wal", "-shm"}) fs::remove(db + s);
    }

    // smbcacls on a folder of the audit share as the domain administrator.
    int cacls(const std::string& folder, const std::string& what, const std::string& acl) {
        const lab::Fixture& f = lab::fixture();
        const char* dir = std::getenv("VELLORA_LAB_DIR");
        // The client smb.conf comes from VELLORA_LAB_DIR, or from /var/tmp/vellora-lab when that
        // variable is unset or empty.
        const std::string conf =
            std::string(dir && *dir ? dir : "/var/tmp/vellora-lab") + "/client/smb.conf";
        int status = -1;
        run("smbcacls",
            {"--use-kerberos=off", "-s", conf, "-U",
             f.get("LAB_DOMAIN") + "\\" + f.get("LAB_ADMIN_USER") + "%" +
                 f.get("LAB_ADMIN_PASSWORD"),
             "//" + f.get("LAB_DC_ADDR") + "/" + f.get("LAB_AUDIT_SHARE"), folder, what, acl},
            status);
        // smbcacls's exit code. Calls that only clean up ignore it, and calls that must change the
        // folder assert it is 0.
        return status;
    }

    std::string share;
    std::string db;
};

TEST_F(HistoryLab, TwoBuildsDifferByExactlyTheChangedEntry) {
    const lab::Fixture& f = lab::fixture();
    const std::string changing = f.get("LAB_AUDIT_CHANGING");
    const std::string entry = f.get("LAB_AUDIT_CHANGE_SET");
    cacls(changing, "--delete", entry);  // a run that stopped halfway left it there
    int status = -1;
    // First build, saved into db before the entry exists.
    run(scanBinary(), {"--depth", "0", "--save", db, share}, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(cacls(changing, "--add", entry), 0);
    run(scanBinary(), {"--depth", "0", "--save", db, share}, status);
    // The entry is removed right after the second build and before any assertion, so a failed
    // status cannot leave it on the folder for the next run.
    cacls(changing, "--delete", entry);
    ASSERT_EQ(status, 0);

    // --diff must give exactly one tab-separated line: the entry added to the changing folder,
    // whose path ends in a backslash.
    const std::string diff = run(scanBinary(), {"--diff", db}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines(diff),
              std::vector<std::string>{"добавлено\t" + share + "\\" + changing +
                                       "\\\tBUILTIN\\Users\tРазрешено\tизменение\tНет"})
        << diff;

    const std::string history = run(scanBinary(), {"--history", db}, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines(history).size(), 2u) << history;
    // The second of the two history lines must carry the completion word as a whole tab-delimited
    // field.
    EXPECT_NE(lines(history)[1].find("\tзавершена\t"), std::string::npos) << history;
}

TEST_F(HistoryLab, FindingsNameThePlantedRisksAndNothingElse) {
    const lab::Fixture& f = lab::fixture();
    int status = -1;
    const std::string out = run(scanBinary(), {"--findings", "--depth", "0", share}, status);
    EXPECT_EQ(status, 0);
    auto folder = [&](const std::string& key) {
        // A finding names a folder by its UNC path with a trailing backslash, so the expected
        // paths are built the same way.
        return lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_AUDIT_SHARE"), f.get(key)) + "\\";
    };
    std::vector<std::string> codes;
    for (const std::string& line : lines(out)) {
        const std::string path = line.substr(line.find('\t') + 1);
        // Each line is reduced to CODE@path from its first two tab-separated fields:
        // "OPEN_WRITE<tab>P<tab>rest" becomes "OPEN_WRITE@P". A line with no tab turns into the
        // whole line twice, because npos + 1 wraps to 0.
        codes.push_back(line.substr(0, line.find('\t')) + "@" + path.substr(0, path.find('\t')));
    }
    auto has = [&](const std::string& code, const std::string& key) {
        return std::find(codes.begin(), codes.end(), code + "@" + folder(key)) != codes.end();
    };
    EXPECT_TRUE(has("OPEN_WRITE", "LAB_AUDIT_OPEN")) << out;
    EXPECT_TRUE(has("INHERITANCE_CUT", "LAB_AUDIT_CUT")) << out;
    EXPECT_TRUE(has("UNKNOWN_SID", "LAB_AUDIT_ORPHAN")) << out;
    // The clean folder must not appear anywhere in the output, under any code.
    EXPECT_EQ(out.find(folder("LAB_AUDIT_CLEAN")), std::string::npos) << out;

    // The same findings from the stored build.
    run(scanBinary(), {"--depth", "0", "--save", db, share}, status);
    ASSERT_EQ(status, 0);
    const std::string stored = run(scanBinary(), {"--findings", db}, status);
    EXPECT_EQ(status, 0);
    // Only the number of lines is compared, so the stored findings may differ in order from the
    // live ones.
    EXPECT_EQ(lines(stored).size(), lines(out).size()) << stored;
}

TEST_F(HistoryLab, APersonIsToldFromAGroupByTheDirectory) {
    const lab::Fixture& f = lab::fixture();
    const std::string changing = f.get("LAB_AUDIT_CHANGING");
    // Two allow entries with the same mask, one for the test user's SID and one for the group's
    // SID, written in smbcacls's ACL:SID:type/flags/mask form and joined by a comma.
    const std::string entries = "ACL:" + f.get("LAB_USER_SID") +
                                ":ALLOWED/0x0/0x001200a9,ACL:" + f.get("LAB_GROUP_FINANCE_SID") +
                                ":ALLOWED/0x0/0x001200a9";
    cacls(changing, "--delete", entries);  // a run that stopped halfway left them there
    ASSERT_EQ(cacls(changing, "--add", entries), 0);
    int status = -1;
    const std::string out =
        run(scanBinary(), {"--findings", "--rules", "PERSON", "--depth", "0", share}, status);
    // Removed before any check, so a failing assertion still leaves the folder as it was found.
    cacls(changing, "--delete", entries);
    EXPECT_EQ(status, 0);
    const std::string folder =
        lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_AUDIT_SHARE"), changing) + "\\";
    std::vector<std::string> found;
    for (const std::string& line : lines(out))
        if (line.rfind("PERSON\t" + folder + "\t", 0) == 0) found.push_back(line);
    // The user, not the group; the orphaned SID of another folder is listed as not told.
    ASSERT_EQ(found.size(), 1u) << out;
    EXPECT_NE(found[0].find(f.get("LAB_USER")), std::string::npos) << out;
    EXPECT_NE(found[0].find("доступ выдан человеку, а не группе"), std::string::npos) << out;
    // This one is searched in the whole output, because that message belongs to a folder other
    // than the changing one.
    EXPECT_NE(out.find("не удалось определить, человек ли это"), std::string::npos) << out;
}

}  // namespace
