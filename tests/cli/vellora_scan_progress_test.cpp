// What vellora-scan writes on standard error while it builds: one progress line that rewrites
// itself on a terminal, no line per folder into a file unless --verbose asks for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::size_t codePoints(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class VelloraScanProgress : public ::testing::Test {
  protected:
    void SetUp() override {
        // 1 + 40 + 40 folders below a root whose path is longer than any terminal line.
        for (int i = 0; i < 40; ++i)
            fs::create_directories(dir_ / std::string(150, 'n') / "tree" /
                                   ("d" + std::to_string(i)) / "e");
    }

    // Runs the program with stdout to a file and stderr to `errFd`; returns its exit status.
    int run(const std::vector<std::string>& args, int errFd) {
        vellora::testing::ScanStart how;
        how.out = dir_ / "out";
        how.errFd = errFd;
        return vellora::testing::waitScan(vellora::testing::startScan(args, how));
    }
    std::string runToFile(const std::vector<std::string>& args, int& status) {
        const auto r = vellora::testing::runScan(args, dir_);
        status = r.status;
        return r.err;
    }
    std::string tree() const { return (dir_ / std::string(150, 'n') / "tree").string(); }

    vellora::testing::TempDir temp_{"vellora-cli-progress"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(VelloraScanProgress, IntoAFileOnlyTheStartTheEndAndProblemsUnlessVerbose) {
    int status = -1;
    const std::string quiet = runToFile({"--depth", "0", tree()}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "Статус: работаем...\nПапок обработано: 81\nСтатус: завершено!\n");

    const std::string verbose = runToFile({"--verbose", "--depth", "0", tree()}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(verbose, "Текущая папка: "), 81u) << verbose;
    const std::string end = "Папок обработано: 81\nСтатус: завершено!\n";
    ASSERT_GE(verbose.size(), end.size());
    EXPECT_EQ(verbose.substr(verbose.size() - end.size()), end);

    // A folder that fails is reported whatever the mode.
    const std::string missing = (dir_ / "missing").string();
    const std::string failed = runToFile({missing}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(failed.find("vellora-scan: " + missing + "/: No such file or directory\n"),
              std::string::npos)
        << failed;
    EXPECT_EQ(count(failed, "Текущая папка: "), 0u);
}

TEST_F(VelloraScanProgress, OnATerminalOneLineRewritesItselfWithinTheWidth) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // The terminal's output is read while the program runs: a full terminal would hold it.
    std::string screen;
    pid_t reader = -1;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    reader = fork();
    if (reader == 0) {
        close(slave);
        close(pipeFds[0]);
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            if (write(pipeFds[1], buffer, static_cast<std::size_t>(n)) != n) break;
        _exit(0);
    }
    close(pipeFds[1]);
    const int status = run({"--depth", "0", tree()}, slave);
    close(slave);  // the reader sees the end once the program's copy is gone too
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    close(master);
    waitpid(reader, nullptr, 0);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(screen, "Текущая папка: "), 0u);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(screen.rfind("Статус: работаем...\r\n", 0), 0u) << screen;
    const std::string end = "Папок обработано: 81\r\nСтатус: завершено!\r\n";
    ASSERT_GE(screen.size(), end.size());
    EXPECT_EQ(screen.substr(screen.size() - end.size()), end);
    // Between them: the progress line, drawn over itself with "\r" and blanked at the end; no
    // piece is as wide as the terminal (a long folder is shortened in its middle).
    EXPECT_GE(count(screen, "\rПапок обработано: "), 1u) << screen;
    EXPECT_NE(screen.find(", строк: "), std::string::npos);
    std::size_t start = 0;
    for (std::size_t at; (at = screen.find_first_of("\r\n", start)) != std::string::npos;
         start = at + 1) {
        const std::string piece = screen.substr(start, at - start);
        EXPECT_LT(codePoints(piece), 60u) << piece;
    }
    const std::size_t cut = screen.find("…");
    ASSERT_NE(cut, std::string::npos) << screen;
    // The start of the path and its end stay.
    const std::string shortened = screen.substr(cut, screen.find('\r', cut) - cut);
    EXPECT_EQ(screen.substr(cut - 5, 5), "/tmp/");
    EXPECT_EQ(shortened.substr(shortened.size() - 7), "n/tree/") << shortened;
}

}  // namespace
