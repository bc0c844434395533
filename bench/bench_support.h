// What the benchmark programs share: the generated local trees they walk and build, a steady-clock
// timer, a threaded folder walk, and running the real vellora-scan on a folder or share, timed,
// with its output discarded or counted.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "walker/find_file.h"

namespace vellora::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

inline double since(Clock::time_point t0) {
    return seconds(t0, Clock::now());
}

// The machine is shared and its figures noisy: each figure is the median of several runs.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A generated tree: folders d0, d1, ... in every folder, fanOut[i] of them at level i + 1.
struct Shape {
    const char* name;
    std::vector<int> fanOut;
};

// The two trees every benchmark uses; their names make the folders under /var/tmp, so each program
// reuses what another one generated.
inline const Shape kTree100k{"100k", {10, 10, 10, 10, 10}};
inline const Shape kTree10k{"10k", {4, 5, 5, 10, 10}};

// Folders below the root.
inline long long folderCount(const Shape& s) {
    long long total = 0, level = 1;
    for (int f : s.fanOut) total += (level *= f);
    return total;
}

inline std::string treeRoot(const Shape& s) {
    return std::string("/var/tmp/vellora-bench-") + s.name;
}

inline void makeLevel(std::string& path, const Shape& s, std::size_t depth) {
    if (depth == s.fanOut.size()) return;
    const std::size_t base = path.size();
    for (int i = 0; i < s.fanOut[depth]; ++i) {
        path.resize(base);
        path += "/d" + std::to_string(i);
        mkdir(path.c_str(), 0755);
        makeLevel(path, s, depth + 1);
    }
    path.resize(base);
}

// The tree's root, generated first unless a complete one is there already (the marker is written
// last, so an interrupted generation is redone); empty when the old one could not be removed.
inline std::string ensureTree(const Shape& s) {
    const std::string root = treeRoot(s);
    const std::string marker = root + "/.complete";
    if (access(marker.c_str(), F_OK) == 0) return root;
    if (std::system(("rm -rf '" + root + "'").c_str()) != 0) return {};
    mkdir(root.c_str(), 0755);
    std::printf("generating %s: %lld folders...\n", root.c_str(), folderCount(s));
    std::fflush(stdout);
    std::string path = root;
    makeLevel(path, s, 0);
    std::ofstream(marker) << "done\n";
    return root;
}

// A threaded walk of root's folders from minLevel down (0: the root too), served by an event loop
// on this thread. onFolder(loop) runs on the walker's thread for every folder reported, by where
// it is and its name (no times or size, as the build and find -type d). Returns the seconds from
// the walk's start to its end, the finder's set-up left out.
template <class OnFolder>
double walkFolders(const std::string& root, std::uint16_t minLevel, OnFolder&& onFolder) {
    common::EventLoopDispatcher loop;
    walker::FindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.clock = &platform::systemClock();
    walker::TFindFile finder(services);
    finder.setThreaded(true);
    finder.setEntryDetails(false);
    finder.Criteria().Files().setMinLevel(minLevel);
    finder.Criteria().Attributes().setDirectory(walker::fsAnySet);
    finder.Criteria().Files().Paths().Add(common::fromUtf8(root + "/"));
    bool done = false;
    finder.OnFileMatch = [&](walker::TFindFile&, const walker::TFileDetails&) { onFolder(loop); };
    finder.OnSearchFinish = [&](walker::TFindFile&) { done = true; };
    const auto t0 = Clock::now();
    finder.Execute();
    loop.runUntil([&] { return done; }, 3'600'000);
    return since(t0);
}

// The program these benchmarks time: the build's own vellora-scan, or the one on the PATH.
inline std::string defaultBinary() {
#ifdef VELLORA_SCAN_BINARY
    return VELLORA_SCAN_BINARY;
#else
    return "vellora-scan";
#endif
}

struct ScanRun {
    double seconds = 0;
    double cpuSeconds = 0;                // user and system time of the program
    long maxRssKb = 0;                    // the program's peak memory (ru_maxrss)
    long long outputBytes = 0, rows = 0;  // counted only when asked for
    std::uint64_t outputHash = 0;         // FNV-1a of the output, when counted
    int status = -1;                      // exit status, or 128 + the signal that ended it
};

// `binary --depth 0 [options] target`, timed from the fork until it has ended. Its stderr goes to
// /dev/null, its stdout too, or through a pipe whose bytes and lines are counted (and hashed, so
// that two runs can be told to have written the same bytes) when countOutput is set.
inline ScanRun runScan(const std::string& binary, const std::string& target,
                       bool countOutput = false, const std::vector<std::string>& options = {}) {
    int fds[2] = {-1, -1};
    if (countOutput && pipe(fds) != 0) return {};
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(countOutput ? fds[1] : null, 1);
        dup2(null, 2);
        if (countOutput) {
            close(fds[0]);
            close(fds[1]);
        }
        std::vector<const char*> argv{binary.c_str(), "--depth", "0"};
        for (const auto& o : options) argv.push_back(o.c_str());
        argv.push_back(target.c_str());
        argv.push_back(nullptr);
        execv(binary.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    ScanRun r;
    if (countOutput) {
        close(fds[1]);
        std::vector<char> buf(1 << 16);
        std::uint64_t hash = 14695981039346656037ull;
        for (ssize_t got; (got = read(fds[0], buf.data(), buf.size())) > 0;) {
            r.outputBytes += got;
            r.rows += std::count(buf.begin(), buf.begin() + got, '\n');
            for (ssize_t i = 0; i < got; ++i)
                hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        }
        r.outputHash = hash;
        close(fds[0]);
    }
    int ws = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    wait4(pid, &ws, 0, &ru);
    r.seconds = since(t0);
    r.cpuSeconds =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.maxRssKb = ru.ru_maxrss;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

}  // namespace vellora::bench
