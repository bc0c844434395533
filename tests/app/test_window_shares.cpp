// "Получить список расшаренных папок" in the window, offscreen, with servers of the test's own
// (the test domain's real servers are asked by lab_window_shares).
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/push_button.h"
#include "app/server_list_editor.h"
#include "app/server_list_file.h"
#include "app/window_shares.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;
using vellora::platform::ShareInfo;
using vellora::platform::ShareListing;
namespace server_list = vellora::app::server_list;

namespace {

// Servers by name; one of them can be held until released (a server that does not answer).
class FakeServers final : public vellora::platform::ShareEnumerator {
  public:
    // Keyed by server name; enumerate returns the stored listing unchanged, and any name not in
    // the map fails with "Connection refused", which is why the tests expect reasons such as
    // "ghost: Connection refused".
    std::map<std::u16string, ShareListing> servers;
    // When true, every server reports ClientUnavailable, even one that is in the map, because
    // enumerate checks this before the lookup.
    bool clientMissing = false;

    // Only one name can be held at a time; a second call replaces the first. It is set under the
    // mutex because a blocked enumerate reads the same name.
    void hold(std::u16string server) {
        std::lock_guard lock(mutex_);
        held_ = std::move(server);
    }
    // Clearing the name and waking all waiters lets a blocked enumerate finish. Calling it when
    // nothing is held does nothing, so cleanup can always call it.
    void release() {
        std::lock_guard lock(mutex_);
        held_.clear();
        cv_.notify_all();
    }

    // Blocks only while the requested server equals the held name. The predicate rechecks that the
    // name is empty, so a wakeup without release, or a change of the held name to another server,
    // keeps it waiting.
    ShareListing enumerate(std::u16string_view server) const override {
        {
            std::unique_lock lock(mutex_);
            if (!held_.empty() && held_ == server) cv_.wait(lock, [&] { return held_.empty(); });
        }
        // The lock is dropped before this point, so the held server's answer is chosen only after
        // release: a missing client first, then the map, then failure.
        if (clientMissing) return {ShareListing::Status::ClientUnavailable, {}, u"no client"};
        auto it = servers.find(std::u16string(server));
        if (it == servers.end()) return {ShareListing::Status::Failed, {}, u"Connection refused"};
        return it->second;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::u16string held_;
};

// Builds an Ok listing from bare share names with the other fields zeroed. The window filters
// them: for the five names given to dc1 it shows only sysvol and tree unless hidden shares are
// asked for.
ShareListing shares(std::initializer_list<const char16_t*> names) {
    ShareListing l;
    l.status = ShareListing::Status::Ok;
    for (const char16_t* n : names) l.shares.push_back(ShareInfo{n, 0, {}});
    return l;
}

// Item texts in list order, so comparisons also check ordering.
QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

class WindowSharesTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    std::unique_ptr<TForm1> form_;
    // Shared with the form through useEnumerator, so the test can still release a held worker
    // after the form is destroyed.
    std::shared_ptr<FakeServers> servers_;

  private slots:
    // The enumerator and the cleared hooks are set before FormCreate and show, so the form starts
    // with the fake servers and without the server-list hooks.
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = std::make_unique<TForm1>();
        form_->hooks().loadServerList = nullptr;
        form_->hooks().saveServerList = nullptr;
        servers_ = std::make_shared<FakeServers>();
        form_->shares().useEnumerator(servers_);
        form_->FormCreate();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    // Releasing comes first so that a worker still held by a test can return; otherwise it would
    // wait on the condition variable indefinitely.
    void cleanup() {
        servers_->release();
        form_.reset();
        Messages::setScript(nullptr);
    }

