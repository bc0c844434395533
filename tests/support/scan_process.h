#pragma once
// Runs vellora-scan from a test (Linux): the real program, started directly (no shell), its
// standard output and error in files or on descriptors the test holds, its exit status read as a
// shell reports it (128 + the signal for a program that was killed).
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellora::testing {

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the program's output, without their CR LF or LF.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The program under test: VELLORA_SCAN_BINARY where the build names it; otherwise VELLORA_SCAN
// from the environment, or vellora-scan in the build tree beside the test programs' folder.
inline std::string scanBinary() {
#ifdef VELLORA_SCAN_BINARY
    return VELLORA_SCAN_BINARY;
#else
    if (const char* p = std::getenv("VELLORA_SCAN"); p && *p) return p;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "vellora-scan";
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / ".." / ".." / "src" / "cli" /
            "vellora-scan")
        .string();
#endif
}

// Where the started program's output goes, and what the child does before it runs the program.
struct ScanStart {
    std::filesystem::path out, err;  // files, made or emptied; empty: the descriptor below
    int outFd = -1, errFd = -1;      // used when no file is named (-1 and no file: inherited)
    std::function<void()> inChild;   // limits, signals, environment, working folder
};

inline pid_t startScan(const std::vector<std::string>& args, const ScanStart& how) {
    std::vector<std::string> words{scanBinary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        auto redirect = [](const std::filesystem::path& file, int fd, int target) {
            if (!file.empty()) fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0 && dup2(fd, target) < 0) _exit(125);
        };
        redirect(how.out, how.outFd, 1);
        redirect(how.err, how.errFd, 2);
        if (how.inChild) how.inChild();
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Standard output and error into the files named.
inline pid_t startScan(const std::vector<std::string>& args, const std::filesystem::path& out,
                       const std::filesystem::path& err) {
    ScanStart how;
    how.out = out;
    how.err = err;
    return startScan(args, how);
}

// A program that runs longer than this has hung (VELLORA_SCAN_HANG_SECONDS, default 240 s: well
// within the test's own time-out, far beyond any run's time under the sanitizers).
inline int scanHangSeconds() {
    const char* s = std::getenv("VELLORA_SCAN_HANG_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 240;
}

// A hung program's threads, as gdb shows them, on standard error (when gdb is there): a hang
// seen once in a while is worth nothing without them.
inline void dumpThreads(pid_t pid) {
    const std::string command = "gdb -p " + std::to_string(pid) +
                                " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    std::fprintf(stderr, "vellora-scan (pid %d) hung; its threads:\n", static_cast<int>(pid));
    std::fflush(stderr);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb could not show them)\n");
}

// Waits for the program; its exit status, or 128 + the signal that ended it. One that hangs has
// its threads shown and is killed (status 137), so the test fails with the reason instead of
// running into its time-out.
inline int waitScan(pid_t pid) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(scanHangSeconds());
    auto pause = std::chrono::microseconds(200);
    int ws = 0;
    while (true) {
        const pid_t got = waitpid(pid, &ws, WNOHANG);
        if (got == pid) break;
        if (got < 0) return -1;
        if (Clock::now() > deadline) {
            dumpThreads(pid);
            kill(pid, SIGKILL);
            if (waitpid(pid, &ws, 0) != pid) return -1;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

struct ScanOutcome {
    int status = -1;
    std::string out, err;
};

// Runs the program to its end with standard output and error in io/out and io/err, and reads
// them back.
inline ScanOutcome runScan(const std::vector<std::string>& args, const std::filesystem::path& io,
                           std::function<void()> inChild = {}) {
    ScanStart how;
    how.out = io / "out";
    how.err = io / "err";
    how.inChild = std::move(inChild);
    ScanOutcome r;
    r.status = waitScan(startScan(args, how));
    r.out = slurp(how.out);
    r.err = slurp(how.err);
    return r;
}

}  // namespace vellora::testing
