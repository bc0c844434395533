// Folder walker speed and memory: a threaded walk that reports every folder of a generated tree,
// timed against `find TREE -type d` on the same tree in the same run, and the walk's peak memory
// for a tree of about 10,000 and one of about 100,000 folders (each walk in a fresh process).
//
//   bench_walker [--keep]        trees live under /var/tmp and are reused by later runs
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop_dispatcher.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "platform/utf.h"
#include "walker/case_tables.h"
#include "walker/find_file.h"

using namespace vellora;

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
    const char* name;
    std::vector<int> fanOut;  // folders per folder at each of the 5 levels
};

long long folderCount(const Shape& s) {
    long long total = 0, level = 1;
    for (int f : s.fanOut) {
        level *= f;
        total += level;
    }
    return total;
}

void makeLevel(std::string& path, const Shape& s, std::size_t depth) {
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

std::string ensureTree(const Shape& s) {
    std::string root = std::string("/var/tmp/vellora-bench-") + s.name;
    std::string marker = root + "/.complete";
    if (access(marker.c_str(), F_OK) == 0) return root;
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    mkdir(root.c_str(), 0755);
    std::printf("generating %s: %lld folders...\n", root.c_str(), folderCount(s));
    std::fflush(stdout);
    std::string path = root;
    makeLevel(path, s, 0);
    std::ofstream(marker) << "done\n";
    return root;
}

// One threaded walk reporting every folder; returns the number of reports.
long long walk(const std::string& root) {
    platform::EventLoopDispatcher loop;
    walker::TFindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.clock = &platform::systemClock();
    walker::TFindFile finder(services);
    finder.SetThreaded(true);
    finder.Criteria().Files().SetMinLevel(0);
    finder.Criteria().Attributes().SetDirectory(walker::fsAnySet);
    finder.Criteria().Files().Paths().Add(platform::fromUtf8(root + "/"));
    long long count = 0;
    bool done = false;
    finder.OnFileMatch = [&](walker::TFindFile&, const walker::TFileDetails&) { ++count; };
    finder.OnSearchFinish = [&](walker::TFindFile&) { done = true; };
    finder.Execute();
    loop.runUntil([&] { return done; }, 3'600'000);
    return count;
}

long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Peak memory of a walk in a process of its own.
void childWalk(const char* root) {
    walker::BuildCaseTables(platform::systemTextService());
    long before = peakKb();
    long long n = walk(root);
    std::printf("%lld %ld %ld\n", n, before, peakKb());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--walk-child") == 0) {
        childWalk(argv[2]);
        return 0;
    }
    walker::BuildCaseTables(platform::systemTextService());
    const Shape big{"100k", {10, 10, 10, 10, 10}};
    const Shape small{"10k", {4, 5, 5, 10, 10}};
    const std::string bigRoot = ensureTree(big);
    const std::string smallRoot = ensureTree(small);
    if (bigRoot.empty() || smallRoot.empty()) {
        std::fprintf(stderr, "could not create the trees under /var/tmp\n");
        return 1;
    }

    // Speed: warm the cache once, then the best of three runs each.
    const std::string findCmd = "find '" + bigRoot + "' -type d > /dev/null";
    if (std::system(findCmd.c_str()) != 0) return 1;
    walk(bigRoot);
    double bestFind = 1e9, bestWalk = 1e9;
    long long reported = 0;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        if (std::system(findCmd.c_str()) != 0) return 1;
        auto t1 = Clock::now();
        reported = walk(bigRoot);
        auto t2 = Clock::now();
        bestFind = std::min(bestFind, seconds(t0, t1));
        bestWalk = std::min(bestWalk, seconds(t1, t2));
    }
    const long long folders = folderCount(big);
    std::printf("tree: %s, %lld folders below the root, 5 levels\n", bigRoot.c_str(), folders);
    std::printf("find -type d : %.3f s  %.0f folders/s\n", bestFind, folders / bestFind);
    std::printf("threaded walk: %.3f s  %.0f folders/s  (%lld reported)\n", bestWalk,
                folders / bestWalk, reported);
    std::printf("walk / find  : %.2fx the time of find (aim: 1.5x or better)\n",
                bestWalk / bestFind);

    // Memory: each walk in a fresh process of this program.
    for (const auto* shape : {&small, &big}) {
        const std::string& root = shape == &small ? smallRoot : bigRoot;
        std::string cmd =
            "'/proc/" + std::to_string(getpid()) + "/exe' --walk-child '" + root + "'";
        FILE* p = popen(cmd.c_str(), "r");
        long long n = 0;
        long before = 0, peak = 0;
        if (!p || std::fscanf(p, "%lld %ld %ld", &n, &before, &peak) != 3) {
            std::fprintf(stderr, "memory run failed\n");
            if (p) pclose(p);
            return 1;
        }
        pclose(p);
        std::printf("peak memory, %7lld folders: %ld KiB (VmHWM; %ld KiB before the walk)\n", n,
                    peak, before);
    }
    return 0;
}
