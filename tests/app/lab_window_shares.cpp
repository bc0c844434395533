// "Получить список расшаренных папок" in the window against the test domain's real servers: the
// domain controller, the standalone server, the refusing ghost and the stalled server. Run inside
// the lab (scripts/testlab run ctest -L integration); elsewhere every test skips.
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/application.h"
#include "app/busy_indicator.h"
#include "app/folder_opener.h"
#include "app/form1.h"
#include "app/messages.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/server_list_editor.h"
#include "app/spin_edit.h"
#include "lab_fixture.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;
namespace server_list = vellora::app::server_list;

namespace {

// Reads one key of the lab fixture as a QString.
QString fx(const char* key) {
    return QString::fromStdString(lab::fixture().get(key));
}

// The entries a server's shares give: "\\" + server + "\" + share, for every share the rule lists.
QStringList entriesOf(const QString& server, const QStringList& shares) {
    QStringList out;
    // For the server "s" and the shares {"A", "B"}, this gives "\\s\A" and "\\s\B".
    for (const QString& s : shares) out << QStringLiteral("\\\\") + server + QLatin1Char('\\') + s;
    return out;
}

// The domain controller's shares (name:type in the fixture) in the order the server lists them.
QStringList dcShares(bool hidden) {
    QStringList out;
    for (const std::string& entry : lab::fixture().list("LAB_DC_SHARES")) {
        // Takes the name before the last colon. If an entry has no colon, rfind returns npos and
        // the whole entry stays the name.
        const QString name = QString::fromStdString(entry.substr(0, entry.rfind(':')));
        const int dollar = int(name.indexOf(QLatin1Char('$')));
        // With hidden shares on, a '$' name is listed unless its '$' sits at index 1 (such as
        // "C$") or it is ADMIN$, IPC$ or print$: "Backup$" is listed, "C$" is not. Without hidden
        // shares, only names with no '$' are listed.
        const bool listed = hidden ? dollar != 1 && name != QStringLiteral("ADMIN$") &&
                                         name != QStringLiteral("IPC$") &&
                                         name != QStringLiteral("print$")
                                   : dollar < 0;
        if (listed) out << name;
    }
    return out;
}

// The list's item texts, in row order.
QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// The first run's colour stands for the whole line. at() throws if the line index is past the
// document's lines.
std::uint32_t colourOfLine(QTextEdit* editor, int index) {
    const auto doc = server_list::documentOf(*editor);
    return doc.lines.at(size_t(index)).runs.front().colour;
}

// Child mode: a window asks the stalled server and is closed a moment later; the process must end
// within two seconds of the close. Prints the milliseconds from the close to the end of main.
int closeDuringRun(int argc, char** argv) {
    vellora::app::Application app(argc, argv);
    Messages::Script script;
    Messages::setScript(&script);
    auto form = std::make_unique<TForm1>();
    form->hooks().loadServerList = nullptr;
    form->hooks().saveServerList = nullptr;
    form->FormCreate();
    form->show();
    form->CBServerName->setPlainText(fx("LAB_STALLED_HOST"));
    QElapsedTimer sinceClose;
    // A zero-delay timer starts the enumeration once the event loop runs; the close follows 500 ms
    // later and starts the clock.
    QTimer::singleShot(0, form.get(), [&] { form->Button1Click(); });
    QTimer::singleShot(500, form.get(), [&] {
        sinceClose.start();
        form->close();
    });
    // The loop ends when the form is destroyed, or at 600 ms in any case, so exec returns even if
    // closing does not destroy the window.
    QObject::connect(form.get(), &QWidget::destroyed, &app, &QCoreApplication::quit);
    QTimer::singleShot(600, &app, &QCoreApplication::quit);
    const int status = app.exec();
    form.reset();
    // The parent test finds this line and reads the number after the 18-character prefix.
    std::printf("closed-to-exit-ms %lld\n", static_cast<long long>(sinceClose.elapsed()));
    // Flushed so the parent can read the line from the pipe once the child ends.
    std::fflush(stdout);
    return status;
}

}  // namespace

class LabWindowSharesTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    // A fresh window for each test, created in init and destroyed in cleanup.
    std::unique_ptr<TForm1> form_;

    // Runs the enumeration of the given lines and returns the milliseconds it took.
    qint64 enumerate(const QString& lines) {
        form_->CBServerName->setPlainText(lines);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        // Button1 is disabled while an enumeration runs; if it is not enabled again within 60 s,
        // the result is -1.
        if (!QTest::qWaitFor([&] { return form_->Button1->isEnabled(); }, 60000)) return -1;
        return timer.elapsed();
    }

  private slots:
    void initTestCase() {
        if (!lab::inLab()) QSKIP("needs the test domain: scripts/testlab run ctest -L integration");
    }
    void init() {
        // Resetting the script drops messages shown during an earlier test.
        script_ = {};
        Messages::setScript(&script_);
        form_ = vellora::testing::openWindow(false);
        QVERIFY(form_);
    }
    void cleanup() {
        // The window goes before the script is unset, so any message it shows while closing still
        // lands in the script.
        form_.reset();
        Messages::setScript(nullptr);
    }

    void controllerGhostAndStandaloneServer() {
        const QString dc = fx("LAB_DC_HOST"), ghost = fx("LAB_GHOST_HOST"), fs = fx("LAB_FS_HOST");
        const qint64 ms = enumerate(dc + QLatin1Char('\n') + ghost + QLatin1Char('\n') + fs);
        QVERIFY(ms >= 0);
        qInfo("three servers in %lld ms", static_cast<long long>(ms));
        // The ghost refuses and adds no entries; only the controller's and the standalone server's
        // shares appear, in line order.
        QCOMPARE(entries(form_->ListBox1),
                 entriesOf(dc, dcShares(false)) + entriesOf(fs, {fx("LAB_FS_SHARE")}));
        QCOMPARE(colourOfLine(form_->CBServerName, 0), vellora::network::kBlack);
        // The ghost's line turns red, while the lines of servers that answered stay black.
        QCOMPARE(colourOfLine(form_->CBServerName, 1), vellora::network::kRed);
        QCOMPARE(colourOfLine(form_->CBServerName, 2), vellora::network::kBlack);
        QVERIFY(form_->Button1->isEnabled());
        QVERIFY(form_->Button2->isEnabled());
        QVERIFY(!form_->AdvWiiProgressBar1->isVisible());
        // Nothing was shown to the user.
        QVERIFY(script_.shown.empty());
    }

    void hiddenSharesAddExactlyWhatTheRuleAllows() {
        const QString dc = fx("LAB_DC_HOST");
        form_->CBAdminShares->setChecked(true);
        QVERIFY(enumerate(dc) >= 0);
        const QStringList hidden = entriesOf(dc, dcShares(true));
        QCOMPARE(entries(form_->ListBox1), hidden);
        // Backup$ passes the hidden-share rule, and ADMIN$ is always excluded.
        QVERIFY(hidden.contains(QStringLiteral("\\\\") + dc + QStringLiteral("\\Backup$")));
        QVERIFY(!hidden.contains(QStringLiteral("\\\\") + dc + QStringLiteral("\\ADMIN$")));
    }

    void stalledServerTurnsRedWhileTheWindowAnswers() {
        const QString stalled = fx("LAB_STALLED_HOST"), dc = fx("LAB_DC_HOST");
        form_->CBServerName->setPlainText(stalled + QLatin1Char('\n') + dc);
        // The window's loop keeps running: a timer every 50 ms, and a click on the option box.
        QElapsedTimer sinceTick;
        // The ticker records the longest gap between 50 ms ticks, so a blocked event loop would
        // show up as a gap of a second or more.
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.start();
        });
        ticker.start();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        // After a second the stalled server has still not answered, so the button stays disabled.
        QTest::qWait(1000);
        QVERIFY(!form_->Button1->isEnabled());
        // The checkbox still reacts during the run.
        QTest::mouseClick(form_->CBAdminShares, Qt::LeftButton);
        QVERIFY(form_->CBAdminShares->isChecked());
        QVERIFY(QTest::qWaitFor([&] { return form_->Button1->isEnabled(); }, 45000));
        const qint64 ms = timer.elapsed();
        ticker.stop();
        qInfo("stalled server and the controller in %lld ms; longest pause of the window %lld ms",
              static_cast<long long>(ms), static_cast<long long>(longestGap));
        // The whole run must finish within 35 s, with the stalled server included.
        QVERIFY2(ms < 35000, qPrintable(QString::number(ms)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QCOMPARE(colourOfLine(form_->CBServerName, 0), vellora::network::kRed);
        // The controller's worker started after the click: it lists hidden shares too.
        QCOMPARE(entries(form_->ListBox1), entriesOf(dc, dcShares(true)));
    }

    void enumerationDuringABuild() {
        // A build over the bench share (two thousand folders) reads while the servers are asked:
        // both run, and the enumeration's end enables the build button while the walk goes on.
        const QString dc = fx("LAB_DC_HOST"), files1 = fx("LAB_FS_HOST");
        // The list holds only the bench share, which is therefore the build's only target.
        form_->ListBox1->clear();
        form_->ListBox1->addItem(QStringLiteral("\\\\") + dc + QLatin1Char('\\') +
                                 fx("LAB_BENCH_SHARE"));
        form_->sSpinEdit1->setValue(0);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        // The cancel button being enabled shows the build has started before the enumeration
        // begins.
        QVERIFY(form_->BtnCancel->isEnabled());
        form_->CBServerName->setPlainText(dc + QLatin1Char('\n') + files1);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return form_->Button1->isEnabled(); }, 30000));
        // Enumeration's end enables the build button even while the build may still be running.
        QVERIFY(form_->Button2->isEnabled());
        QCOMPARE(entries(form_->ListBox1),
                 entriesOf(dc, dcShares(false)) + entriesOf(files1, {fx("LAB_FS_SHARE")}));
        const qint64 enumerated = timer.elapsed();
        // Recorded only for the log line; the test does not depend on it.
        const bool walkStillRunning = form_->BtnCancel->isEnabled();
        QVERIFY(QTest::qWaitFor([&] { return !form_->BtnCancel->isEnabled(); }, 120000));
        qInfo("enumeration %lld ms, the walk %s then; build done after %lld ms, %d rows",
              static_cast<long long>(enumerated), walkStillRunning ? "still running" : "done",
              static_cast<long long>(timer.elapsed()), form_->ListView1->model()->rowCount());
        // The build must give more rows than the bench share has folders.
        QVERIFY(form_->ListView1->model()->rowCount() > fx("LAB_BENCH_FOLDERS").toInt());
    }

    // A build of the tree share: the folder the test user may not read gets its error row, which
    // says why in its tooltip. A share's folder opens once the server has said it is a folder; the
    // folder the user may not list is refused with the server's reason.
    void errorRowReasonAndOpeningShareFolders() {
        // The trailing backslash matches the way folder cells are written, so root + name + "\"
        // finds a row.
        const QString root = QStringLiteral("\\\\") + fx("LAB_DC_HOST") + QLatin1Char('\\') +
                             fx("LAB_TREE_SHARE") + QLatin1Char('\\');
        form_->EditFolder->setText(root);
        form_->sSpinEdit1->setValue(1);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !form_->BtnCancel->isEnabled(); }, 60000));
        vellora::app::ResultTable& table = *form_->ListView1;
        QTRY_VERIFY(table.model()->rowCount() > 0);
        // Returns the row whose folder cell is exactly that folder, or -1 if there is none.
        auto rowOf = [&](const QString& folder) {
            for (int r = 0; r < table.model()->rowCount(); ++r)
                if (table.matrix()->cellText(r, 0) == root + folder + QLatin1Char('\\')) return r;
            return -1;
        };
        const int unreadable = rowOf(fx("LAB_TREE_UNREADABLE"));
        QVERIFY(unreadable >= 0);
        QCOMPARE(table.matrix()->cellText(unreadable, 1), QStringLiteral("ошибка"));
        // The reason lives in the tooltip of the status column.
        const QString reason = table.model()->index(unreadable, 1).data(Qt::ToolTipRole).toString();
        qInfo("error row's tooltip: %s", qPrintable(reason));
        QVERIFY(!reason.isEmpty());
        // The reason must be specific, not the generic text for an unknown cause.
        QVERIFY(reason != QStringLiteral("Папку не удалось прочитать, причина неизвестна."));

        // The opener's script records the URLs instead of opening them, so the test can inspect
        // them.
        vellora::app::FolderOpener::Script opened;
        vellora::app::FolderOpener::setScript(&opened);
        const int finance = rowOf(QStringLiteral("Finance"));
        QVERIFY(finance >= 0);
        table.selectRow(finance);
        form_->N1->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(opened.opened.size(), size_t(1), 15000);
        QCOMPARE(opened.opened[0].toString(), QStringLiteral("smb://") + fx("LAB_DC_HOST") +
                                                  QLatin1Char('/') + fx("LAB_TREE_SHARE") +
                                                  QStringLiteral("/Finance/"));
        table.selectRow(unreadable);
        form_->N1->trigger();
        // The refusal shows exactly one message instead of opening anything.
        QTRY_COMPARE_WITH_TIMEOUT(script_.shown.size(), size_t(1), 15000);
        vellora::app::FolderOpener::setScript(nullptr);
        qInfo("refused: %s", qPrintable(script_.shown[0].text));
        QVERIFY(script_.shown[0].text.startsWith(QStringLiteral("Не удалось открыть папку «") +
                                                 root + fx("LAB_TREE_UNREADABLE")));
        // The unreadable folder added no second URL.
        QCOMPARE(opened.opened.size(), size_t(1));
        script_.shown.clear();
    }

    void closingDuringARunEndsTheProgram() {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--close-during-run")});
        QElapsedTimer timer;
        timer.start();
        child.start();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput();
        const int at = int(out.indexOf("closed-to-exit-ms "));
        QVERIFY2(at >= 0, out.constData());
        // 18 is the length of "closed-to-exit-ms ", so what follows is the number.
        const long long ms = out.mid(at + 18).trimmed().toLongLong();
        qInfo(
            "closed during the stalled server's enumeration: main returned %lld ms after the "
            "close, the process ended %lld ms after its start",
            ms, static_cast<long long>(timer.elapsed()));
        // Well below any wait for the stalled server's answer; the whole child must also end
        // within 6 s.
        QVERIFY(ms < 2000);
        QVERIFY(timer.elapsed() < 6000);
    }
};

// The same binary serves as the child process when started with this flag.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--close-during-run") == 0)
        return closeDuringRun(argc, argv);
    return vellora::testing::runGuiTests<LabWindowSharesTest>(argc, argv);
}

#include "lab_window_shares.moc"
