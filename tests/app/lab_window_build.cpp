// A build in the window against the test domain's stalled server, which takes connections and
// never answers: closing the window while its folder is asked ends the program at once, not when
// the SMB time-out runs out. Run inside the lab (scripts/testlab run ctest -L integration);
// elsewhere it skips.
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
#include "app/form1.h"
#include "app/messages.h"
#include "app/push_button.h"
#include "app/remote_reader.h"
#include "app/window_build.h"
#include "lab_fixture.h"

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
    if (vellora::app::RemoteReader::abandonedAny()) std::_Exit(status);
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
        qInfo("closed while the stalled server was asked: main returned %lld ms after the close, "
              "the process ended %lld ms after its start",
              ms, static_cast<long long>(timer.elapsed()));
        QCOMPARE(words.value(3), QByteArray("0"));  // the build is over
        QCOMPARE(words.value(5), QByteArray("1"));  // the click handler came back
        // Far below the SMB time-out (10 s) that a wait for the answer would take.
        QVERIFY(ms < 2000);
        QVERIFY(timer.elapsed() < 8000);
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--close-while-asking") == 0)
        return closeWhileAsking(argc, argv);
    vellora::app::Application app(argc, argv);
    LabWindowBuildTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "lab_window_build.moc"
