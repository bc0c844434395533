// The history of builds: how fast rows go into the database against a bare SQLite insert loop of
// the same rows, what a row costs on disk, how long a diff of two stored builds takes and what
// memory it needs (it should not grow with the builds), and what --save adds to a local build.
//
//   bench_history [ROWS [RUNS]]      ROWS default 1,000,000 (10,000,000 for the full figure)
//
// The machine is shared and its speed drifts: the store and the bare loop, and the build with and
// without --save, are taken in pairs, back to back in alternating order; the figure is the median
// of the pairs' ratios, with their spread.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/utf.h"
#include "platform/history_database.h"

namespace {

using namespace vellora;
using bench::Clock;
using bench::since;
namespace fs = std::filesystem;

constexpr int kRowsPerFolder = 10;
const std::string kDir = "/var/tmp/vellora-bench-history";

const char16_t* const kAccounts[] = {u"VLAB\\Администраторы домена",
                                     u"VLAB\\Пользователи домена",
                                     u"BUILTIN\\Администраторы",
                                     u"NT AUTHORITY\\СИСТЕМА",
                                     u"VLAB\\Бухгалтерия",
                                     u"VLAB\\ivanov",
                                     u"VLAB\\petrova",
                                     u"VLAB\\Отдел кадров",
                                     u"SID не определен",
                                     u"CREATOR OWNER"};
const char16_t* const kLevels[] = {u"полный", u"изменение", u"чтение и выполнение", u"чтение",
                                   u"запись"};

// Row i of a synthetic build; `variant` changes a few rows' levels, as a second month's build.
history::StoredRow makeRow(long long i, int variant) {
    const long long folder = i / kRowsPerFolder;
    const int k = int(i % kRowsPerFolder);
    std::u16string path = u"\\\\files1\\data\\d" + common::fromUtf8(std::to_string(folder / 1000)) +
                          u"\\f" + common::fromUtf8(std::to_string(folder)) + u"\\";
    int level = int((i * 7) % 5);
    if (variant && i % 997 == 0) level = (level + 1) % 5;
    history::StoredRow row;
    row.texts = {path, kAccounts[k], u"Разрешено", kLevels[level], k < 5 ? u"Да" : u"Нет"};
    row.facts.entry = true;
    row.facts.type = 0;
    row.facts.flags = k < 5 ? 0x13 : 0x03;
    row.facts.mask = 0x1200A9u + std::uint32_t(level);
    row.facts.sid =
        *common::parseSid("S-1-5-21-1052386121-2771593036-3318725487-" + std::to_string(1100 + k));
    return row;
}

double storeRows(const std::string& file, long long rows, int variant) {
    std::u16string error;
    auto store = platform::openHistoryDatabase(common::fromUtf8(file), true, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", common::toUtf8(error).c_str());
        std::exit(1);
    }
    history::BuildInfo info;
    info.roots = {u"\\\\files1\\data\\"};
    const auto t0 = Clock::now();
    store->beginBuild(info);
    history::FolderRecord folder;
    for (long long i = 0; i < rows; ++i) {
        history::StoredRow row = makeRow(i, variant);
        if (!folder.rows.empty() && folder.path != row.texts[0]) {
            store->addFolder(folder);
            folder.rows.clear();
        }
        folder.path = row.texts[0];
        folder.rows.push_back(std::move(row));
    }
    if (!folder.rows.empty()) store->addFolder(folder);
    store->endBuild(history::BuildState::Finished, 1);
    store.reset();
    return since(t0);
}

// The floor: the same rows, as UTF-8 texts and numbers, into one plain table with one prepared
// statement, in the same transactions and with the same journal settings.
double bareLoop(const std::string& file, long long rows) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "CREATE TABLE rows(folder TEXT, account TEXT, type TEXT, level TEXT, inherit "
                 "TEXT, sid TEXT, mask INTEGER, ace_type INTEGER, ace_flags INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &s, nullptr);
    const auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string text[6];
    for (long long i = 0; i < rows; ++i) {
        const history::StoredRow row = makeRow(i, 0);
        for (int c = 0; c < 5; ++c) text[c] = common::toUtf8(row.texts[c]);
        text[5] = common::toUtf8(*common::sidToString(row.facts.sid));
        for (int c = 0; c < 6; ++c)
            sqlite3_bind_text(s, c + 1, text[c].data(), int(text[c].size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 7, row.facts.mask);
        sqlite3_bind_int64(s, 8, row.facts.type);
        sqlite3_bind_int64(s, 9, row.facts.flags);
        sqlite3_step(s);
        sqlite3_reset(s);
        if ((i + 1) % 200000 == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return since(t0);
}

void removeDb(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file + suffix);
}

// The diff of builds 1 and 2 of `file` in a child process: seconds, changes, the child's peak
// memory.
void timedDiff(const std::string& file, double& secs, long long& changes, long& rssKb) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::u16string error;
        auto store = platform::openHistoryDatabase(common::fromUtf8(file), false, error);
        long long n = 0;
        const auto t0 = Clock::now();
        store->diff(1, 2, [&](const history::Change&) { ++n; });
        double result[2] = {since(t0), double(n)};
        if (write(fds[1], result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double result[2] = {0, 0};
    if (read(fds[0], result, sizeof result) != sizeof result) std::fprintf(stderr, "diff failed\n");
    close(fds[0]);
    int ws = 0;
    struct rusage ru {};
    wait4(pid, &ws, 0, &ru);
    secs = result[0];
    changes = (long long)result[1];
    rssKb = ru.ru_maxrss;
}

void diffFigure(long long rows) {
    const std::string file = kDir + "/diff.db";
    removeDb(file);
    storeRows(file, rows, 0);
    storeRows(file, rows, 1);
    double secs;
    long long changes;
    long rss;
    timedDiff(file, secs, changes, rss);
    std::printf("  diff of two builds of %lld rows: %.2f s, %lld changes, peak memory %.1f MiB\n",
                rows, secs, changes, rss / 1024.0);
    removeDb(file);
}

}  // namespace

int main(int argc, char** argv) {
    const long long rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::create_directories(kDir);
    const std::string storeFile = kDir + "/store.db", bareFile = kDir + "/bare.db";

    std::printf("Insert: %lld rows (%d rows a folder), %d pairs\n", rows, kRowsPerFolder, runs);
    std::vector<double> ratios;
    double storeBest = 1e9, bareBest = 1e9;
    long long storeBytes = 0, bareBytes = 0;
    for (int r = 0; r < runs; ++r) {
        removeDb(storeFile);
        removeDb(bareFile);
        double s, b;
        if (r % 2 == 0) {
            s = storeRows(storeFile, rows, 0);
            b = bareLoop(bareFile, rows);
        } else {
            b = bareLoop(bareFile, rows);
            s = storeRows(storeFile, rows, 0);
        }
        storeBest = std::min(storeBest, s);
        bareBest = std::min(bareBest, b);
        ratios.push_back(b / s);  // the store's rate as a share of the bare loop's
        storeBytes = (long long)fs::file_size(storeFile);
        bareBytes = (long long)fs::file_size(bareFile);
        std::printf("  pair %d: store %.2f s (%.0f rows/s), bare loop %.2f s (%.0f rows/s)\n",
                    r + 1, s, rows / s, b, rows / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  store's rate / bare loop's rate: median %.2f (%.2f-%.2f)\n",
                bench::median(ratios), ratios.front(), ratios.back());
    std::printf("  bytes per row: store %.1f, bare loop %.1f\n", double(storeBytes) / rows,
                double(bareBytes) / rows);
    removeDb(storeFile);
    removeDb(bareFile);

    std::printf("Diff (memory should not grow with the rows):\n");
    diffFigure(std::min(rows, 1'000'000LL) / 4);
    diffFigure(std::min(rows, 1'000'000LL));

    // A local build of the benchmark tree with and without --save.
    const std::string binary = bench::defaultBinary();
    const std::string root = bench::ensureTree(bench::kTree100k);
    const std::string saveFile = kDir + "/build.db";
    std::printf("Build of %s (%lld folders), with --save and without, %d pairs\n", root.c_str(),
                bench::folderCount(bench::kTree100k) + 1, runs);
    std::vector<double> costs;
    for (int r = 0; r < runs; ++r) {
        removeDb(saveFile);
        bench::ScanRun plain, saved;
        if (r % 2 == 0) {
            plain = bench::runScan(binary, root);
            saved = bench::runScan(binary, root, false, {"--save", saveFile});
        } else {
            saved = bench::runScan(binary, root, false, {"--save", saveFile});
            plain = bench::runScan(binary, root);
        }
        if (plain.status != 0 || saved.status != 0)
            std::printf("  (exit statuses %d and %d)\n", plain.status, saved.status);
        costs.push_back(saved.seconds / plain.seconds);
        std::printf(
            "  pair %d: without %.2f s, with --save %.2f s (%.2fx; processor %.2f / %.2f s)\n",
            r + 1, plain.seconds, saved.seconds, saved.seconds / plain.seconds, plain.cpuSeconds,
            saved.cpuSeconds);
    }
    std::sort(costs.begin(), costs.end());
    std::printf("  with --save / without: median %.2fx (%.2f-%.2f)\n", bench::median(costs),
                costs.front(), costs.back());
    removeDb(saveFile);
    return 0;
}
