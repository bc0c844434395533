// A whole build with its walk, local: `vellora-scan --depth 0 TREE` (the real program, rows to
// /dev/null), reading ahead and one folder at a time, against the local floor (bench_floor: a
// program that only lists every folder and reads its access ACL, opendir/readdir and
// acl_get_file, single-threaded), against the same loop run inside this benchmark, and against
// `getfacl -R -p`, on a tree of about 100,000 folders; and the program's peak memory
// on a tree of about 10,000 and one of about 100,000 folders. The machine is shared and its speed
// drifts: the program and the loop are taken in pairs, back to back and in alternating order, and
// the figure is the median of the pairs' ratios with their spread and the processor time beside
// it; a ratio of medians taken far apart would move with the machine.
//
//   bench_subfolder_scan [VELLORA_SCAN_BINARY [RUNS]]
//
// The trees are the walker benchmark's (/var/tmp/vellora-bench-*), made here if missing.
#include <dirent.h>
#include <sys/acl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/event_loop_dispatcher.h"
#include "common/utf.h"
#include "directory/user_list.h"
#include "platform/folder_security.h"
#include "platform/text_service.h"
#include "scan/folder_access_reader.h"
#include "walker/case_tables.h"

namespace {

using namespace vellora;

#ifdef VELLORA_FLOOR_BINARY
const std::string kFloorBinary = VELLORA_FLOOR_BINARY;
#else
const std::string kFloorBinary = "bench_floor";
#endif
using bench::Clock;
using bench::folderCount;
using bench::runScan;
using bench::ScanRun;
using bench::Shape;
using bench::since;

// Folders a depth-0 build reads: the root and everything below it.
long long foldersRead(const Shape& s) {
    return 1 + folderCount(s);
}

// Calls visit() once for every subfolder of path that is not hidden, with path set to it; path is
// back as it was afterwards.
template <class Visit>
void forEachSubfolder(std::string& path, Visit&& visit) {
    DIR* d = opendir(path.c_str());
    if (!d) return;
    const std::size_t base = path.size();
    while (dirent* e = readdir(d)) {
        if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
        path.resize(base);
        path.push_back('/');
        path += e->d_name;
        visit();
    }
    path.resize(base);
    closedir(d);
}

// The floor: list every folder, read its ACL, nothing else. Hidden folders are skipped as the
// build skips them. Returns the folders whose ACL was read.
long long aclLoop(std::string& path) {
    long long n = 0;
    if (acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
        acl_free(acl);
        ++n;
    }
    forEachSubfolder(path, [&] { n += aclLoop(path); });
    return n;
}

// The parts of the program's time. The walk as the build configures it (folders only, from the
// root's direct subfolders down), each folder counted on the walker's thread or handed to this
// thread with a blocking send that does nothing else.
double timeWalk(const std::string& root, bool handOff, long long& reported) {
    long long count = 0;
    const double seconds = bench::walkFolders(root, 1, [&](common::EventLoopDispatcher& loop) {
        if (handOff)
            loop.send([&] { ++count; });
        else
            ++count;
    });
    reported = count;
    return seconds;
}

// What the program's main thread does per folder, without the walk: the reader on every folder
// the build reads, its rows turned into the program's UTF-8 text and dropped.
class DiscardView final : public scan::ReaderView {
  public:
    std::size_t bytes = 0;
    void processPendingEvents() override {}
    void appendRows(std::vector<scan::MatrixRow> rows) override {
        std::string out;
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) out.push_back('\t');
                out += common::toUtf8(row[i]);
            }
            out += "\r\n";
        }
        bytes += out.size();
    }
    void setStatus(int, std::u16string_view) override {}
    void showMessage(std::u16string_view) override {}
    std::u16string userText() override { return {}; }
    bool skipSystem() override { return false; }
    bool displayNames() override { return false; }
};

void collectBuildFolders(std::string& path, int level, std::vector<std::u16string>& out) {
    out.push_back(common::fromUtf8(path + "/"));
    forEachSubfolder(path, [&] { collectBuildFolders(path, level + 1, out); });
}

