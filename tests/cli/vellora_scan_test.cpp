// vellora-scan, run as a program on folders made by the test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

using Outcome = vellora::testing::ScanOutcome;
using vellora::testing::slurp;

class VelloraScan : public ::testing::Test {
  protected:
    // Runs the program with `args`, stdout and stderr into files; waits for it.
    Outcome run(const std::vector<std::string>& args) {
        return vellora::testing::runScan(args, dir_);
    }
    pid_t start(const std::vector<std::string>& args) {
        return vellora::testing::startScan(args, dir_ / "out", dir_ / "err");
    }

    fs::path folder(const std::string& name, const std::string& setfacl = "") {
        fs::path p = dir_ / name;
        fs::create_directory(p);
        chmod(p.c_str(), 0750);
        if (!setfacl.empty()) {
            std::string cmd = "setfacl " + setfacl + " '" + p.string() + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        }
        return p;
    }
    static std::string owner() { return getpwuid(geteuid())->pw_name; }
    static std::string ownerGroup() { return getgrgid(getegid())->gr_name; }

    vellora::testing::TempDir temp_{"vellora-cli"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(VelloraScan, PrintsTheRowsOfAFolderWithAnAcl) {
    fs::path f = folder("acl", "-m u:daemon:r-x,g:adm:rwx,m::r-x -d -m u:daemon:rwx");
    Outcome r = run({f.string()});
    EXPECT_EQ(r.status, 0);
    const std::string p = f.string() + "/\t";
    EXPECT_EQ(r.out,
              p + "Unix User\\" + owner() + "\tРазрешено\tполный\tНет\r\n" + p +
                  "Unix User\\daemon\tРазрешено\tчтение и выполнение\tНет\r\n" + p +
                  "Unix Group\\" + ownerGroup() + "\tРазрешено\tчтение и выполнение\tНет\r\n" + p +
                  "Unix Group\\adm\tРазрешено\tчтение и выполнение\tНет\r\n" +
                  // The default ACL: the owner becomes CREATOR OWNER; repeated pairs are left out.
                  p + "\\CREATOR OWNER\tРазрешено\tполный\tНет\r\n" + p +
                  "Unix User\\daemon\tРазрешено\tполный\tНет\r\n" + p +
                  "\\CREATOR GROUP\tРазрешено\tчтение и выполнение\tНет\r\n");
    // Standard error is no terminal here: the start and the end, no line per folder unless
    // asked for.
    EXPECT_EQ(r.err, "Статус: работаем...\nПапок обработано: 1\nСтатус: завершено!\n");
    r = run({"--verbose", f.string()});
    EXPECT_EQ(r.err, "Статус: работаем...\nТекущая папка: " + f.string() +
                         "/\nПапок обработано: 1\nСтатус: завершено!\n");
}

TEST_F(VelloraScan, UnreadablePathsGiveTheErrorRowAndTheBuildGoesOn) {
    fs::path f = folder("plain");
    const std::string missing = (dir_ / "missing").string();
    Outcome r = run({missing, "//no-such-host.invalid/share/dir/", f.string()});
    EXPECT_EQ(r.status, 1);  // finished, with error rows
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], missing + "/\tошибка\tошибка\tошибка\tошибка\r");
    // An SMB path is written in its \\server form with one separator at the end.
    EXPECT_EQ(rows[1], "\\\\no-such-host.invalid\\share\\dir\\\tошибка\tошибка\tошибка\tошибка\r");
    EXPECT_EQ(rows[2].substr(0, f.string().size() + 2), f.string() + "/\t");
    EXPECT_NE(r.err.find("Папок обработано: 3\n"), std::string::npos);
    // Standard error says why each failed folder failed.
    EXPECT_NE(r.err.find("vellora-scan: " + missing + "/: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vellora-scan: \\\\no-such-host.invalid\\share\\dir\\: "),
              std::string::npos)
        << r.err;
    // A clean build exits 0.
    EXPECT_EQ(run({f.string()}).status, 0);
}

TEST_F(VelloraScan, SkipSystemAndUserFilter) {
    // uids 12345 and 70000 have no account. 12345 lies in the range of people's ids (an ordinary
    // account); 70000 does not, nor do daemon, adm, the owner (root) and the others (system
    // accounts). An unnamed system account keeps only two texts.
    fs::path f = folder("modes", "-m u:12345:rwx,u:70000:r-x,u:daemon:r-x,g:adm:r-x,o::r-x");
    const std::string p = f.string() + "/\t";

    Outcome skip = run({"--skip-system", f.string()});
    EXPECT_EQ(skip.status, 0);
    // Named users come in the ACL's order, by id.
    EXPECT_EQ(skip.out,
              p + "SID не определен\tРазрешено\tполный\tНет\r\n" + p + "SID не определен\r\n");

    Outcome user = run({"--user", "DAEMON", f.string()});
    EXPECT_EQ(user.status, 0);
    EXPECT_EQ(user.out, p + "daemon\tРазрешено\tчтение и выполнение\tНет\r\n" + p +
                            "SID не определен\tРазрешено\tполный\tНет\r\n" + p +
                            "SID не определен\tРазрешено\tчтение и выполнение\tНет\r\n");

    // Without a user list display names fall back to the account names.
    Outcome names = run({"--display-names", "--user=", f.string()});
    EXPECT_NE(names.out.find(p + "Unix User\\daemon\t"), std::string::npos);
}

TEST_F(VelloraScan, BadUsageExits64WithOneLine) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--depth", "10", "/tmp"},
        {"--depth", "-1", "/tmp"},
        {"--depth=x", "/tmp"},
        {"--depth"},
        {"--user"},
        {"--frobnicate", "/tmp"},
        {"--depth", "2", ""},  // an unset variable in a script must not read "/"
    };
    for (const auto& args : bad) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 64) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    fs::path f = folder("d");
    for (const char* depth : {"0", "9"}) EXPECT_EQ(run({"--depth", depth, f.string()}).status, 0);
    // After "--" a leading dash is part of a path.
    Outcome dash = run({"--", "-not-an-option"});
    EXPECT_EQ(dash.status, 1);
    EXPECT_EQ(dash.out, "-not-an-option/\tошибка\tошибка\tошибка\tошибка\r\n");
}

TEST_F(VelloraScan, InterruptCancelsBetweenRoots) {
    fs::path f = folder("many");  // two rows: owner and owning group (others have no rights)
    std::vector<std::string> args(20000, f.string());
    pid_t pid = start(args);
    // Wait for the first rows, then press Ctrl+C.
    std::error_code ec;
    for (int i = 0; i < 5000 && (fs::file_size(dir_ / "out", ec) == 0 || ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    const int status = vellora::testing::waitScan(pid);
    ASSERT_LT(status, 128);
    std::string out = slurp(dir_ / "out");
    const auto rows = std::count(out.begin(), out.end(), '\n');
    if (rows == 2 * 20000) GTEST_SKIP() << "the build ended before the interrupt arrived";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(rows % 2, 0);  // the root being read when the cancel was seen is read in full
    std::string err = slurp(dir_ / "err");
    EXPECT_EQ(err.substr(err.size() - std::string("Статус: отменено!\n").size()),
              "Статус: отменено!\n");
}

}  // namespace