    // Three servers are queried in editor order: dc1 answers, ghost is unknown and turns red, and
    // files1 is held, so partial results and the window's responsiveness can be checked mid-run.
    void serversInOrderTheFailingOneRedAndTheWindowFreeMeanwhile() {
        TForm1& f = *form_;
        servers_->servers[u"dc1"] = shares({u"sysvol", u"tree", u"C$", u"Backup$", u"IPC$"});
        servers_->servers[u"files1"] = shares({u"data"});
        f.CBServerName->setPlainText(QStringLiteral("dc1\nghost\nfiles1\n"));
        QCOMPARE(f.ListBox1->count(), 1);  // the empty entry of the start
        // Held before the click, so the run stops at files1 after dc1 and ghost have been handled.
        servers_->hold(u"files1");
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        // While a server keeps the run waiting, the window works: timers fire, the editor types.
        QVERIFY(!f.Button1->isEnabled());
        QVERIFY(!f.Button2->isEnabled());
        QVERIFY(f.AdvWiiProgressBar1->isVisible());
        bool timerFired = false;
        // A timer firing during the run shows the event loop is not blocked by the waiting server.
        QTimer::singleShot(20, [&] { timerFired = true; });
        QTRY_VERIFY(timerFired);
        QTRY_COMPARE(entries(f.ListBox1), (QStringList{QStringLiteral("\\\\dc1\\sysvol"),
                                                       QStringLiteral("\\\\dc1\\tree")}));
        QVERIFY(f.CBServerName->isEnabled());
        QVERIFY(!f.Button1->isEnabled());
        servers_->release();
        QTRY_VERIFY(f.Button1->isEnabled());
        QVERIFY(f.Button2->isEnabled());
        QVERIFY(!f.AdvWiiProgressBar1->isVisible());
        QCOMPARE(entries(f.ListBox1),
                 (QStringList{QStringLiteral("\\\\dc1\\sysvol"), QStringLiteral("\\\\dc1\\tree"),
                              QStringLiteral("\\\\files1\\data")}));
        const auto doc = server_list::documentOf(*f.CBServerName);
        QCOMPARE(doc.lines.size(), size_t(3));
        QCOMPARE(doc.lines[0].runs.front().colour, vellora::network::kBlack);
        QCOMPARE(doc.lines[1].runs.front().colour, vellora::network::kRed);
        QCOMPARE(doc.lines[2].runs.front().colour, vellora::network::kBlack);
        // The last server returned shares: typing goes on in black.
        QCOMPARE(f.CBServerName->textColor(), QColor(0, 0, 0));
        // A failing server is shown by its red line alone, with no message box.
        QVERIFY(script_.shown.empty());

        // Hidden shares, and the list filled again from scratch.
        f.CBAdminShares->setChecked(true);
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QTRY_VERIFY(f.Button1->isEnabled());
        QCOMPARE(
            entries(f.ListBox1),
            (QStringList{QStringLiteral("\\\\dc1\\sysvol"), QStringLiteral("\\\\dc1\\tree"),
                         QStringLiteral("\\\\dc1\\Backup$"), QStringLiteral("\\\\files1\\data")}));
    }

