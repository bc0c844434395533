// The same local build in the window (offscreen) and in vellora-scan, in the same run: the window
// with its folder field set to a tree of about 100,000 folders, depth 0 (no limit), from the click
// on "Построить матрицу прав доступа" until the build has ended, against `vellora-scan --depth 0
// TREE` with its rows to /dev/null.
//
//   bench_window_build [TREE] [VELLORA_SCAN_BINARY] [ROUNDS]
//
// TREE defaults to the walker benchmark's /var/tmp/vellora-bench-100k (bench_walker or
// bench_subfolder_scan makes it).
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/form1.h"
#include "app/matrix_model.h"
#include "app/messages.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/window_build.h"
#include "bench_support.h"
#include "platform/text_service.h"
#include "walker/case_tables.h"

namespace {

// The program's time on root, its rows to /dev/null.
double runScan(const std::string& binary, const std::string& root) {
    return vellora::bench::runScan(binary, root).seconds;
}

struct WindowRun {
    double seconds = 0;
    int rows = 0;
};

// tableShown false: the same build with the result table hidden, which tells how much of the
// window's time goes into painting the table.
WindowRun runWindow(const QString& root, bool tableShown = true) {
    vellora::app::TForm1 form;
    form.show();
    if (!tableShown) form.ListView1->hide();
    form.EditFolder->setText(root);
    form.sSpinEdit1->setValue(0);
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    form.Button2->click();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form.build().controller().building()) loop.quit();
    });
    poll.start(1);
    if (form.build().controller().building()) loop.exec();
    WindowRun r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.rows = form.ListView1->matrix()->rowCount();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string tree =
        argc > 1 ? argv[1] : vellora::bench::treeRoot(vellora::bench::kTree100k);
    const std::string binary = argc > 2 ? argv[2] : vellora::bench::defaultBinary();
    if (access(tree.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "no tree at %s: run bench_subfolder_scan first\n", tree.c_str());
        return 1;
    }
    vellora::walker::BuildCaseTables(vellora::platform::systemTextService());
    int qtArgc = 1;
    vellora::app::Application app(qtArgc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
    vellora::app::Messages::Script script;  // nothing modal
    vellora::app::Messages::setScript(&script);

    const QString root = QString::fromStdString(tree);
    runScan(binary, tree);  // warms the caches
    // Taken in turns, window then program, so that both meet the same load on this shared
    // machine; medians. A window run of more than a minute is not repeated.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> windows, clis, ratios;
    int rows = 0;
    for (int run = 0; run < rounds; ++run) {
        WindowRun w = runWindow(root);
        rows = w.rows;
        const double cli = runScan(binary, tree);
        windows.push_back(w.seconds);
        clis.push_back(cli);
        ratios.push_back(w.seconds / cli);
        if (w.seconds > 60) break;
    }
    std::vector<double> hidden;
    for (int run = 0; run < 2; ++run) {
        hidden.push_back(runWindow(root, false).seconds);
        if (hidden.back() > 60) break;
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("tree: %s, depth 0 (no limit)\n", tree.c_str());
    auto runsOf = [](const std::vector<double>& v) {
        std::string out;
        for (double x : v) out += (out.empty() ? "" : " ") + std::to_string(x).substr(0, 5);
        return out;
    };
    std::printf("window (offscreen) : %.3f s  (%d rows in the table; runs %s)\n",
                vellora::bench::median(windows), rows, runsOf(windows).c_str());
    std::printf("window, table hidden: %.3f s (the rest is the table's painting)\n",
                vellora::bench::median(hidden));
    std::printf("vellora-scan       : %.3f s  (runs %s)\n", vellora::bench::median(clis),
                runsOf(clis).c_str());
    std::printf(
        "window / CLI       : %.2fx the CLI's time, median of the rounds (%s; aim: 1.2x "
        "or less)\n",
        vellora::bench::median(ratios), runsOf(ratios).c_str());
    std::printf("window process peak memory: %ld KiB (ru_maxrss; the table keeps every row)\n",
                ru.ru_maxrss);
    std::printf("messages shown: %zu\n", script.shown.size());
    return 0;
}
