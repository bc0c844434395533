// The window's directory handlers offscreen: the directory button fills the server editor, the
// user-name option and the user-or-group field load the user list once, with the busy indicator
// and the loading label up while the directory answers. A scripted directory stands in for the
// domain; inside the test domain one case runs against the real one.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>
#include <memory>
#include <stdexcept>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/server_list_editor.h"
#include "app/window_directory.h"
#include "directory/fake_directory.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;
using vellora::directory::testing::FakeDirectory;
using vellora::directory::testing::FakeUser;

namespace {

vellora::platform::DirectoryValues named(const std::string& first, const std::string& second) {
    return {{first}, {second}};
}

QStringList shownTexts(const Messages::Script& script) {
    QStringList out;
    for (const auto& r : script.shown) out << r.text;
    return out;
}

}  // namespace

class WindowDirectoryTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    std::unique_ptr<TForm1> form_;
    FakeDirectory* directory_ = nullptr;  // owned by the window
    FakeUser user_;

    TForm1& form() { return *form_; }

  private slots:
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = std::make_unique<TForm1>();
        auto directory = std::make_unique<FakeDirectory>();
        directory_ = directory.get();
        form_->directory().useDirectory(std::move(directory), &user_);
        form_->FormCreate();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        Messages::setScript(nullptr);
    }

    void serverButtonFillsTheEditorSorted() {
        form().CBServerName->setPlainText(QStringLiteral("typed\nbefore"));
        directory_->entries = {named("srv-b", "Windows Server"), named("DC1", "Windows Server"),
                               named("Srv-A", "Windows Server")};
        // Pressed from the keyboard.
        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form().sSpeedButton2->setFocus();
        QTest::keyClick(form().sSpeedButton2, Qt::Key_Space);
        QCOMPARE(form().CBServerName->toPlainText(), QStringLiteral("DC1\nSrv-A\nsrv-b"));
        QCOMPARE(shownTexts(script_),
                 QStringList{QStringLiteral("Готово!\rКоличество добавленных серверов: 3")});
        QCOMPARE(directory_->searches.size(), size_t(1));
        QCOMPARE(QString::fromStdString(directory_->searches[0].base),
                 QStringLiteral("dc=VLAB,dc=TEST"));
    }

    // The directory's servers come in black, also after a red mark.
    void serverButtonFillsBlackAfterARedMark() {
        vellora::app::server_list::setLines(*form().CBServerName, QStringLiteral("ghost"));
        vellora::app::server_list::MarkServerLineRed(*form().CBServerName, 1);
        directory_->entries = {named("srv-b", "Windows Server"), named("DC1", "Windows Server")};
        form().sSpeedButton2Click();
        const auto doc = vellora::app::server_list::documentOf(*form().CBServerName);
        QCOMPARE(doc.lines.size(), size_t(2));
        for (const auto& line : doc.lines) {
            QCOMPARE(line.runs.size(), size_t(1));
            QCOMPARE(line.runs[0].colour, vellora::network::kBlack);
        }
        QCOMPARE(form().CBServerName->textColor(), QColor(0, 0, 0));
    }

    void serverButtonFailureKeepsWhatWasRead() {
        form().CBServerName->setPlainText(QStringLiteral("typed"));
        directory_->entries = {named("zeta", "x"), named("alpha", "x"), named("mid", "x")};
        directory_->failAfter = 2;
        form().sSpeedButton2Click();
        QCOMPARE(form().CBServerName->toPlainText(), QStringLiteral("zeta\nalpha"));
        QCOMPARE(shownTexts(script_),
                 QStringList{QStringLiteral("Не могу получить список серверов вашего домена!")});
    }

    // The indicator and the red label are on screen while the directory answers, and gone after.
    void tickingLoadsTheUserListOnceWithTheIndicatorShown() {
        directory_->entries = {named("Ivanov Petr", "ivanov"), {{}, {"nodisplay"}}};
        int seen = 0;
        directory_->beforeEntry = [&] {
            ++seen;
            QVERIFY(form().AdvWiiProgressBar1->isVisible());
            QVERIFY(form().Label1->isVisible());
        };
        form().CBUserName->setChecked(true);
        QCOMPARE(seen, 2);
        QVERIFY(!form().AdvWiiProgressBar1->isVisible());
        QVERIFY(!form().Label1->isVisible());
        QCOMPARE(form().users().entries(),
                 (std::vector<std::u16string>{u"ivanov;Ivanov Petr", u"nodisplay;"}));
        form().CBUserName->setChecked(false);
        form().CBUserName->setChecked(true);
        QCOMPARE(directory_->searches.size(), size_t(1));
        QVERIFY(script_.shown.empty());
    }

    void typingAUserTicksTheOptionAndAFailureIsShownOnce() {
        directory_->failAfter = 0;
        QTest::keyClicks(form().CBUser, QStringLiteral("iv"));
        QVERIFY(!form().CBSystem->isEnabled());
        QVERIFY(form().CBUserName->isChecked());
        QCOMPARE(directory_->searches.size(), size_t(1));
        QCOMPARE(
            shownTexts(script_),
            QStringList{QStringLiteral("Не удалось получить список пользователей вашего домена!")});
        form().CBUser->clear();
        QVERIFY(form().CBSystem->isEnabled());
        QVERIFY(form().CBUserName->isChecked());
        QTest::keyClicks(form().CBUser, QStringLiteral("x"));
        QCOMPARE(directory_->searches.size(), size_t(1));
        QCOMPARE(script_.shown.size(), size_t(1));
    }

    // A load that fails with an error of its own (not a refusal of the directory): shown once,
    // and the indicator and the label do not stay up.
    void aLoadThatThrowsTakesTheIndicatorDown() {
        directory_->entries = {named("Ivanov Petr", "ivanov")};
        directory_->beforeEntry = [] { throw std::runtime_error("нет памяти"); };
        form().CBUserName->setChecked(true);
        QVERIFY(!form().AdvWiiProgressBar1->isVisible());
        QVERIFY(!form().Label1->isVisible());
        QCOMPARE(shownTexts(script_), QStringList{QStringLiteral("нет памяти")});
        // Not tried again at every key typed into the user field.
        QTest::keyClicks(form().CBUser, QStringLiteral("iv"));
        QCOMPARE(directory_->searches.size(), size_t(1));
        QCOMPARE(script_.shown.size(), size_t(1));
        QVERIFY(!form().AdvWiiProgressBar1->isVisible());
    }

    void closingTheWindowDropsTheConnection() {
        form().close();
        QCOMPARE(directory_->closes, 1);
    }

    // Inside the test domain: the domain's own directory, read past its first page.
    void realDirectory() {
        if (qEnvironmentVariableIsEmpty("VELLORA_LAB_FIXTURE"))
            QSKIP("needs the test domain: scripts/testlab run ctest -L integration");
        TForm1 window;
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        script_.shown.clear();
        window.sSpeedButton2Click();
        const QStringList lines = window.CBServerName->toPlainText().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() > 1000, qPrintable(QString::number(lines.size())));
        for (int i = 1; i < lines.size(); ++i)  // plain letters and digits: case-blind order
            QVERIFY2(lines[i - 1].compare(lines[i], Qt::CaseInsensitive) <= 0,
                     qPrintable(lines[i - 1] + QStringLiteral(" > ") + lines[i]));
        QCOMPARE(shownTexts(script_),
                 QStringList{QStringLiteral("Готово!\rКоличество добавленных серверов: ") +
                             QString::number(lines.size())});
        window.CBUserName->setChecked(true);
        QVERIFY(window.users().entries().size() > 1000);
        QCOMPARE(script_.shown.size(), qsizetype(1));
    }
};

VELLORA_GUI_TEST_MAIN(WindowDirectoryTest)
#include "test_window_directory.moc"
