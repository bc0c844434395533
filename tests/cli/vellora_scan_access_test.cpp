// vellora-scan's effective-access modes without a network: the options they accept. (The
// directory and the servers are asked in the integration tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

using Outcome = vellora::testing::ScanOutcome;

// Each case runs the program with no network and expects status 64, a message on standard error
// that starts with "vellora-scan: ", and nothing on standard output.
TEST(VelloraScanAccess, OptionsThatDoNotFitAreUsageErrors) {
    vellora::testing::TempDir temp{"vellora-cli-access"};
    // One shared message for the last three cases, where an option outside the allowed set
    // (--user, --shares, --save) is combined with --effective or --who.
    const std::string kOnly =
        "--effective and --who take folders and --depth, --json, --csv, --xlsx, --no-rows only";
    // An empty account after --effective is reported like a missing one, while an empty folder
    // after --who has its own message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--share-permissions", "srv"}, "--share-permissions needs --shares"},
        {{"--effective"}, "--effective needs an account"},
        {{"--effective", "", "/tmp"}, "--effective needs an account"},
        {{"--effective", "bob"}, "no folder given"},
        {{"--effective", "bob", "--who", "/tmp"}, "--effective and --who exclude each other"},
        {{"--who", "/tmp", "/var"}, "--who takes one folder"},
        {{"--who", ""}, "an empty folder was given"},
        {{"--effective", "bob", "--no-rows", "/tmp"}, "--no-rows needs --csv or --xlsx"},
        {{"--who", "--user", "bob", "/tmp"}, kOnly},
        {{"--effective", "bob", "--shares", "srv"}, kOnly},
        {{"--effective", "bob", "--save", "h.db", "/tmp"}, kOnly},
    };
    // The problem text is both the expected message after the program's prefix and the label
    // printed when the status check fails.
    for (const auto& [args, problem] : cases) {
        const Outcome r = vellora::testing::runScan(args, temp.path());
        EXPECT_EQ(r.status, 64) << problem;
        EXPECT_NE(r.err.find("vellora-scan: " + problem), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
