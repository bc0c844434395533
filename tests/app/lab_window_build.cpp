// Builds in the window against the test domain. The stalled server takes connections and never
// answers: closing the window while its folder is asked ends the program at once, not when the
// SMB time-out runs out; a build clicked after cancelling such a build reads its own folder once
// the cancelled one has let go. A folder that may not be listed leaves the build incomplete, and
// the status says which. Run inside the lab (scripts/testlab run ctest -L integration); elsewhere
// it skips.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/application.h"
#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/matrix_model.h"
#include "app/messages.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/window_build.h"
#include "lab_fixture.h"
#include "scan/remote_reader.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;

namespace {

// Child mode: the window builds over a folder of the stalled server and is closed while it waits
// for the answer. Prints the milliseconds from the close to the end of main.
int closeWhileAsking(int argc, char** argv) {
    vellora::app::Application app(argc, argv);
    Messages::Script script;
    Messages::setScript(&script);
    auto form = std::make_unique<TForm1>();
    form->hooks().loadServerList = nullptr;
    form->hooks().saveServerList = nullptr;
    form->FormCreate();
    form->show();
    const QString folder = QStringLiteral("\\\\") +
                           QString::fromStdString(lab::fixture().get("LAB_STALLED_HOST")) +
                           QStringLiteral("\\share\\dir");
    form->EditFolder->setText(folder);
    QElapsedTimer sinceClose;
    bool buildRan = false;
    QTimer::singleShot(0, form.get(), [&] {
        form->Button2->click();  // returns once the root has been asked (or the window closed)
        buildRan = true;
    });
    QTimer::singleShot(500, form.get(), [&] {
        sinceClose.start();
        form->close();
    });
    QObject::connect(form.get(), &QWidget::destroyed, &app, &QCoreApplication::quit);
    QTimer::singleShot(600, &app, &QCoreApplication::quit);
    const int status = app.exec();
    const bool building = form->build().controller().building();
    form.reset();
    std::printf("closed-to-exit-ms %lld building %d ran %d\n",
                static_cast<long long>(sinceClose.elapsed()), building ? 1 : 0, buildRan ? 1 : 0);
    std::fflush(stdout);
    // As the program's main does: a read still waiting for the server is not waited for.
    if (vellora::scan::RemoteReader::abandonedAny()) std::_Exit(status);
    return status;
}

}  // namespace

class LabWindowBuildTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!lab::inLab()) QSKIP("needs the test domain: scripts/testlab run ctest -L integration");
    }

    void closingWhileAStalledServerIsAskedEndsTheProgram() {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--close-while-asking")});
        QElapsedTimer timer;
        timer.start();
        child.start();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput();
        const int at = int(out.indexOf("closed-to-exit-ms "));
        QVERIFY2(at >= 0, out.constData());
        const QList<QByteArray> words = out.mid(at).trimmed().split(' ');
        const long long ms = words.value(1).toLongLong();
        qInfo(
            "closed while the stalled server was asked: main returned %lld ms after the close, "
            "the process ended %lld ms after its start",
            ms, static_cast<long long>(timer.elapsed()));
        QCOMPARE(words.value(3), QByteArray("0"));  // the build is over
        QCOMPARE(words.value(5), QByteArray("1"));  // the click handler came back
        // Far below the SMB time-out (10 s) that a wait for the answer would take.
        QVERIFY(ms < 2000);
        QVERIFY(timer.elapsed() < 8000);
    }

    // Build over the stalled server, "Прервать" after a second, another folder, build again: the
    // second build reads its folder and ends "завершено!", whatever the first one was waiting for.
    void buildAfterCancellingAStalledBuildReadsItsOwnFolder() {
        const lab::Fixture& f = lab::fixture();
        TForm1 form;
        form.hooks().loadServerList = nullptr;
        form.hooks().saveServerList = nullptr;
        form.show();
        const QString stalled =
            QString::fromStdString(lab::uncPath(f.get("LAB_STALLED_HOST"), "data"));
        const QString tree =
            QString::fromStdString(lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE")));
        form.EditFolder->setText(stalled);
        QElapsedTimer timer;
        timer.start();
        bool firstClickReturned = false;
        QString statusAfterSecondClick;
        QTimer::singleShot(0, &form, [&] {
            form.Button2->click();  // waits for the stalled server, handling input meanwhile
            firstClickReturned = true;
        });
        QTimer::singleShot(1000, &form, [&] {
            form.BtnCancel->click();
            form.EditFolder->setText(tree);
            QVERIFY(form.Button2->isEnabled());
            form.Button2->click();
            statusAfterSecondClick = form.StatusBar1->panelText(0);
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstClickReturned && statusAfterSecondClick.size() > 0 &&
                                     !form.build().controller().building(),
                                 60000);
        qInfo("the second build ended %lld ms after the first click",
              static_cast<long long>(timer.elapsed()));
        QCOMPARE(statusAfterSecondClick, QStringLiteral("Статус: работаем..."));
        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        QVERIFY(!form.build().controller().lastBuildCancelled());
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(!form.BtnCancel->isEnabled());
        QVERIFY(form.AdvWiiProgressBar1->isHidden());
        // Only the tree share's rows: its root's and those of the folders right below it.
        auto* model = form.ListView1->matrix();
        const QString root = tree + QLatin1Char('\\');
        QVERIFY(model->rowCount() > 0);
        bool rootRows = false;
        for (int r = 0; r < model->rowCount(); ++r) {
            QVERIFY2(model->cellText(r, 0).startsWith(root), qPrintable(model->cellText(r, 0)));
            rootRows = rootRows || model->cellText(r, 0) == root;
        }
        QVERIFY(rootRows);
    }

    // A folder whose permissions may be read but which may not be listed: its own rows are in
    // the matrix, nothing below it is, and the final status names it.
    void aFolderThatMayNotBeListedLeavesTheBuildIncomplete() {
        const lab::Fixture& f = lab::fixture();
        TForm1 form;
        form.hooks().loadServerList = nullptr;
        form.hooks().saveServerList = nullptr;
        form.show();
        const std::string share = f.get("LAB_GATE_SHARE");
        const QString root = QString::fromStdString(lab::uncPath(f.get("LAB_DC_HOST"), share));
        const QString sealed = QString::fromStdString(lab::uncPath(f.get("LAB_DC_HOST"), share,
                                                                   f.get("LAB_GATE_UNLISTABLE"))) +
                               QLatin1Char('\\');
        form.EditFolder->setText(root);
        form.sSpinEdit1->setValue(0);
        form.Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.build().controller().building(), 60000);
        QCOMPARE(form.StatusBar1->panelText(0),
                 QStringLiteral("Статус: завершено не полностью! Не удалось получить список "
                                "вложенных папок: ") +
                     sealed);
        auto* model = form.ListView1->matrix();
        bool sealedRows = false;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString folder = model->cellText(r, 0);
            sealedRows = sealedRows || folder == sealed;
            QVERIFY2(!folder.startsWith(sealed) || folder == sealed, qPrintable(folder));
            QVERIFY2(model->cellText(r, 1) != QStringLiteral("ошибка"), qPrintable(folder));
        }
        QVERIFY(sealedRows);
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--close-while-asking") == 0)
        return closeWhileAsking(argc, argv);
    return vellora::testing::runGuiTests<LabWindowBuildTest>(argc, argv);
}

#include "lab_window_build.moc"
