// The build of the matrix in the window, over real local folders.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/panel_label.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "platform/text_service.h"
#include "support/gui_test.h"
#include "walker/case_tables.h"

using vellora::app::Messages;
using vellora::app::TForm1;

class WindowBuildTest : public QObject {
    Q_OBJECT
  private:
    Messages::Script script_;

    // A temporary folder readable by everyone (it is made owner-only), so that owner, owning group
    // and everyone else each hold rights.
    static void openUp(const QTemporaryDir& dir) {
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    }

    static void runBuild(TForm1& form) {
        form.Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button2->isEnabled(), 20000);
    }

  private slots:
    void initTestCase() {
        vellora::walker::BuildCaseTables(vellora::platform::systemTextService());
        Messages::setScript(&script_);
    }
    void cleanupTestCase() { Messages::setScript(nullptr); }

    void buildOverALocalFolder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        openUp(dir);
        TForm1 form;
        form.show();
        const QString root = dir.path() + QLatin1Char('/');
        form.EditFolder->setText(dir.path());

        form.Button2->click();
        // Inside the click the build has started; it ends on its own.
        QTRY_VERIFY_WITH_TIMEOUT(form.Button2->isEnabled(), 20000);

        QCOMPARE(form.StatusBar1->panelText(0), QStringLiteral("Статус: завершено!"));
        QCOMPARE(form.StatusBar1->panelText(1), QStringLiteral("Текущая папка: ") + root);
        QCOMPARE(form.StatusBar1->panelText(2), QStringLiteral("Папок обработано: 1"));
        QVERIFY(!form.BtnCancel->isEnabled());
        QVERIFY(form.AdvWiiProgressBar1->isHidden());
        QVERIFY(form.Panel6->isHidden());

        auto* model = form.ListView1->matrix();
        QVERIFY(model->rowCount() >= 3);  // owner, owning group, everyone else
        bool everyone = false;
        for (int r = 0; r < model->rowCount(); ++r) {
            QCOMPARE(model->cellText(r, 0), root);
            QCOMPARE(model->cellText(r, 2), QStringLiteral("Разрешено"));
            QCOMPARE(model->cellText(r, 4), QStringLiteral("Нет"));
            everyone = everyone || model->cellText(r, 1) == QStringLiteral("\\Everyone");
        }
        QVERIFY(everyone);
        QVERIFY(script_.shown.empty());

        // A second build replaces the rows instead of adding to them.
        const int rows = model->rowCount();
        runBuild(form);
        QCOMPARE(model->rowCount(), rows);
    }

    void unreadableFolderGivesTheErrorRow() {
        TForm1 form;
        form.show();
        form.EditFolder->setText(QStringLiteral("/nonexistent/vellora"));
        runBuild(form);
        auto* model = form.ListView1->matrix();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->cellText(0, 0), QStringLiteral("/nonexistent/vellora/"));
        for (int c = 1; c < 5; ++c) QCOMPARE(model->cellText(0, c), QStringLiteral("ошибка"));
        // Nor could the walk list it: the build does not call itself complete.
        QCOMPARE(form.StatusBar1->panelText(0),
                 QStringLiteral("Статус: завершено не полностью! Не удалось получить список "
                                "вложенных папок: /nonexistent/vellora/"));
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(form.AdvWiiProgressBar1->isHidden());
    }

    void userFilterKeepsOnlyThatAccount() {
        QTemporaryDir dir;
        openUp(dir);
        TForm1 form;
        form.show();
        form.EditFolder->setText(dir.path());
        form.CBUser->setText(QStringLiteral("Everyone"));
        runBuild(form);
        auto* model = form.ListView1->matrix();
        QCOMPARE(model->rowCount(), 1);
        // The filter mode names the account without its domain.
        QCOMPARE(model->cellText(0, 1), QStringLiteral("Everyone"));
    }
};

VELLORA_GUI_TEST_MAIN(WindowBuildTest)
#include "test_window_build.moc"
