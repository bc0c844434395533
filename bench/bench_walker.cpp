// Folder walker speed and memory: a threaded walk that reports every folder of a generated tree,
// timed against `find TREE -type d` on the same tree in the same run, and the walk's peak memory
// for a tree of about 10,000 and one of about 100,000 folders (each walk in a fresh process).
//
//   bench_walker [--keep]        trees live under /var/tmp and are reused by later runs
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "common/event_loop_dispatcher.h"
#include "platform/text_service.h"
#include "walker/case_tables.h"

using namespace vellora;

namespace {

using bench::Clock;

// One threaded walk reporting every folder; returns the number of reports.
long long walk(const std::string& root) {
    long long count = 0;
    bench::walkFolders(root, 0, [&](common::EventLoopDispatcher&) { ++count; });
    return count;
}

long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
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
    const bench::Shape& big = bench::kTree100k;
    const bench::Shape& small = bench::kTree10k;
    const std::string bigRoot = bench::ensureTree(big);
    const std::string smallRoot = bench::ensureTree(small);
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
        bestFind = std::min(bestFind, bench::seconds(t0, t1));
        bestWalk = std::min(bestWalk, bench::seconds(t1, t2));
    }
    const long long folders = bench::folderCount(big);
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
