// Handlers show their own errors. These tests run under a plain QApplication, without the
// program's last-resort catch in Application::notify: an error that unwound through Qt's event
// delivery would fail them.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/form1.h"
#include "app/messages.h"
#include "app/push_button.h"

using vellora::app::Messages;
using vellora::app::QtDispatcher;
using vellora::app::TForm1;

namespace {

// ThrowingForm keeps TForm1's layout and wiring but replaces three click handlers with ones that
// throw. Each row of controlHandlers can then check that the form's own handling turns the throw
// into one message. Button2 and CBUserName throw std::runtime_error, and BtnCancel throws a plain
// int.
class ThrowingForm : public TForm1 {
  public:
    void Button2Click() override { throw std::runtime_error("Сбой построения"); }
    void BtnCancelClick() override { throw 42; }
    void CBUserNameClick() override { throw std::runtime_error("Сбой списка пользователей"); }
};

}  // namespace

class HandlerErrorsTest : public QObject {
    Q_OBJECT

    Messages::Script script_;

    // Passes only if the script collected exactly one message, of kind Error, with this text. The
    // count covers only the current test because init installs a fresh Script each time.
    void expectOneError(const QString& text) {
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QCOMPARE(script_.shown[0].text, text);
    }
    // Queues a zero-delay timer and lets QTRY_VERIFY spin the event loop until it fires, which
    // shows that events are still dispatched after the error.
    void expectTheLoopGoesOn() {
        bool later = false;
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY(later);
    }

  private slots:
    // Each test starts with an empty Script installed in Messages, so script_.shown holds only the
    // messages that test causes.
    void init() {
        script_ = {};
        Messages::setScript(&script_);
    }
    // Unhooks script_ from Messages, so the pointer is not left set between tests.
    void cleanup() { Messages::setScript(nullptr); }

    void controlHandlers_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("Button2") << QStringLiteral("Button2") << QStringLiteral("Сбой построения");
        // An error that is no standard exception still gets a message.
        QTest::newRow("BtnCancel")
            << QStringLiteral("BtnCancel") << QStringLiteral("Неизвестная ошибка");
        QTest::newRow("CBUserName")
            << QStringLiteral("CBUserName") << QStringLiteral("Сбой списка пользователей");
    }
    // The form must be shown and exposed before the click, because QTest::mouseClick on an
    // unmapped widget may not deliver the press and release.
    void controlHandlers() {
        QFETCH(QString, control);
        QFETCH(QString, text);
        ThrowingForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Without this step BtnCancel would be disabled, the click would be ignored and no error
        // would be collected.
        if (control == QStringLiteral("BtnCancel")) form.states().buildStarted();  // enables it
        // The data column holds the control's object name, so findChild resolves it to the button
        // or check box under test.
        auto* button = form.findChild<QAbstractButton*>(control);
        QVERIFY(button);
        // Clicks 5 px from the left edge at half the height, a point inside the control for each
        // of the three rows.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
        expectOneError(text);
        // The error must not close or hide the window.
        QVERIFY(form.isVisible());
        expectTheLoopGoesOn();
    }

    // Makes the two hooks of the form's first show and of its close throw, then checks that each
    // failure is collected on its own.
    void startUpAndShutdownSteps() {
        {
            TForm1 form;
            form.hooks().loadServerList = [] { throw std::runtime_error("Файл не прочитан"); };
            form.show();  // the first show loads the server list
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            expectOneError(QStringLiteral("Файл не прочитан"));
            // Clears the load error so that the next check counts only the save error.
            script_.shown.clear();
            form.hooks().saveServerList = [] { throw std::runtime_error("Файл не записан"); };
            // close() still returns true although the save step threw.
            QVERIFY(form.close());
            expectOneError(QStringLiteral("Файл не записан"));
        }
        // Runs after the inner scope has destroyed the form, so it also covers the form's
        // destruction.
        expectTheLoopGoesOn();
    }

    // Calls handed to the main thread by workers: a failing one is shown, its sender released,
    // and the calls after it still run.
    void handedOffCalls() {
        // QtDispatcher runs the functions it is given on the main thread. post() queues without
        // waiting for the function to run.
        QtDispatcher d;
        d.post([] { throw std::runtime_error("Сбой передачи"); });
        bool after = false;
        // Queued after the failing call. QTRY_VERIFY waits until it runs, which shows the queue
        // goes on past the throw.
        d.post([&] { after = true; });
        QTRY_VERIFY(after);
        expectOneError(QStringLiteral("Сбой передачи"));

        script_.shown.clear();
        // -1 marks "send has not returned yet". The worker stores 1 or 0 from send's result.
        std::atomic<int> result{-1};
        std::atomic<bool> next{false};
        std::thread worker([&] {
            // send blocks the worker until the main thread has run the function. The test expects
            // it to return true for a call that ran, even though it threw.
            result = d.send([] { throw std::runtime_error("Сбой чтения"); }) ? 1 : 0;
            // A second send: next becomes true only if the main thread still serves calls after
            // the failed one.
            d.send([&] { next = true; });
        });
        // QTRY_VERIFY spins the main event loop, which is what lets the worker's sends run.
        // Calling join first would block the main thread while the worker waits on send.
        QTRY_VERIFY(next.load());
        worker.join();
        QCOMPARE(result.load(), 1);
        expectOneError(QStringLiteral("Сбой чтения"));
    }
};

// Runs the tests under a plain QApplication. The Fusion style is set only if QStyleFactory can
// create it, since create returns null for an unknown style.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
    HandlerErrorsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_handler_errors.moc"