    // After red marks: a server that answers now turns black (also with no share listed),
    // one that fails is red with its reason as the line's tooltip, and a selection the user
    // holds meanwhile keeps its colours. The saved list has no red for answering servers.
    void answeringServersTurnBlackAndTheSavedListSaysSo() {
        TForm1& f = *form_;
        QTextEdit* editor = f.CBServerName;
        servers_->servers[u"dc1"] = shares({u"tree"});
        servers_->servers[u"quiet"] = shares({u"IPC$"});  // listed as none
        server_list::setLines(*editor, QStringLiteral("dc1\nghost\nquiet\nfiles1"));
        for (int line = 1; line <= 3; ++line) server_list::MarkServerLineRed(*editor, line);
        // Holding quiet lets the test see ghost's tooltip set before the run ends, since ghost is
        // queried first.
        servers_->hold(u"quiet");
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QTRY_COMPARE(server_list::lineToolTip(*editor, 1),
                     QStringLiteral("ghost: Connection refused"));
        // The user selects all text while quiet keeps the run waiting; its answer leaves the
        // selection's colours alone.
        editor->selectAll();
        servers_->release();
        QTRY_VERIFY(f.Button1->isEnabled());
        const auto doc = server_list::documentOf(*editor);
        QCOMPARE(doc.lines.size(), size_t(4));
        const vellora::network::TextRun black{u"dc1", vellora::network::kBlack};
        // A single black run with the plain text shows the answer neither split the line nor
        // recoloured the selection.
        QCOMPARE(doc.lines[0].runs, std::vector<vellora::network::TextRun>{black});
        QCOMPARE(doc.lines[1].runs.front().colour, vellora::network::kRed);
        // quiet turns black although IPC$ is hidden and nothing is listed for it.
        QCOMPARE(doc.lines[2].runs.front().colour, vellora::network::kBlack);
        QCOMPARE(doc.lines[3].runs.front().colour, vellora::network::kRed);
        QCOMPARE(server_list::lineToolTip(*editor, 1), QStringLiteral("ghost: Connection refused"));
        QCOMPARE(server_list::lineToolTip(*editor, 3),
                 QStringLiteral("files1: Connection refused"));
        QCOMPARE(server_list::lineToolTip(*editor, 0), QString());

        // The next run: ghost answers and loses its red and its reason.
        servers_->servers[u"ghost"] = shares({u"data"});
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QTRY_VERIFY(f.Button1->isEnabled());
        QCOMPARE(server_list::documentOf(*editor).lines[1].runs.front().colour,
                 vellora::network::kBlack);
        QCOMPARE(server_list::lineToolTip(*editor, 1), QString());

        // What is written at close: red only for files1.
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        vellora::app::ServerListFile().save(&f, *editor);
        QDir::setCurrent(old);
        QFile saved(dir.filePath(QStringLiteral("serverlist.txt")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const auto written = vellora::network::readServerList(saved.readAll().toStdString());
        QCOMPARE(written.lines.size(), size_t(4));
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(written.lines[i].runs.front().colour, vellora::network::kBlack);
        QCOMPARE(written.lines[3].runs.front().colour, vellora::network::kRed);
    }

    // With no servers in the editor the run ends at once, clears the list and re-enables both
    // buttons.
    void emptyEditorEmptiesTheList() {
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QTRY_VERIFY(form_->Button1->isEnabled());
        QCOMPARE(form_->ListBox1->count(), 0);
        QVERIFY(form_->Button2->isEnabled());
    }

    // Each of the two servers produces its own message box. The line stays black, so a missing
    // client is not treated as a failing server.
    void clientMissingIsShownForEachServer() {
        servers_->clientMissing = true;
        form_->CBServerName->setPlainText(QStringLiteral("a\nb"));
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QTRY_VERIFY(form_->Button1->isEnabled());
        QCOMPARE(script_.shown.size(), size_t(2));
        QCOMPARE(script_.shown[0].text,
                 QStringLiteral("Файл NETAPI32.DLL не найден!\nЗапустите команду SFC /scannow"));
        QCOMPARE(server_list::documentOf(*form_->CBServerName).lines[0].runs.front().colour,
                 vellora::network::kBlack);
    }

    void shareListKeys() {
        QListWidget* list = form_->ListBox1;
        list->clear();
        for (const char* e : {"\\\\a\\1", "\\\\a\\2", "\\\\b\\3", "\\\\b\\4"})
            list->addItem(QString::fromLatin1(e));
        list->setFocus();
        list->item(1)->setSelected(true);
        list->item(2)->setSelected(true);
        // Delete removes the selected items 1 and 2, leaving the first and last.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(entries(list),
                 (QStringList{QStringLiteral("\\\\a\\1"), QStringLiteral("\\\\b\\4")}));
        // Ctrl+A selects the two remaining items, so the next Delete empties the list.
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectedItems().size(), 2);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->count(), 0);
    }

    void closingDuringARunDoesNotWaitForTheServer() {
        servers_->servers[u"dc1"] = shares({u"tree"});
        form_->CBServerName->setPlainText(QStringLiteral("stalled\ndc1"));
        // The first server is held, so the run is certain to be blocked when the window closes.
        servers_->hold(u"stalled");
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(!form_->Button1->isEnabled());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(form_->close());
        form_.reset();
        // Closing and destroying the form must not wait for the blocked worker; a second is
        // allowed.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // The worker comes back later to a window that is gone.
        servers_->release();
        QTest::qWait(50);
    }
};

VELLORA_GUI_TEST_MAIN(WindowSharesTest)
#include "test_window_shares.moc"