double timeReading(const std::vector<std::u16string>& folders) {
    const platform::TextService& text = platform::systemTextService();
    auto security = platform::makeFolderSecurity();
    directory::UserList users(text);
    scan::FolderAccessReader reader(*security, text, users);
    DiscardView view;
    scan::TScanState state;
    security->beginBuild();
    auto t0 = Clock::now();
    for (const auto& f : folders)
        reader.ReadFolderAccess(view, state, f, scan::TReaderMode::rmPlain, u"");
    return since(t0);
}

// A command's time and processor time, its output to /dev/null.
bench::ScanRun runCommand(std::vector<std::string> args) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    wait4(pid, &ws, 0, &ru);
    bench::ScanRun r;
    r.seconds = since(t0);
    r.cpuSeconds =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

struct Figures {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
    double median() const { return bench::median(wall); }
    double medianCpu() const { return bench::median(cpu); }
    std::string runs() const { return listed(wall); }
    static std::string listed(const std::vector<double>& v) {
        std::string out;
        for (double w : v) out += (out.empty() ? "" : " ") + std::to_string(w).substr(0, 5);
        return out;
    }
};

// Ratios of pairs taken back to back: their median, and their smallest and largest.
struct PairRatios {
    std::vector<double> ratios;
    void add(double program, double baseline) { ratios.push_back(program / baseline); }
    std::string text() const {
        if (ratios.empty()) return "-";
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.2f (pairs %.2f-%.2f, n=%zu)", bench::median(ratios), *lo,
                      *hi, ratios.size());
        return buf;
    }
};

double processorSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : bench::defaultBinary();
    const Shape& big = bench::kTree100k;
    const Shape& small = bench::kTree10k;
    const std::string bigRoot = bench::ensureTree(big), smallRoot = bench::ensureTree(small);
    if (bigRoot.empty() || smallRoot.empty()) {
        std::fprintf(stderr, "could not create the trees under /var/tmp\n");
        return 1;
    }

    // Speed: warm the caches once, then each in turn, several rounds; medians.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string path = bigRoot;
    aclLoop(path);
    if (ScanRun r = runScan(binary, bigRoot, false); r.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", binary.c_str(), r.status);
        return 1;
    }
    const bool haveGetfacl = runCommand({"getfacl", "--version"}).status == 0;
    Figures loop, getfacl, scan, oneAtATime, floor, scanBesideFloor;
    PairRatios scanToLoop, scanToGetfacl, scanToOne, scanToFloor;
    long long looped = 0;
    const auto timeLoop = [&] {
        const double cpu0 = processorSeconds();
        const auto t0 = Clock::now();
        path = bigRoot;
        looped = aclLoop(path);
        loop.add(since(t0), processorSeconds() - cpu0);
        return loop.wall.back();
    };
    for (int run = 0; run < rounds; ++run) {
        // Each pair back to back, the order flipped every round, so that neither side always
        // meets the caches or the machine's load the other left behind.
        const bool programFirst = run % 2 == 1;
        double loopSeconds = 0;
        if (!programFirst) loopSeconds = timeLoop();
        ScanRun a = runScan(binary, bigRoot, false);
        scan.add(a.seconds, a.cpuSeconds);
        if (programFirst) loopSeconds = timeLoop();
        scanToLoop.add(a.seconds, loopSeconds);
        // The floor as a process of its own, paired with a run of the program of its own.
        ScanRun f, p;
        if (programFirst) p = runScan(binary, bigRoot, false);
        f = runCommand({kFloorBinary, bigRoot});
        if (!programFirst) p = runScan(binary, bigRoot, false);
        floor.add(f.seconds, f.cpuSeconds);
        scanBesideFloor.add(p.seconds, p.cpuSeconds);
        scanToFloor.add(p.seconds, f.seconds);
        ScanRun o = runScan(binary, bigRoot, false, {"--readers", "0"});
        oneAtATime.add(o.seconds, o.cpuSeconds);
        scanToOne.add(a.seconds, o.seconds);
        if (haveGetfacl) {
            ScanRun g = runCommand({"getfacl", "-R", "-p", bigRoot});
            getfacl.add(g.seconds, g.cpuSeconds);
            ScanRun b = runScan(binary, bigRoot, false);
            scanToGetfacl.add(b.seconds, g.seconds);
        }
    }
    const long long scanned = foldersRead(big);
    std::printf(
        "tree: %s, %lld folders below the root; %d rounds, each figure a median "
        "(processor time beside)\n",
        bigRoot.c_str(), folderCount(big), rounds);
    std::printf("local floor (bench_floor)    : %.3f s  cpu %.3f s  (runs %s)\n", floor.median(),
                floor.medianCpu(), floor.runs().c_str());
    std::printf(
        "the same loop in this process: %.3f s  cpu %.3f s  %8.0f folders/s  (%lld ACLs; "
        "runs %s)\n",
        loop.median(), loop.medianCpu(), looped / loop.median(), looped, loop.runs().c_str());
    if (haveGetfacl)
        std::printf("getfacl -R -p                : %.3f s  cpu %.3f s  (runs %s)\n",
                    getfacl.median(), getfacl.medianCpu(), getfacl.runs().c_str());
    std::printf(
        "vellora-scan --depth 0       : %.3f s  cpu %.3f s  %8.0f folders/s  (%lld folders "
        "read; runs %s)\n",
        scan.median(), scan.medianCpu(), scanned / scan.median(), scanned, scan.runs().c_str());
    std::printf("  one folder at a time (--readers 0): %.3f s  cpu %.3f s  (runs %s)\n",
                oneAtATime.median(), oneAtATime.medianCpu(), oneAtATime.runs().c_str());
    std::printf("vellora-scan time / the floor's, median of pairs: %s\n",
                scanToFloor.text().c_str());
    std::printf("  processor time / the floor's (medians)       : %.2f (%.3f s against %.3f s)\n",
                scanBesideFloor.medianCpu() / floor.medianCpu(), scanBesideFloor.medianCpu(),
                floor.medianCpu());
    std::printf("vellora-scan time / in-process loop's, median of pairs: %s\n",
                scanToLoop.text().c_str());
    if (haveGetfacl)
        std::printf("vellora-scan time / getfacl's, median of pairs: %s\n",
                    scanToGetfacl.text().c_str());
    std::printf("reading ahead / one at a time, median of pairs: %s\n", scanToOne.text().c_str());

    // Where the program's time goes: the walk and the reading, each alone.
    walker::BuildCaseTables(platform::systemTextService());
    std::vector<std::u16string> folders;
    path = bigRoot;
    collectBuildFolders(path, 0, folders);
    std::vector<double> walks, handOffs, reads;
    long long walked = 0, handed = 0;
    for (int run = 0; run < 3; ++run) {
        walks.push_back(timeWalk(bigRoot, false, walked));
        handOffs.push_back(timeWalk(bigRoot, true, handed));
        reads.push_back(timeReading(folders));
    }
    const double walk = bench::median(walks), handOff = bench::median(handOffs),
                 reading = bench::median(reads);
    std::printf(
        "  its parts, one after the other: walk alone %.3f s (%lld folders reported); walk "
        "with an empty hand-off per folder %.3f s (%.1f us per hand-off); reading %zu "
        "folders %.3f s\n",
        walk, walked, handOff, (handOff - walk) * 1e6 / std::max(1LL, handed), folders.size(),
        reading);
    std::printf("  walk + reading = %.3f s in series; reading ahead runs them side by side\n",
                walk + reading);

    // Memory: the program's peak for each tree, its rows counted on the way out.
    std::vector<ScanRun> runs;
    for (const auto* shape : {&small, &big}) {
        const std::string& root = shape == &small ? smallRoot : bigRoot;
        ScanRun r = runScan(binary, root, true);
        runs.push_back(r);
        std::printf(
            "peak memory, %7lld folders read: %6ld KiB (ru_maxrss)  %8lld rows, %9lld bytes of "
            "rows\n",
            foldersRead(*shape), r.maxRssKb, r.rows, r.outputBytes);
    }
    const ScanRun sequential = runScan(binary, bigRoot, true, {"--readers", "0"});
    std::printf("output of the big tree read one folder at a time: %s\n",
                sequential.outputHash == runs[1].outputHash && sequential.rows == runs[1].rows
                    ? "byte for byte the same"
                    : "DIFFERENT");
    const long grownKb = runs[1].maxRssKb - runs[0].maxRssKb;
    const long long moreRows = runs[1].rows - runs[0].rows;
    const long long moreBytes = runs[1].outputBytes - runs[0].outputBytes;
    std::printf(
        "growth from the small to the big tree: %ld KiB for %lld more rows (%lld KiB of row "
        "text, which the program writes out and does not keep)\n",
        grownKb, moreRows, moreBytes / 1024);
    return 0;
}
