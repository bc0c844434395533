// A whole build with its walk, local: `vellora-scan --depth 0 TREE` (the real program, rows to
// /dev/null) against a minimal loop of our own in the same run that only lists every folder and
// reads its access ACL (opendir/readdir, acl_get_file), on a tree of about 100,000 folders; and the
// program's peak memory on a tree of about 10,000 and one of about 100,000 folders.
//
//   bench_subfolder_scan [VELLORA_SCAN_BINARY]
//
// The trees are the walker benchmark's (/var/tmp/vellora-bench-*), made here if missing.
#include <dirent.h>
#include <sys/acl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "directory/user_list.h"
#include "platform/event_loop_dispatcher.h"
#include "platform/folder_security.h"
#include "platform/text_service.h"
#include "platform/utf.h"
#include "scan/folder_access_reader.h"
#include "walker/case_tables.h"

namespace {

using namespace vellora;
using bench::Clock;
using bench::folderCount;
using bench::runScan;
using bench::ScanRun;
using bench::Shape;
using bench::since;

// Folders a depth-0 build reads: the root and everything two or more levels below it.
long long foldersRead(const Shape& s) { return 1 + folderCount(s) - s.fanOut[0]; }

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

// The parts of the program's time. The walk as the build configures it (folders only, from two
// levels below the root), each folder counted on the walker's thread or handed to this thread
// with a blocking send that does nothing else.
double timeWalk(const std::string& root, bool handOff, long long& reported) {
    long long count = 0;
    const double seconds = bench::walkFolders(root, 2, [&](platform::EventLoopDispatcher& loop) {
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
    void appendRows(std::vector<scan::TMatrixRow> rows) override {
        std::string out;
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) out.push_back('\t');
                out += platform::toUtf8(row[i]);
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
    if (level == 0 || level >= 2) out.push_back(platform::fromUtf8(path + "/"));
    forEachSubfolder(path, [&] { collectBuildFolders(path, level + 1, out); });
}

double timeReading(const std::vector<std::u16string>& folders) {
    const platform::TextService& text = platform::systemTextService();
    auto security = platform::makeFolderSecurity();
    directory::TUserList users(text);
    scan::TFolderAccessReader reader(*security, text, users);
    DiscardView view;
    scan::TScanState state;
    security->beginBuild();
    auto t0 = Clock::now();
    for (const auto& f : folders)
        reader.ReadFolderAccess(view, state, f, scan::TReaderMode::rmPlain, u"");
    return since(t0);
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

    // Speed: warm the caches once, then the best of three of each, taken in turns.
    std::string path = bigRoot;
    aclLoop(path);
    if (ScanRun r = runScan(binary, bigRoot, false); r.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", binary.c_str(), r.status);
        return 1;
    }
    double bestLoop = 1e9, bestScan = 1e9;
    long long looped = 0;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        path = bigRoot;
        looped = aclLoop(path);
        bestLoop = std::min(bestLoop, since(t0));
        bestScan = std::min(bestScan, runScan(binary, bigRoot, false).seconds);
    }
    const long long scanned = foldersRead(big);
    const double loopRate = looped / bestLoop, scanRate = scanned / bestScan;
    std::printf("tree: %s, %lld folders below the root\n", bigRoot.c_str(), folderCount(big));
    std::printf("listing + acl_get_file loop : %.3f s  %8.0f folders/s  (%lld ACLs read)\n",
                bestLoop, loopRate, looped);
    std::printf("vellora-scan --depth 0      : %.3f s  %8.0f folders/s  (%lld folders read)\n",
                bestScan, scanRate, scanned);
    std::printf("vellora-scan / loop         : %.2fx the loop's speed (aim: 0.8x or better)\n",
                scanRate / loopRate);

    // Where the program's time goes: the walker and the reader take turns, so their times add up.
    walker::BuildCaseTables(platform::systemTextService());
    std::vector<std::u16string> folders;
    path = bigRoot;
    collectBuildFolders(path, 0, folders);
    double bestWalk = 1e9, bestHandOff = 1e9, bestRead = 1e9;
    long long walked = 0, handed = 0;
    for (int run = 0; run < 3; ++run) {
        bestWalk = std::min(bestWalk, timeWalk(bigRoot, false, walked));
        bestHandOff = std::min(bestHandOff, timeWalk(bigRoot, true, handed));
        bestRead = std::min(bestRead, timeReading(folders));
    }
    std::printf("  its parts: walk alone %.3f s (%lld folders reported); walk with an empty "
                "hand-off per folder %.3f s (%.1f us per hand-off); reading %zu folders %.3f s\n",
                bestWalk, walked, bestHandOff, (bestHandOff - bestWalk) * 1e6 / std::max(1LL, handed),
                folders.size(), bestRead);
    std::printf("  walk + hand-off + reading = %.3f s; the rest of the program (status lines, "
                "output, start-up) %.3f s\n",
                bestHandOff + bestRead, bestScan - bestHandOff - bestRead);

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
    const long grownKb = runs[1].maxRssKb - runs[0].maxRssKb;
    const long long moreRows = runs[1].rows - runs[0].rows;
    const long long moreBytes = runs[1].outputBytes - runs[0].outputBytes;
    std::printf(
        "growth from the small to the big tree: %ld KiB for %lld more rows (%lld KiB of row "
        "text, which the program writes out and does not keep)\n",
        grownKb, moreRows, moreBytes / 1024);
    return 0;
}
