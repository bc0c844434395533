// The history of builds in the window, offscreen: saving the full table into a history file and
// reading it back whole (texts, facts, failed folders), opening a stored build into the table,
// comparing the table with a stored build, the findings and their jump to the folder's rows,
// refusals that leave files alone, and closing the window while a job runs.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/history_dialogs.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "app/window_history.h"
#include "common/sid.h"
#include "platform/history_database.h"
#include "support/gui_test.h"
#include "support/temp_dir.h"

using vellora::app::Messages;
using vellora::app::TForm1;
namespace fs = std::filesystem;
namespace history = vellora::history;
using Row = std::vector<std::u16string>;

namespace {

vellora::scan::RowFacts entry(const char* sid, std::uint32_t mask, std::uint8_t type = 0,
                              std::uint8_t flags = 0) {
    vellora::scan::RowFacts f;
    f.entry = true;
    f.sid = *vellora::common::parseSid(sid);
    f.mask = mask;
    f.type = type;
    f.flags = flags;
    return f;
}

const Row kA1{u"/srv/a/", u"VLAB\\Finance", u"Разрешено", u"Чтение", u"Нет"};
const Row kA2{u"/srv/a/", u"Все", u"Разрешено", u"Изменение", u"Нет"};
const Row kB1{u"/srv/a/b/", u"VLAB\\Finance", u"Разрешено", u"Чтение", u"Да"};
const Row kC1{u"/srv/c/", u"ошибка доступа к папке"};

std::vector<history::FolderRecord> readAll(const fs::path& db, std::int64_t id) {
    std::u16string error;
    auto store = vellora::platform::openHistoryDatabase(db.u16string(), false, error);
    std::vector<history::FolderRecord> out;
    if (store) store->readBuild(id, [&](const history::FolderRecord& f) { out.push_back(f); });
    return out;
}

std::vector<Row> tableRows(const TForm1& form) {
    const auto& rows = form.ListView1->matrix()->rows();
    std::vector<Row> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row row;
        for (int c = 0; c < rows.textCount(r); ++c) row.emplace_back(rows.text(r, c));
        out.push_back(row);
    }
    return out;
}

// With VELLORA_SHOT_DIR set, the dialogs are saved there as pictures (for the documentation).
void shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("VELLORA_SHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QTest::qWait(200);  // painted as shown
    w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

template <class T>
T* waitForChild(QWidget& parent) {
    T* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = parent.findChild<T*>()) != nullptr; }, 5000);
    return found;
}

}  // namespace

class WindowHistoryTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<vellora::testing::TempDir> temp_;
    fs::path dir_;

    TForm1& form() { return *form_; }
    vellora::app::WindowHistory& history() { return form_->history(); }

    // The table as a build leaves it: rows folder by folder with their facts, a failed folder.
    void fillTable() {
        history().rememberFacts(
            {kA1, kA2}, {entry("S-1-5-21-1-2-3-1105", 0x1200a9), entry("S-1-1-0", 0x1301bf)});
        history().rememberFacts({kB1}, {entry("S-1-5-21-1-2-3-1105", 0x1200a9, 0, 0x10)});
        form().ListView1->matrix()->appendRows({kA1, kA2, kB1, kC1});
        form().ListView1->matrix()->setFailureReason(QStringLiteral("/srv/c/"),
                                                     QStringLiteral("Отказано в доступе"));
    }

    // A table large enough that copying it for a job takes a good part of a second.
    void fillBigTable() {
        std::vector<Row> rows;
        for (int i = 0; i < 200000; ++i)
            rows.push_back({u"/srv/big/" + QString::number(i / 4).toStdU16String() + u"/",
                            u"VLAB\\user" + QString::number(i % 4).toStdU16String(), u"Разрешено",
                            u"Чтение", u"Да"});
        form().ListView1->matrix()->appendRows(rows);
    }

    void waitForJob() { QTRY_VERIFY_WITH_TIMEOUT(!history().job().running(), 20000); }

    void save(const fs::path& db) {
        script_.fileAnswers = {QString::fromStdString(db.string())};
        history().saveAction()->trigger();
        waitForJob();
    }

    // Answers the file dialog with db and the build list with the build in `row` (newest first).
    void chooseBuild(QAction* action, const fs::path& db, int row) {
        script_.fileAnswers = {QString::fromStdString(db.string())};
        action->trigger();
        auto* dialog = waitForChild<vellora::app::BuildListDialog>(form());
        QVERIFY(dialog);
        dialog->view()->selectRow(row);
        shot(dialog, "history-builds");
        dialog->accept();
        waitForJob();
    }

    QStringList boxes() const {
        QStringList out;
        for (const auto& r : script_.shown)
            if (r.kind != Messages::Kind::OpenFile && r.kind != Messages::Kind::SaveFile)
                out << r.text;
        return out;
    }

  private slots:
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = vellora::testing::openWindow(false);
        QVERIFY(form_);
        temp_ = std::make_unique<vellora::testing::TempDir>("vellora-gui-history");
        dir_ = temp_->path();
    }
    void cleanup() {
        form_.reset();
        Messages::setScript(nullptr);
        temp_.reset();
    }

    // The commands sit after the menus' own items, and their keys reach them.
    void commandsInMenus() {
        for (QMenu* m : {form().PopupMenu1, form().PopupMenu2}) {
            const auto actions = m->actions();
            QVERIFY(actions.size() >= 5);
            QVERIFY(actions[3]->isSeparator());
            QVERIFY(actions.back()->menu() == history().menu());
        }
        QCOMPARE(history().saveAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        QTest::keyClick(form().ListView1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(boxes(), QStringList{QStringLiteral("Таблица пуста: сохранять нечего.")});
    }

    void savedBuildReadsBackWhole() {
        fillTable();
        form().ListView1ColumnClick(1);  // a sorted table keeps each folder's rows together
        const fs::path db = dir_ / "audit.vellora-history";
        save(db);
        QCOMPARE(boxes().size(), 1);
        QVERIFY2(boxes()[0].contains(QStringLiteral("папок: 3, строк: 4")), qPrintable(boxes()[0]));
        auto folders = readAll(db, 1);
        QCOMPARE(folders.size(), 3u);
        std::map<std::u16string, history::FolderRecord> byPath;
        for (auto& f : folders) byPath[f.path] = f;
        const auto& a = byPath[u"/srv/a/"];
        QCOMPARE(a.rows.size(), 2u);
        for (const auto& r : a.rows) {
            const bool everyone = r.texts == kA2;
            QVERIFY(everyone || r.texts == kA1);
            QCOMPARE(r.facts, everyone ? entry("S-1-1-0", 0x1301bf)
                                       : entry("S-1-5-21-1-2-3-1105", 0x1200a9));
        }
        QVERIFY(byPath[u"/srv/a/b/"].rows[0].facts.flags == 0x10);
        QCOMPARE(int(byPath[u"/srv/c/"].state), int(history::FolderState::Failed));
        QCOMPARE(byPath[u"/srv/c/"].reason, std::u16string(u"Отказано в доступе"));

        // Opened into the table: the rows as a build gives them, the failure's reason over its row.
        form().ListView1->matrix()->clear();
        form().history().tableCleared();
        chooseBuild(history().openAction(), db, 0);
        const auto rows = tableRows(form());
        QCOMPARE(rows.size(), 4u);
        QCOMPARE(std::count(rows.begin(), rows.end(), kC1), 1);
        const int c1 = int(std::find(rows.begin(), rows.end(), kC1) - rows.begin());
        QCOMPARE(form().ListView1->matrix()->failureReason(c1),
                 QStringLiteral("Отказано в доступе"));
        // The status bar says which stored build the table holds; saving it again would only
        // add a copy with the old date, and is refused.
        QVERIFY2(form().StatusBar1->panelText(0).startsWith(
                     QStringLiteral("Статус: сохранённая сборка №1 от ")),
                 qPrintable(form().StatusBar1->panelText(0)));
        script_.shown.clear();
        history().saveAction()->trigger();
        QCOMPARE(boxes().size(), 1);
        QVERIFY2(boxes()[0].startsWith(QStringLiteral("В таблице сохранённая сборка №1 от ")),
                 qPrintable(boxes()[0]));
    }

    // A file that is no history is refused and left as it was; a cancelled dialog does nothing.
    void refusalsLeaveFilesAlone() {
        fillTable();
        const fs::path notes = dir_ / "notes.vellora-history";
        std::ofstream(notes) << "not a database";
        save(notes);
        QCOMPARE(boxes().size(), 1);
        QVERIFY2(boxes()[0].startsWith(QStringLiteral("Сборка не сохранена: ")),
                 qPrintable(boxes()[0]));
        std::ifstream in(notes);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}),
                 std::string("not a database"));

        script_ = {};
        script_.fileAnswers = {QString()};  // cancelled
        history().openAction()->trigger();
        QVERIFY(boxes().isEmpty());
        QVERIFY(!form().findChild<vellora::app::BuildListDialog*>());
        QCOMPARE(tableRows(form()).size(), 4u);
    }

    void comparisonMarksEachKind() {
        fillTable();
        const fs::path db = dir_ / "audit.vellora-history";
        save(db);
        // Since then: Everyone's level changed, Finance's row removed, a row added, /srv/a/b/
        // vanished, /srv/d/ appeared.
        form().ListView1->matrix()->clear();
        form().history().tableCleared();
        const Row a2{u"/srv/a/", u"Все", u"Разрешено", u"Чтение", u"Нет"};
        const Row a3{u"/srv/a/", u"VLAB\\carol", u"Запрещено", u"Полный", u"Нет"};
        const Row d1{u"/srv/d/", u"VLAB\\Finance", u"Разрешено", u"Чтение", u"Нет"};
        history().rememberFacts(
            {a2, a3}, {entry("S-1-1-0", 0x1200a9), entry("S-1-5-21-1-2-3-1110", 0x1f01ff, 1)});
        form().ListView1->matrix()->appendRows({a2, a3, kC1, d1});
        form().ListView1->matrix()->setFailureReason(QStringLiteral("/srv/c/"),
                                                     QStringLiteral("Отказано в доступе"));
        chooseBuild(history().compareAction(), db, 0);
        auto* dialog = form().findChild<vellora::app::ChangesDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        auto* model = dialog->model();
        std::map<QString, QColor> kinds;  // the row's folder and account -> its colour
        for (int r = 0; r < model->rowCount(); ++r)
            kinds[model->rowTexts(r).value(1) + QLatin1Char('|') + model->rowTexts(r).value(2)] =
                model->rowColour(r);
        using K = history::ChangeKind;
        using D = vellora::app::ChangesDialog;
        const std::map<QString, QColor> expected{
            {QStringLiteral("/srv/a/|Все"), D::colourOf(K::Changed)},
            {QStringLiteral("/srv/a/|VLAB\\carol"), D::colourOf(K::Added)},
            {QStringLiteral("/srv/a/|VLAB\\Finance"), D::colourOf(K::Removed)},
            {QStringLiteral("/srv/a/b/|"), D::colourOf(K::FolderVanished)},
            {QStringLiteral("/srv/d/|"), D::colourOf(K::FolderAppeared)}};
        QCOMPARE(kinds, expected);
        const QLabel* summary = dialog->findChild<QLabel*>(QStringLiteral("changesSummary"));
        QCOMPARE(summary->text(), QStringLiteral("Добавлено строк: 1, удалено: 1, изменено: 1; "
                                                 "папок появилось: 1, исчезло: 1."));
        shot(dialog, "history-compare");
        // The same table against itself: nothing.
        save(db);
        chooseBuild(history().compareAction(), db, 0);
        dialog = form().findChild<vellora::app::ChangesDialog*>();
        QTRY_COMPARE(dialog->findChild<QLabel*>(QStringLiteral("changesSummary"))->text(),
                     QStringLiteral("Различий нет."));
    }

    // "особые разрешения" says which rights, "SID не определен" which SID, from the facts behind
    // the row; other cells say nothing more.
    void cellTooltipsTellTheRightsAndTheSid() {
        const Row special{u"/srv/s/", u"SID не определен", u"Разрешено", u"особые разрешения",
                          u"Нет"};
        history().rememberFacts({special}, {entry("S-1-5-21-1-2-3-4242", 0x1200e9)});
        auto* model = form().ListView1->matrix();
        model->appendRows({special});
        const auto tip = [&](int column) {
            return model->data(model->index(model->rowCount() - 1, column), Qt::ToolTipRole)
                .toString();
        };
        QCOMPARE(tip(1), QStringLiteral("SID: S-1-5-21-1-2-3-4242"));
        QVERIFY2(tip(3).startsWith(QStringLiteral("Права: чтение данных")), qPrintable(tip(3)));
        QVERIFY2(tip(3).contains(QStringLiteral("удаление вложенных")), qPrintable(tip(3)));
        QVERIFY(tip(2).isEmpty());
    }

    void findingsJumpToTheFolder() {
        fillTable();
        form().EditFilter->setText(QStringLiteral("Finance"));
        form().sSpeedButton3Click();
        QVERIFY(form().ListView2->isVisible());
        history().findingsAction()->trigger();
        auto* dialog = form().findChild<vellora::app::FindingsDialog*>();
        QVERIFY(dialog);
        auto* model = dialog->model();
        int openWrite = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->rowTexts(r).value(0) == QStringLiteral("OPEN_WRITE")) openWrite = r;
        QVERIFY(openWrite >= 0);
        shot(dialog, "history-findings");
        QCOMPARE(model->rowTexts(openWrite).value(1), QStringLiteral("/srv/a/"));
        QCOMPARE(model->rowTexts(openWrite).value(2), QStringLiteral("Все"));
        auto* view = dialog->view();
        const QRect cell = view->visualRect(model->index(openWrite, 1));
        // A view takes a double click on the row its first press went to.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        // The full table comes back with the folder's two rows selected.
        QVERIFY(form().ListView1->isVisible());
        const auto selected = form().ListView1->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 2);
        for (const auto& index : selected)
            QCOMPARE(form().ListView1->matrix()->cellText(index.row(), 0),
                     QStringLiteral("/srv/a/"));
    }

    // A save stopped while the table is still being copied (the copy runs under the job's box)
    // writes nothing, and the window saves the same table whole afterwards.
    void cancelWhileCopying() {
        fillBigTable();
        const fs::path db = dir_ / "big.vellora-history";
        script_.fileAnswers = {QString::fromStdString(db.string())};
        history().saveAction()->trigger();
        auto* box = form().findChild<QProgressDialog*>(QStringLiteral("jobProgress"));
        QVERIFY(box && box->isVisible());
        auto* cancel = box->findChild<QPushButton*>();
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!history().job().running());
        QVERIFY(!fs::exists(db));
        QVERIFY(boxes().isEmpty());
        save(db);
        QCOMPARE(boxes(), QStringList{QStringLiteral(
                              "Сборка сохранена в историю под номером 1 (папок: 50000, строк: "
                              "200000).")});
        QCOMPARE(readAll(db, 1).size(), std::size_t{50000});
    }

    // Closing the window while a large table is being copied or saved ends the job; the history
    // is left usable, with the build marked as not whole if it got in at all.
    void closingWhileSaving() {
        fillBigTable();
        const fs::path db = dir_ / "big.vellora-history";
        script_.fileAnswers = {QString::fromStdString(db.string())};
        history().saveAction()->trigger();
        QVERIFY(history().job().running());
        form().close();
        form_.reset();
        if (!fs::exists(db)) return;  // closed during the copy
        std::u16string error;
        auto store = vellora::platform::openHistoryDatabase(db.u16string(), false, error);
        QVERIFY2(store, qPrintable(QString::fromStdU16String(error)));
        for (const auto& b : store->builds())
            QVERIFY(b.state != history::BuildState::Finished || b.folderCount == 50000);
    }
};

VELLORA_GUI_TEST_MAIN(WindowHistoryTest)
#include "test_window_history.moc"
