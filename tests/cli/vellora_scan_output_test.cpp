// vellora-scan's output channel: write errors, awkward names, signals. Run as a program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using vellora::testing::slurp;

std::vector<std::string> lines(const std::string& text, char end = '\n') {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, end);) out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = row.find('\t', start);
        out.push_back(row.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

class VelloraScanOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "io");
        fs::create_directory(dir_ / "t");
        chmod((dir_ / "t").c_str(), 0750);  // like every folder below: two rows each
    }

    // Starts the program; `stdoutFd` (if not -1) becomes its standard output, else a file.
    // `inChild` runs in the child before exec.
    pid_t start(const std::vector<std::string>& args, int stdoutFd = -1,
                const std::function<void()>& inChild = {}) {
        vellora::testing::ScanStart how;
        if (stdoutFd >= 0)
            how.outFd = stdoutFd;
        else
            how.out = dir_ / "io" / "out";
        how.err = dir_ / "io" / "err";
        how.inChild = inChild;
        return vellora::testing::startScan(args, how);
    }
    static int finish(pid_t pid) { return vellora::testing::waitScan(pid); }
    std::string out() const { return slurp(dir_ / "io" / "out"); }
    std::string err() const { return slurp(dir_ / "io" / "err"); }
    // A folder below t/ (the name is bytes, any bytes but "/").
    std::string mk(const std::string& relative) const {
        const std::string p = (dir_ / "t").string() + "/" + relative;
        EXPECT_EQ(mkdir(p.c_str(), 0750), 0) << p;
        return p;
    }
    std::string tree() const { return (dir_ / "t").string(); }

    vellora::testing::TempDir temp_{"vellora-cli-out"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(VelloraScanOutput, AWriteErrorEndsTheProgramWith74AndAMessage) {
    for (int i = 0; i < 50; ++i) mk("f" + std::to_string(i));
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int status = finish(start({"--depth", "0", tree()}, full));
    close(full);
    EXPECT_EQ(status, 74);
    const auto e = lines(err());
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "vellora-scan: cannot write to standard output: No space left on device");
    // The outcome is not reported as a success.
    EXPECT_EQ(err().find("Статус: завершено!"), std::string::npos);
}

TEST_F(VelloraScanOutput, AReaderThatGoesAwayEndsTheProgramQuietlyWith141) {
    for (int i = 0; i < 20; ++i) mk("f" + std::to_string(i));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // `| head -0`: nobody reads
    // Whatever the signal mask says: the SMB library blocks SIGPIPE in the process.
    const pid_t pid = start({"--depth", "0", tree()}, fds[1], [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigprocmask(SIG_BLOCK, &set, nullptr);
    });
    close(fds[1]);
    EXPECT_EQ(finish(pid), 141);
    EXPECT_EQ(err().find("cannot write"), std::string::npos) << err();
}

TEST_F(VelloraScanOutput, NamesWithControlCharactersAndStrayBytesKeepTheRowFormat) {
    const std::string tab = mk("t\tx"), crlf = mk("c\r\nx"), del = mk("d\x7fx");
    const std::string stray = mk("bad\xff\xfe");
    mk("bad\xff\xfe/inner");
    const std::string plainTree = tree();
    // A link to the root is neither read nor followed (it would walk the whole system).
    ASSERT_EQ(symlink("/", (plainTree + "/root").c_str()), 0);

    ASSERT_EQ(finish(start({"--depth", "0", plainTree})), 0) << err();
    std::set<std::string> folders;
    for (const std::string& row : lines(out())) {
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.back(), '\r');  // CR LF, and no other line break inside the row
        const auto f = fields(row.substr(0, row.size() - 1));
        EXPECT_EQ(f.size(), 5u) << row;
        folders.insert(f[0]);
    }
    EXPECT_EQ(folders,
              (std::set<std::string>{plainTree + "/", plainTree + "/t\u2409x/",
                                     plainTree + "/c\u240d\u240ax/", plainTree + "/d\u2421x/",
                                     stray + "/", stray + "/inner/"}));
    // A printed local path opens the folder it names.
    struct stat st;
    EXPECT_EQ(stat((stray + "/inner/").c_str(), &st), 0);

    // JSON keeps every text exact; the stray bytes as \udcXX.
    ASSERT_EQ(finish(start({"--json", "--depth", "1", plainTree})), 0) << err();
    const std::string j = out();
    EXPECT_NE(j.find("{\"folder\":\"" + plainTree + "/t\\tx/\",\"account\":"), std::string::npos);
    EXPECT_NE(j.find("\"folder\":\"" + plainTree + "/c\\r\\nx/\""), std::string::npos);
    EXPECT_NE(j.find("\"folder\":\"" + plainTree + "/bad\\udcff\\udcfe/\""), std::string::npos);
    EXPECT_NE(j.find(",\"type\":\"Разрешено\",\"level\":"), std::string::npos);
    for (const auto& line : lines(j)) EXPECT_EQ(line.front(), '{') << line;

    // A root typed with stray bytes is that folder, and its subfolders are walked.
    ASSERT_EQ(finish(start({"--depth", "1", stray})), 0) << err();
    const auto rows = lines(out());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(fields(rows.front())[0], stray + "/");
    EXPECT_NE(fields(rows.front())[1], "ошибка");
    EXPECT_EQ(fields(rows.back())[0], stray + "/inner/");
}

