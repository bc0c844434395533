// The same local build in the window (offscreen) and in vellora-scan, in the same run: the window
// with its folder field set to a tree of about 100,000 folders, depth 0 (no limit), from the click
// on "Построить матрицу прав доступа" until the build has ended, against `vellora-scan --depth 0
// TREE` with its rows to /dev/null.
//
//   bench_window_build [TREE] [VELLORA_SCAN_BINARY]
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
    double bestWindow = 1e9, bestCli = 1e9;
    int rows = 0;
    // Best of three; a window run of more than a minute is not repeated.
    for (int run = 0; run < 3; ++run) {
        WindowRun w = runWindow(root);
        bestWindow = std::min(bestWindow, w.seconds);
        rows = w.rows;
        if (w.seconds > 60) break;
    }
    // The program after the window, each run with the tree in the cache again.
    for (int run = 0; run < 3; ++run) bestCli = std::min(bestCli, runScan(binary, tree));
    double hiddenTable = 1e9;
    for (int run = 0; run < 2; ++run) {
        const double t = runWindow(root, false).seconds;
        hiddenTable = std::min(hiddenTable, t);
        if (t > 60) break;
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("tree: %s, depth 0 (no limit)\n", tree.c_str());
    std::printf("window (offscreen) : %.3f s  (%d rows in the table)\n", bestWindow, rows);
    std::printf("window, table hidden: %.3f s (the rest is the table's painting)\n", hiddenTable);
    std::printf("vellora-scan       : %.3f s\n", bestCli);
    std::printf("window / CLI       : %.2fx the CLI's time (aim: 1.2x or less)\n",
                bestWindow / bestCli);
    std::printf("window process peak memory: %ld KiB (ru_maxrss; the table keeps every row)\n",
                ru.ru_maxrss);
    std::printf("messages shown: %zu\n", script.shown.size());
    return 0;
}
