// The window's history commands on a large table, offscreen: saving the full table into a history
// file against the store's own loop over the same folders (what the window adds: the table's
// snapshot, its facts, the job thread), in alternating pairs; then opening the stored build into
// the table and comparing the table with it. Prints medians of wall and processor seconds, the
// memory the facts kept beside the table take, and the longest the window's thread went without
// running its event loop during each command (a timer on that thread ticks every millisecond).
//   bench_window_history [rows (default 1000000)] [runs (default 3)]
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/form1.h"
#include "app/history_dialogs.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "app/window_history.h"
#include "bench_support.h"
#include "common/sid.h"
#include "platform/history_database.h"

namespace fs = std::filesystem;
using vellora::app::Messages;

namespace {

// Sums user and system time of the whole process, so work done on the window's job thread counts
// too; the microseconds of both are added before dividing by 1e6.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads the VmRSS line of the Linux status file; atol skips the spaces after the colon and stops
// at " kB", so the result is in kilobytes, or 0 when the line or file is missing.
long rssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Timed {
    double wall, cpu;
};

// The longest gap between two ticks of a 1 ms timer on the window's thread while it is armed.
class StallMeter {
  public:
    // Each tick stores the time since the previous tick (restart returns it and resets the clock)
    // and keeps the largest gap seen.
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
    }
    // The timer lives on this thread, so it only ticks while fn spins the event loop through
    // qWait; a command that blocks the thread shows up as one long gap.
    template <class Fn>
    double measure(Fn&& fn) {
        longest_ = 0;
        clock_.start();
        timer_.start();
        fn();
        // Lets the event loop run after fn returns, so a final tick can land once the job is done.
        QTest::qWait(2);
        timer_.stop();
        // The max with elapsed() also counts the gap after the last tick; milliseconds become
        // seconds.
        return double(std::max(longest_, clock_.elapsed())) / 1000.0;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// Measures one call's wall time with the bench support clock and its processor time with
// cpuSeconds.
template <class Fn>
Timed timed(Fn&& fn) {
    const auto t0 = vellora::bench::Clock::now();
    const double c0 = cpuSeconds();
    fn();
    return {vellora::bench::since(t0), cpuSeconds() - c0};
}

// Polls every 5 ms while running the event loop, so the job's events reach the window while it
// works.
void waitFor(vellora::app::WindowHistory& h) {
    while (h.job().running()) QTest::qWait(5);
}

// Answers the build list with its newest build once it opens; then the job starts.
void acceptBuildList(vellora::app::TForm1& form) {
    vellora::app::BuildListDialog* d = nullptr;
    while (!(d = form.findChild<vellora::app::BuildListDialog*>())) QTest::qWait(1);
    d->view()->selectRow(0);
    d->accept();
    // Deleting the dialog keeps the next command's findChild from finding this one again.
    delete d;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // Qt sees only the program name, not the rows and runs arguments.
    int qargc = 1;
    QApplication app(qargc, argv);
    // The script answers file dialogs from fileAnswers and records each shown message in shown,
    // which the end of main prints.
    Messages::Script script;
    Messages::setScript(&script);
    vellora::app::TForm1 form;
    form.hooks().loadServerList = nullptr;
    form.hooks().saveServerList = nullptr;
    auto& history = form.history();

    // A build's table: folders of 4 rows each, with their facts, handed on as a build does.
    const long before = rssKb();
    const auto sid = *vellora::common::parseSid("S-1-5-21-1-2-3-1105");
    std::vector<std::vector<std::u16string>> batch;
    std::vector<vellora::scan::RowFacts> facts;
    // Four rows share a folder numbered i/4, and each parent d holds 100 folders. For i=405 the
    // folder is \\srv\share\d1\f101\. The user is i%4, and every seventh row is a deny row.
    for (long i = 0; i < rows; ++i) {
        const std::u16string folder = u"\\\\srv\\share\\d" +
                                      QString::number(i / 4 / 100).toStdU16String() + u"\\f" +
                                      QString::number(i / 4).toStdU16String() + u"\\";
        batch.push_back({folder, u"VLAB\\user" + QString::number(i % 4).toStdU16String(),
                         i % 7 ? u"Разрешено" : u"Запрещено", u"Чтение", u"Да"});
        vellora::scan::RowFacts f;
        f.entry = true;
        f.sid = sid;
        // Gives each row of a folder its own SID, which matches user0 to user3 by i%4.
        f.sid.subAuthorities.back() += static_cast<std::uint32_t>(i % 4);
        f.mask = 0x1200a9;
        f.flags = 0x10;
        facts.push_back(f);
        // Flushes at each folder's last row and at the end, so a short last folder is still added.
        // With rows=10, flushes happen at i=3, 7 and 9. The facts are remembered before the rows
        // are appended.
        if (i % 4 == 3 || i + 1 == rows) {
            history.rememberFacts(batch, facts);
            form.ListView1->matrix()->appendRows(batch);
            batch.clear();
            facts.clear();
        }
    }
    const long withTable = rssKb();
    std::printf(
        "table: %ld rows, %ld folders; resident memory %ld MiB more with the table and "
        "its facts\n",
        rows, (rows + 3) / 4, (withTable - before) / 1024);

    // Times the snapshot alone and discards it, showing what the window's save pays before
    // writing.
    const Timed snapshot = timed([&] { (void)history.tableFolders(); });
    std::printf("the table as folders with their facts (the copy alone): %.2f s\n", snapshot.wall);
    const fs::path dir = fs::temp_directory_path() / "vellora-bench-window-history";
    // Clears files left by an earlier run.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<double> saveWall, saveCpu, storeWall, ratios, openWall, openCpu, cmpWall, cmpCpu;
    std::vector<double> saveStall, cmpStall, openStall;
    StallMeter stall;
    for (int run = 0; run < runs; ++run) {
        // A new file per run, so no save writes over an earlier build.
        const fs::path windowDb = dir / ("window" + std::to_string(run) + ".vellora-history");
        const fs::path storeDb = dir / ("store" + std::to_string(run) + ".vellora-history");
        // Alternating which goes first.
        Timed w{}, s{};
        auto windowSave = [&] {
            w = timed([&] {
                saveStall.push_back(stall.measure([&] {
                    script.fileAnswers = {QString::fromStdString(windowDb.string())};
                    history.saveAction()->trigger();
                    waitFor(history);
                }));
            });
        };
        auto storeSave = [&] {
            // The snapshot is taken outside timed, so only the store's own loop is measured.
            const auto folders = history.tableFolders();
            s = timed([&] {
                std::u16string error;
                auto store =
                    vellora::platform::openHistoryDatabase(storeDb.u16string(), true, error);
                vellora::history::BuildInfo info;
                store->beginBuild(info);
                for (const auto& f : folders) store->addFolder(f);
                store->endBuild(vellora::history::BuildState::Finished, 1);
            });
        };
        // Odd runs save through the store first and even runs through the window first, so warm
        // caches favour neither side across pairs.
        if (run % 2) {
            storeSave();
            windowSave();
        } else {
            windowSave();
            storeSave();
        }
        saveWall.push_back(w.wall);
        saveCpu.push_back(w.cpu);
        storeWall.push_back(s.wall);
        // Each pair's wall ratio; above 1 means the window is slower than the bare store.
        ratios.push_back(w.wall / s.wall);

        // Runs before open, while the table still holds the generated rows that were just saved,
        // so the compare finds no differences.
        const Timed c = timed([&] {
            cmpStall.push_back(stall.measure([&] {
                script.fileAnswers = {QString::fromStdString(windowDb.string())};
                history.compareAction()->trigger();
                acceptBuildList(form);
                waitFor(history);
            }));
        });
        cmpWall.push_back(c.wall);
        cmpCpu.push_back(c.cpu);
        const Timed o = timed([&] {
            openStall.push_back(stall.measure([&] {
                script.fileAnswers = {QString::fromStdString(windowDb.string())};
                history.openAction()->trigger();
                acceptBuildList(form);
                waitFor(history);
            }));
        });
        openWall.push_back(o.wall);
        openCpu.push_back(o.cpu);
        // Checks that the opened build replaced the table with every generated row; a mismatch
        // exits with 1 and leaves the files in place.
        if (form.ListView1->matrix()->rowCount() != rows) {
            std::printf("the opened build has %d rows, not %ld\n",
                        form.ListView1->matrix()->rowCount(), rows);
            return 1;
        }
    }
    // Prints any error messages the window showed during the commands, since the script suppresses
    // the dialogs.
    for (const auto& r : script.shown)
        if (r.kind == Messages::Kind::Error) std::printf("error: %s\n", qPrintable(r.text));
    std::printf(
        "save from the window: %.2f s (processor %.2f s); the store's own loop %.2f s; "
        "window/store median of %d alternating pairs %.2f\n",
        vellora::bench::median(saveWall), vellora::bench::median(saveCpu),
        vellora::bench::median(storeWall), runs, vellora::bench::median(ratios));
    std::printf("open a stored build into the table: %.2f s (processor %.2f s)\n",
                vellora::bench::median(openWall), vellora::bench::median(openCpu));
    std::printf(
        "compare the table with a stored build (no differences): %.2f s (processor %.2f s)\n",
        vellora::bench::median(cmpWall), vellora::bench::median(cmpCpu));
    std::printf(
        "longest stall of the window's thread (median of %d): save %.3f s, compare %.3f s, "
        "open %.3f s\n",
        runs, vellora::bench::median(saveStall), vellora::bench::median(cmpStall),
        vellora::bench::median(openStall));
    // Uses the first run's file saved by the window, divided by the generated row count.
    std::printf("database: %.1f bytes a row\n",
                double(fs::file_size(dir / "window0.vellora-history")) / double(rows));
    // Removes every run's history files.
    fs::remove_all(dir);
    return 0;
}
