// "Кто имеет доступ…" in the window against the test domain: on the folder whose ACL denies
// writing to a group that carol reaches only through two nesting levels, the dialog lists carol
// with that deny among the entries that decided her access. Run inside the lab (scripts/testlab
// run ctest -L integration); elsewhere it skips.
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <memory>

#include "access/access_words.h"
#include "app/access_dialogs.h"
#include "app/form1.h"
#include "app/history_dialogs.h"
#include "app/matrix_model.h"
#include "app/messages.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/window_access.h"
#include "app/window_build.h"
#include "lab_fixture.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;

class LabWindowAccessTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!lab::inLab()) QSKIP("needs the test domain: scripts/testlab run ctest -L integration");
        // The administrator's ticket, as an auditor would run the window: share permissions are
        // given to administrators only.
        const auto& f = lab::fixture();
        // One cache a process: the test runs twice at once (through our client, and through the
        // library alone).
        const QByteArray cache = "FILE:/tmp/vellora-lab-window-access-" +
                                 QByteArray::number(QCoreApplication::applicationPid()) + ".ccache";
        qputenv("KRB5CCNAME", cache);
        QProcess kinit;
        kinit.start(QStringLiteral("kinit"),
                    {QString::fromStdString(f.get("LAB_ADMIN_USER") + "@" + f.get("LAB_REALM"))});
        QVERIFY(kinit.waitForStarted());
        kinit.write(QByteArray::fromStdString(f.get("LAB_ADMIN_PASSWORD") + "\n"));
        kinit.closeWriteChannel();
        QVERIFY(kinit.waitForFinished(30000));
        QVERIFY2(kinit.exitCode() == 0, kinit.readAllStandardError().constData());
    }

    void whoHasAccessShowsTheNestedDeny() {
        const auto& f = lab::fixture();
        Messages::Script script;
        Messages::setScript(&script);
        auto form = vellora::testing::openWindow(false);
        QVERIFY(form);
        const std::u16string folder =
            QString::fromStdString(
                lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_ACCESS_SHARE"), "Access/Nested") +
                "\\")
                .toStdU16String();
        form->ListView1->matrix()->appendRows(
            {{folder, u"VLAB\\" + QString::fromStdString(f.get("LAB_GROUP_OUTER")).toStdU16String(),
              u"Запрещено", u"Запись", u"Нет"}});
        form->ListView1->selectRow(0);
        form->access().whoAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!form->access().job().running(), 120000);
        auto* dialog = form->findChild<vellora::app::WhoDialog*>();
        QVERIFY(dialog);
        QString carol;
        const QString person = QString::fromStdString(f.get("LAB_NEST_USER"));
        for (int r = 0; r < dialog->model()->rowCount(); ++r)
            if (dialog->model()->rowTexts(r).value(0) == person)
                carol = dialog->model()->rowTexts(r).join(QLatin1Char('|'));
        qInfo("share: %s; carol: %s", qPrintable(dialog->shareText()), qPrintable(carol));
        QVERIFY2(!carol.isEmpty(), qPrintable(dialog->problemsText()));
        QVERIFY2(carol.contains(QString::fromStdString(f.get("LAB_GROUP_OUTER")) +
                                QStringLiteral(" запрещено")),
                 qPrintable(carol));
        // Her folder level lacks what the deny takes (creating files), and says so in words.
        QVERIFY2(
            carol.section(QLatin1Char('|'), 3, 3) ==
                QString::fromStdU16String(vellora::access::effectiveLevelText(0x1301BFu & ~0x116u)),
            qPrintable(carol));
        form.reset();
        Messages::setScript(nullptr);
    }

    // Reading a share's permissions and a server's local group (Samba's RPC client) must leave the
    // window's later builds as they were: the same build before and after gives the same rows,
    // byte for byte. (The access share: no other test adds folders to it meanwhile.)
    void aBuildAfterTheAccessDialogGivesTheSameRows() {
        const auto& f = lab::fixture();
        Messages::Script script;
        Messages::setScript(&script);
        auto form = vellora::testing::openWindow(false);
        QVERIFY(form);
        form->EditFolder->setText(
            QString::fromStdString(lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_ACCESS_SHARE"))));
        form->sSpinEdit1->setValue(2);
        const auto rows = [&] {
            QStringList rows;
            auto* model = form->ListView1->matrix();
            for (int r = 0; r < model->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < 5; ++c) cells << model->cellText(r, c);
                rows << cells.join(QLatin1Char('\t'));
            }
            return rows;
        };
        form->Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form->build().controller().building(), 120000);
        const QStringList before = rows();
        QCOMPARE(form->StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        QVERIFY2(before.filter(QStringLiteral("\\Nested\\")).size() > 0,
                 qPrintable(before.join(QLatin1Char('\n'))));
        form->ListView1->selectRow(0);
        form->access().whoAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!form->access().job().running(), 120000);
        auto* dialog = form->findChild<vellora::app::WhoDialog*>();
        QVERIFY(dialog);
        QVERIFY2(dialog->problemsText().isEmpty(), qPrintable(dialog->problemsText()));
        dialog->close();
        form->Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form->build().controller().building(), 120000);
        const QStringList after = rows();
        QCOMPARE(form->StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        for (int i = 0; i < std::min(before.size(), after.size()); ++i)
            QCOMPARE(after[i], before[i]);
        QCOMPARE(after.size(), before.size());
        form.reset();
        Messages::setScript(nullptr);
    }
};

VELLORA_GUI_TEST_MAIN(LabWindowAccessTest)
#include "lab_window_access.moc"
