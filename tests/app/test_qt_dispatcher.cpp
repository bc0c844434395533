// The GUI thread's dispatcher: posts and sends from workers run on the GUI thread in order, and a
// shutdown releases every worker that waits, now or later.
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/qt_dispatcher.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::QtDispatcher;

class QtDispatcherTest : public QObject {
    Q_OBJECT

  private slots:
    void postsRunOnTheGuiThreadInOrder() {
        QtDispatcher d;
        std::vector<int> seen;
        bool allOnGui = true;
        QThread* gui = QThread::currentThread();
        std::thread worker([&] {
            for (int i = 0; i < 200; ++i) {
                d.post([&, i] {
                    seen.push_back(i);
                    allOnGui = allOnGui && QThread::currentThread() == gui;
                });
            }
        });
        worker.join();
        QTRY_COMPARE(seen.size(), size_t(200));
        for (int i = 0; i < 200; ++i) QCOMPARE(seen[size_t(i)], i);
        QVERIFY(allOnGui);
    }

    void sendWaitsUntilTheGuiThreadHasRunIt() {
        QtDispatcher d;
        std::atomic<bool> returned{false};
        std::atomic<bool> ok{false};
        int value = 0;  // written on the GUI thread, read by the worker after send returns
        int seenByWorker = -1;
        std::thread worker([&] {
            ok = d.send([&] { value = 42; });
            seenByWorker = value;
            returned = true;
        });
        // The worker cannot get on until the GUI thread serves its call.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QVERIFY(!returned);
        QTRY_VERIFY(returned);
        worker.join();
        QVERIFY(ok);
        QCOMPARE(seenByWorker, 42);
    }

    // Hand-offs that follow each other back to back (a walk) are served in order, and a call that
    // waits in a nested loop of the GUI thread (a modal message) does not hold up another thread's.
    void backToBackSendsAndASendDuringANestedLoop() {
        QtDispatcher d;
        std::vector<int> seen;
        std::atomic<bool> done{false};
        std::thread walker([&] {
            for (int i = 0; i < 2000; ++i) d.send([&, i] { seen.push_back(i); });
            done = true;
        });
        QTRY_VERIFY(done.load());
        walker.join();
        QCOMPARE(seen.size(), size_t(2000));
        for (int i = 0; i < 2000; ++i) QCOMPARE(seen[size_t(i)], i);

        std::atomic<bool> otherServed{false};
        std::thread first([&] {
            d.send([&] {
                std::thread second([&] { d.send([&] { otherServed = true; }); });
                QEventLoop nested;
                QTimer::singleShot(5000, &nested, &QEventLoop::quit);
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (otherServed) nested.quit();
                });
                poll.start(1);
                nested.exec();
                second.join();
            });
        });
        QTRY_VERIFY(otherServed.load());
        first.join();
    }

    void sendOnTheGuiThreadRunsInline() {
        QtDispatcher d;
        bool ran = false;
        QVERIFY(d.send([&] { ran = true; }));
        QVERIFY(ran);
    }

    void sendAfterShutdownReturnsFalse() {
        QtDispatcher d;
        d.shutdown();
        bool ran = false;
        bool ok = true;
        std::thread worker([&] { ok = d.send([&] { ran = true; }); });
        worker.join();
        QVERIFY(!ok);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void shutdownReleasesABlockedSend() {
        QtDispatcher d;
        std::atomic<int> result{-1};
        bool ran = false;
        std::thread worker([&] { result = d.send([&] { ran = true; }) ? 1 : 0; });
        // The GUI thread serves nothing meanwhile, so the worker waits (or, if slow to start,
        // arrives after the shutdown; both must end in false).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCOMPARE(result.load(), -1);
        d.shutdown();
        worker.join();
        QCOMPARE(result.load(), 0);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void postsQueuedBeforeShutdownAreDropped() {
        QtDispatcher d;
        int ran = 0;
        std::thread worker([&] { d.post([&] { ++ran; }); });
        worker.join();
        d.shutdown();
        d.post([&] { ++ran; });
        QCoreApplication::processEvents();
        QCOMPARE(ran, 0);
    }

    void aThrowingCallStillReleasesItsSender() {
        Messages::Script script;
        Messages::setScript(&script);
        QtDispatcher d;
        std::atomic<int> result{-1};
        std::thread worker(
            [&] { result = d.send([] { throw std::runtime_error("сбой"); }) ? 1 : 0; });
        QTRY_VERIFY(result.load() != -1);
        worker.join();
        Messages::setScript(nullptr);
        QCOMPARE(result.load(), 1);
        QCOMPARE(script.shown.size(), size_t(1));
        QCOMPARE(script.shown[0].text, QStringLiteral("сбой"));
    }

    void destroyingTheDispatcherDropsPendingCalls() {
        int ran = 0;
        {
            QtDispatcher d;
            std::thread worker([&] { d.post([&] { ++ran; }); });
            worker.join();
        }
        QCoreApplication::processEvents();
        QCOMPARE(ran, 0);
    }
};

VELLORA_GUI_TEST_MAIN(QtDispatcherTest)
#include "test_qt_dispatcher.moc"