TEST_F(VelloraScanOutput, TerminationSignalsCancelLikeControlC) {
    for (int a = 0; a < 30; ++a) {
        mk("a" + std::to_string(a));
        for (int b = 0; b < 30; ++b) mk("a" + std::to_string(a) + "/b" + std::to_string(b));
    }
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::vector<std::string> args{"--depth", "0"};
        for (int i = 0; i < 40; ++i) args.push_back(tree());
        fs::remove(dir_ / "io" / "out");
        const pid_t pid = start(args);
        for (int i = 0; i < 5000 && out().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, signal);
        const int status = finish(pid);
        const auto rows = lines(out());
        if (rows.size() == 40u * (1 + 30 + 900) * 2) GTEST_SKIP() << "the build ended first";
        EXPECT_EQ(status, 2);
        const auto e = lines(err());
        EXPECT_EQ(e.back(), "Статус: отменено!");
        // Complete rows only: each folder's rows whole (every folder here has the same two).
        for (const auto& row : rows) EXPECT_EQ(fields(row).size(), 5u) << row;
        EXPECT_EQ(rows.size() % 2, 0u);
    }
}

TEST_F(VelloraScanOutput, ASecondInterruptEndsAtOnceWithTheWholeRowsBuffered) {
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 30; ++b) {
            if (b == 0) mk("a" + std::to_string(a));
            mk("a" + std::to_string(a) + "/b" + std::to_string(b));
        }
    std::vector<std::string> args{"--depth", "0"};
    for (int i = 0; i < 40; ++i) args.push_back(tree());
    const pid_t pid = start(args);
    for (int i = 0; i < 5000 && out().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    kill(pid, SIGINT);
    const int status = finish(pid);
    const auto rows = lines(out());
    if (status == 0) GTEST_SKIP() << "the build ended first";
    EXPECT_TRUE(status == 130 || status == 2) << status;
    for (const auto& row : rows) {
        EXPECT_EQ(row.back(), '\r') << row;
        EXPECT_EQ(fields(row).size(), 5u) << row;
    }
}

// Removes a tree of any depth: each level is opened relative to its parent.
void removeDeep(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        if (DIR* d = fdopendir(fd)) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            for (const auto& n : names) removeDeep(dirfd(d), n.c_str());
            closedir(d);
        } else {
            close(fd);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

TEST_F(VelloraScanOutput, AChainOf5000FoldersIsReadWholeWithFewDescriptors) {
    // 5,000 levels of "abc": the deepest path is over 20,000 bytes, five times what one system
    // call takes.
    constexpr int kDepth = 5000;
    int fd = open(tree().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const int top = dup(fd);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fd, "abc", 0750), 0);
        const int next = openat(fd, "abc", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    close(fd);

    const pid_t pid = start({"--depth", "0", tree()}, -1, [] {
        rlimit few{256, 256};
        setrlimit(RLIMIT_NOFILE, &few);
    });
    const int status = finish(pid);
    removeDeep(top, "abc");
    close(top);
    EXPECT_EQ(status, 0) << err().substr(0, 2000);
    std::size_t rows = 0, deepest = 0;
    std::istringstream in(out());
    for (std::string row; std::getline(in, row); ++rows) {
        const auto f = fields(row);
        ASSERT_EQ(f.size(), 5u) << row.substr(0, 200);
        EXPECT_NE(f[1], "ошибка");
        deepest = std::max(deepest, f[0].size());
    }
    EXPECT_EQ(rows, 2u * (kDepth + 1));  // two rows per folder: owner and group
    EXPECT_EQ(deepest, tree().size() + 1 + 4 * kDepth);
}

}  // namespace
