// vellora-scan against the test domain's hostile server (scripts/testlab.d/hostile_server.py),
// which signs our client in and then answers each share with one fault no sound server shows: the
// build ends within the SMB time-out the help documents, the share's root has its error (or its
// rows and a listing that failed) with the reason on standard error, and the build is never
// reported complete. Its sound share reads whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lab_fixture.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vellora::testing::runScan;

// vellora-scan's documented time-out of one SMB answer, and room for the rest of a run.
constexpr auto kTimeOut = std::chrono::seconds(10);
constexpr auto kRoom = std::chrono::seconds(5);

std::string shareOf(const std::string& share) {
    return "\\\\" + lab::fixture().get("LAB_HOSTILE_HOST") + "\\" + share;
}

TEST(HostileSmb, EachFaultEndsTheReadWithItsReasonAndTheBuildIncomplete) {
    LAB_REQUIRED();
    struct Case {
        const char* share;
        const char* reason;  // on standard error
        bool rootRows;       // the root's own entries read (only its listing failed)
    };
    const std::vector<Case> cases = {
        {"drip", "more than one interim answer to a request", false},
        {"hold", "Connection timed out", false},
        {"endless", "the server's listing went on past 1,000,000 entries", true},
        {"empty", "the server answered a listing with success and no entry", true},
        {"emptyloop", "the server answered a listing with success and no entry", true},
        {"firsterror", "STATUS_INSUFFICIENT_RESOURCES (0xC000009A)", true},
        {"unsigned", "an answer whose signature does not match", false},
        {"unknownid", "an answer to a request never made", false},
        {"oversized", "a frame of 16777215 bytes, more than any answer to our requests", false},
    };
    std::size_t covered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        vellora::testing::TempDir io;
        const auto started = Clock::now();
        const auto r = runScan({"--depth", "0", shareOf(c.share)}, io.path());
        const auto took = Clock::now() - started;
        EXPECT_LT(took, kTimeOut + kRoom);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Статус: завершено не полностью!"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Статус: завершено!"), std::string::npos) << r.err;
        const std::string root = shareOf(c.share) + "\\\t";
        const auto rows = vellora::testing::lines(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_EQ(rows[0].rfind(root, 0), 0u) << r.out;
        EXPECT_EQ(rows[0].find("ошибка") == std::string::npos, c.rootRows) << r.out;
        ++covered;
    }
    // Every fault the lab's server shows has its case here.
    EXPECT_EQ(covered, lab::fixture().list("LAB_HOSTILE_FAULTS").size());
}

TEST(HostileSmb, TheSoundShareReadsWhole) {
    LAB_REQUIRED();
    vellora::testing::TempDir io;
    const auto r =
        runScan({"--depth", "0", shareOf(lab::fixture().get("LAB_HOSTILE_GOOD"))}, io.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = vellora::testing::lines(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_NE(rows[1].find("\\Sub\\\t"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Статус: завершено!"), std::string::npos) << r.err;
}

// A read the server holds open (one interim answer, then nothing) ends at the first SIGTERM, not
// at its time-out: the build is cancelled (status 2) with nothing reported complete.
TEST(HostileSmb, TheFirstSigtermEndsAWaitOnAServerAtOnce) {
    LAB_REQUIRED();
    vellora::testing::TempDir io;
    vellora::testing::ScanStart how;
    how.out = io.path() / "out";
    how.err = io.path() / "err";
    const pid_t pid = vellora::testing::startScan({"--depth", "0", shareOf("hold")}, how);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    const int status = vellora::testing::waitScan(pid);
    const auto took = Clock::now() - signalled;
    const std::string err = vellora::testing::slurp(how.err);
    EXPECT_EQ(status, 2) << err;
    EXPECT_LT(took, std::chrono::seconds(3)) << err;
    EXPECT_EQ(err.find("Статус: завершено!"), std::string::npos) << err;
}

}  // namespace
