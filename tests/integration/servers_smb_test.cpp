// vellora-scan --servers over two servers of the test domain, the second server's shares read
// while the first one's rows are made: the very rows, status and standard error lines that
// reading one server after another gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lab_fixture.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

TEST(ServersSmb, ReadingServersAtOnceGivesTheRowsOfOneAfterAnother) {
    LAB_REQUIRED();
    const std::string dc = lab::fixture().get("LAB_DC_HOST");
    const std::string fs = lab::fixture().get("LAB_FS_HOST");
    vellora::testing::TempDir dir("vellora-servers");
    const auto list = dir.path() / "servers.txt";
    std::ofstream(list) << dc << "\n" << fs << "\n";
    auto run = [&](const char* readers) {
        const auto io = dir.path() / readers;
        std::filesystem::create_directories(io);
        return vellora::testing::runScan(
            {"--depth", "2", "--server-readers", readers, "--servers", list.string()}, io);
    };
    const auto serial = run("0");
    const auto together = run("16");
    EXPECT_EQ(together.status, serial.status);
    EXPECT_EQ(together.out, serial.out);
    EXPECT_EQ(together.err, serial.err);
    // Rows of both servers' shares: the DC's tree and the file server's data share.
    for (const std::string& share : {lab::uncPath(dc, lab::fixture().get("LAB_TREE_SHARE"), ""),
                                     lab::uncPath(fs, lab::fixture().get("LAB_FS_SHARE"), "")})
        EXPECT_NE(together.out.find(share), std::string::npos) << share;
}

}  // namespace
}  // namespace vellora
