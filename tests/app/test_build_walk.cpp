// The build's walk below its roots in the window, over real local folder trees: the depth, hidden
// folders, a cancel while the walk runs, an empty build, and closing the window while it walks or
// while it reads its roots.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/matrix_model.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "app/window_build.h"
#include "platform/text_service.h"
#include "support/gui_test.h"
#include "support/watchdog.h"
#include "walker/case_tables.h"

using vellora::app::Messages;
using vellora::app::TForm1;

namespace {

// Stands in for the walk: records whether the build started one.
class WalkSpy final : public vellora::scan::SubfolderWalk {
  public:
    void StartWalk(const std::vector<std::u16string>&, int) override { ++starts; }
    void abortWalk() override {}
    int starts = 0;
};

}  // namespace

class BuildWalkTest : public QObject {
    Q_OBJECT
  private:
    Messages::Script script_;

    static void make(const QTemporaryDir& dir, std::initializer_list<const char*> relatives) {
        for (const char* r : relatives) QVERIFY(QDir(dir.path()).mkpath(QString::fromUtf8(r)));
    }
    // Runs `act` the first time the window's loop turns while a build is under way and has read
    // `folders` subfolders (a walk of a few thousand local folders takes less time than one turn
    // of a polling wait), and waits until it has run. False when the build ended first.
    static bool whenRead(TForm1& form, qint64 folders, const std::function<void()>& act) {
        bool done = false, missed = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            const auto& controller = form.build().controller();
            if (done || missed) return;
            if (!controller.building()) {
                missed = true;
            } else if (controller.state().SubfolderCount >= folders) {
                done = true;
                act();
            }
        });
        poll.start();
        QElapsedTimer waited;
        waited.start();
        while (!done && !missed && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done;
    }

    // A tree of a x b x c folders below "big", for walks that take a while.
    static void makeBig(const QTemporaryDir& dir, int a, int b, int c) {
        QDir root(dir.path());
        for (int i = 0; i < a; ++i)
            for (int j = 0; j < b; ++j)
                for (int k = 0; k < c; ++k)
                    root.mkpath(QStringLiteral("big/a%1/b%2/c%3").arg(i).arg(j).arg(k));
    }

    // Rows per folder, the folder relative to the temporary folder without its last "/".
    static std::map<QString, int> rowsPerFolder(TForm1& form, const QTemporaryDir& dir) {
        std::map<QString, int> out;
        auto* model = form.ListView1->matrix();
        const QString base = dir.path() + QLatin1Char('/');
        for (int r = 0; r < model->rowCount(); ++r) {
            QString f = model->cellText(r, 0);
            if (f.startsWith(base)) f.remove(0, base.size());
            if (f.endsWith(QLatin1Char('/'))) f.chop(1);
            ++out[f];
        }
        return out;
    }
    static QStringList keys(const std::map<QString, int>& m) {
        QStringList k;
        for (const auto& [key, n] : m) k << key;
        return k;
    }

    static void waitForTheEnd(TForm1& form) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.build().controller().building(), 60000);
    }

  private slots:
    void initTestCase() {
        vellora::walker::BuildCaseTables(vellora::platform::systemTextService());
        Messages::setScript(&script_);
    }
    void cleanupTestCase() { Messages::setScript(nullptr); }

    void depthTwoReadsTheRootAndTheFoldersUpToTwoLevelsBelow() {
        QTemporaryDir dir;
        make(dir, {"root/A/A1/A1x", "root/A/A2", "root/.h/H1/H2", "root/B/.h2"});
        TForm1 form;
        form.show();
        form.EditFolder->setText(dir.path() + QStringLiteral("/root"));
        form.sSpinEdit1->setValue(2);
        form.Button2->click();
        // The click returns once the walk runs; until it ends the build stays cancellable.
        if (form.build().controller().building()) QVERIFY(form.BtnCancel->isEnabled());
        waitForTheEnd(form);

        const auto rows = rowsPerFolder(form, dir);
        QCOMPARE(keys(rows), (QStringList{QStringLiteral("root"), QStringLiteral("root/A"),
                                          QStringLiteral("root/A/A1"), QStringLiteral("root/A/A2"),
                                          QStringLiteral("root/B")}));
        for (const auto& [folder, n] : rows) QCOMPARE(n, rows.at(QStringLiteral("root")));
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        // The last count is every folder read.
        QCOMPARE(form.StatusBar1->panelText(2), QStringLiteral("Папок обработано: 5"));
        QVERIFY(form.StatusBar1->panelText(1).startsWith(QStringLiteral("Текущая папка: ") +
                                                         dir.path() + QStringLiteral("/root/")));
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(!form.BtnCancel->isEnabled());
        QVERIFY(form.AdvWiiProgressBar1->isHidden());
        QVERIFY(script_.shown.empty());

        // No limit: everything below the root but the hidden folders and their trees.
        form.sSpinEdit1->setValue(0);
        form.Button2->click();
        waitForTheEnd(form);
        QCOMPARE(keys(rowsPerFolder(form, dir)),
                 (QStringList{QStringLiteral("root"), QStringLiteral("root/A"),
                              QStringLiteral("root/A/A1"), QStringLiteral("root/A/A1/A1x"),
                              QStringLiteral("root/A/A2"), QStringLiteral("root/B")}));
    }

    void emptyBuildFinishesAtOnce() {
        TForm1 form;
        form.show();
        // The share list starts with one empty entry (the root of this computer): removed.
        form.ListBox1->clear();
        form.sSpinEdit1->setValue(0);
        form.Button2->click();
        waitForTheEnd(form);
        QCOMPARE(form.ListView1->matrix()->rowCount(), 0);
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(!form.BtnCancel->isEnabled());
    }

    void cancelDuringTheWalk() {
        QTemporaryDir dir;
        makeBig(dir, 10, 20, 20);  // 4,000 folders three levels below the root
        TForm1 form;
        form.show();
        form.EditFolder->setText(dir.path() + QStringLiteral("/big"));
        form.sSpinEdit1->setValue(0);
        form.Button2->click();
        bool enabled = false;
        if (!whenRead(form, 3, [&] {
                enabled = form.BtnCancel->isEnabled();
                form.BtnCancel->click();
            }))
            QSKIP("the walk ended before the cancel");
        QVERIFY(enabled);
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: отменено!"));
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(!form.BtnCancel->isEnabled());
        waitForTheEnd(form);

        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: отменено!"));
        QVERIFY(form.AdvWiiProgressBar1->isHidden());
        const auto rows = rowsPerFolder(form, dir);
        QVERIFY(rows.size() < 1 + 4000u);
        // Every folder read was read in full, the last one too.
        for (const auto& [folder, n] : rows) QCOMPARE(n, rows.at(QStringLiteral("big")));
        QCOMPARE(qint64(rows.size()), 1 + form.build().controller().state().SubfolderCount);
        // Nothing is read after the walk has ended.
        const int count = form.ListView1->matrix()->rowCount();
        QTest::qWait(100);
        QCOMPARE(form.ListView1->matrix()->rowCount(), count);
    }

    void closingDuringTheWalkEndsIt() {
        QTemporaryDir dir;
        makeBig(dir, 10, 20, 20);
        auto form = std::make_unique<TForm1>();
        form->show();
        form->EditFolder->setText(dir.path() + QStringLiteral("/big"));
        form->sSpinEdit1->setValue(0);
        form->Button2->click();
        {
            vellora::testing::Watchdog guard(std::chrono::seconds(60),
                                             "closing the window during a walk");
            if (!whenRead(*form, 3, [&] { form->close(); }))
                QSKIP("the walk ended before the close");
            const int count = form->ListView1->matrix()->rowCount();
            QTest::qWait(100);  // hand-offs that were under way are refused, not served
            QCOMPARE(form->ListView1->matrix()->rowCount(), count);
            form.reset();
        }
    }

    // The roots are read inside the click, handling the window's events before each one; a close
    // handled there ends the build: no further root is read and no walk starts.
    void closingWhileTheRootsAreReadEndsTheBuild_data() {
        QTest::addColumn<int>("rootsBeforeClose");
        QTest::newRow("at the first event pass") << 0;
        QTest::newRow("after some roots") << 1;
    }
    void closingWhileTheRootsAreReadEndsTheBuild() {
        QFETCH(int, rootsBeforeClose);
        QTemporaryDir dir;
        // Enough roots that their reading outlasts several of the build's looks at the events.
        const int roots = 6000;
        auto form = std::make_unique<TForm1>();
        form->show();
        form->ListBox1->clear();
        for (int i = 0; i < roots; ++i) {
            const QString path = dir.path() + QStringLiteral("/r%1").arg(i);
            QVERIFY(QDir().mkpath(path));
            form->ListBox1->addItem(path);
        }
        WalkSpy walk;
        auto& controller = form->build().controller();
        controller.setSubfolderWalk(&walk);

        qint64 readAtClose = -1;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (controller.state().RootCount < rootsBeforeClose) return;
            watch.stop();
            readAtClose = controller.state().RootCount;
            form->close();
        });
        watch.start();
        {
            vellora::testing::Watchdog guard(std::chrono::seconds(60),
                                             "closing the window while the roots are read");
            form->Button2->click();
        }
        if (readAtClose < 0 && controller.state().RootCount == roots)
            QSKIP("every root was read before the build's second look at the events");
        QVERIFY2(readAtClose >= 0, "the build never handled events while reading its roots");
        if (readAtClose >= roots) QSKIP("every root was read before the close");
        QVERIFY(!form->isVisible());
        QCOMPARE(controller.state().RootCount, readAtClose);
        QCOMPARE(walk.starts, 0);
        QVERIFY(!controller.building());
        QCOMPARE(form->ListView1->matrix()->rowCount(), 0);
        // A click that reaches the closed window starts nothing.
        form->Button2->click();
        QCOMPARE(controller.state().RootCount, readAtClose);
        QCOMPARE(walk.starts, 0);
        QVERIFY(script_.shown.empty());
    }
};

VELLORA_GUI_TEST_MAIN(BuildWalkTest)
#include "test_build_walk.moc"
