// The group-membership panel and the two exports in the window, offscreen: the option's check
// marks and the panel, a click on a row listing the group's members, and the files the export
// buttons write from the full table, whatever table is visible. A scripted directory stands in for
// the domain; inside the test domain one case runs against the real one.
#include <signal.h>
#include <sys/resource.h>

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/window_directory.h"
#include "directory/fake_directory.h"
#include "support/gui_test.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

using vellora::app::Messages;
using vellora::app::TForm1;
using vellora::directory::testing::FakeUser;
namespace fs = std::filesystem;

namespace {

// Group queries answered by the group's name.
class Groups final : public vellora::platform::DirectoryConnection {
  public:
    // Group name mapped to the distinguished names of its members; tests fill it before clicking a
    // row.
    std::map<std::string, std::vector<std::string>> members;
    // Answers a query by scanning every group and passing one entry, the group's name plus its
    // member names, for each group whose "(name=X)" term appears in the filter; the outcome is
    // always default-constructed. A filter holding "(name=Finance)" yields only Finance with its
    // two names; a filter matching no group yields nothing.
    vellora::platform::DirectoryOutcome search(
        const vellora::platform::DirectorySearch& s,
        const std::function<void(vellora::platform::DirectoryValues&&)>& onEntry) override {
        for (const auto& [name, dns] : members)
            if (s.filter.find("(name=" + name + ")") != std::string::npos) onEntry({{name}, dns});
        return {};
    }
    void close() override {}
};

// The message boxes shown (the script records the file dialogs too).
std::vector<Messages::Record> boxes(const Messages::Script& script) {
    // Keeps every record except the open and save file dialogs, so the counts and texts compared
    // below are the message boxes alone.
    std::vector<Messages::Record> out;
    for (const auto& r : script.shown)
        if (r.kind != Messages::Kind::OpenFile && r.kind != Messages::Kind::SaveFile)
            out.push_back(r);
    return out;
}

// The texts of those boxes in the order they were shown.
QStringList shownTexts(const Messages::Script& script) {
    QStringList out;
    for (const auto& r : boxes(script)) out << r.text;
    return out;
}

// Runs the Python reader that sits beside this source, under support, with a mode and the file,
// and returns all it printed; if the process cannot be started the result is empty, which fails
// the comparisons that follow.
QString readBack(const char* mode, const fs::path& file) {
    const fs::path script = fs::path(__FILE__).parent_path() / "../support/read_export.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' " + mode + " '" + file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        // Reads the pipe in 64 KiB chunks until fread returns 0, so output of any length is kept
        // whole.
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        ::pclose(p);
    }
    return QString::fromStdString(out);
}

// Clicks a row of a table, as the user does.
void clickRow(vellora::app::ResultTable* table, int row) {
    // Aims at the centre of the row's second column, so the click lands on a cell of that row
    // through the viewport, as a mouse click would.
    const QRect rect = table->visualRect(table->model()->index(row, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

class GroupExportTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    std::unique_ptr<TForm1> form_;
    // Raw pointer into the Groups that init hands to the window; it is valid only until form_ is
    // reset in cleanup.
    Groups* groups_ = nullptr;  // owned by the window
    FakeUser user_;
    std::unique_ptr<vellora::testing::TempDir> temp_;
    fs::path dir_;

    TForm1& form() { return *form_; }

    // FormCreate runs before show, and the wait for exposure ensures clicks and visibility checks
    // act on a mapped window.
    void showWindow(TForm1& window) {
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

  private slots:
    // Each test gets an empty script, a new window whose directory is the scripted Groups with the
    // fake user, and its own temporary folder, so file answers and shown boxes never carry over
    // between tests.
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = std::make_unique<TForm1>();
        auto groups = std::make_unique<Groups>();
        groups_ = groups.get();
        form_->directory().useDirectory(std::move(groups), &user_);
        showWindow(*form_);
        temp_ = std::make_unique<vellora::testing::TempDir>("vellora-gui-export");
        dir_ = temp_->path();
    }
    // The window goes first, taking the Groups it owns with it, then the script it reports to,
    // then the folder its exports may have written into.
    void cleanup() {
        form_.reset();
        Messages::setScript(nullptr);
        temp_.reset();
    }

    // The toolbar action and the menu item stay checked together and the panel follows them;
    // Panel5Click also turns the option off and hides the panel.
    void optionMarksAndPanel() {
        QVERIFY(form().Panel3->isHidden());
        form().G1->trigger();
        QVERIFY(form().G1->isChecked() && form().MenuItem2->isChecked());
        QVERIFY(form().Panel3->isVisible());
        form().MenuItem2->trigger();
        QVERIFY(!form().G1->isChecked() && !form().MenuItem2->isChecked());
        QVERIFY(form().Panel3->isHidden());
        form().MenuItem2->trigger();
        form().Panel5Click();
        QVERIFY(!form().G1->isChecked() && !form().MenuItem2->isChecked());
        QVERIFY(form().Panel3->isHidden());
    }

    void clickListsTheGroupsMembers() {
        // All Staff holds the Finance group and one user, Finance holds two users, so the expected
        // listing is one level deep.
        groups_->members["All Staff"] = {"CN=Finance,CN=Users,DC=vlab,DC=test",
                                         "CN=Lab User,CN=Users,DC=vlab,DC=test"};
        groups_->members["Finance"] = {"CN=Иванов Иван,OU=Staff,DC=vlab,DC=test",
                                       "CN=Bob Brown,CN=Users,DC=vlab,DC=test"};
        // Row 0 names a group Groups knows; row 1 is a built-in group, checked at the end.
        form().ListView1->matrix()->appendRows(
            {{u"\\\\dc1\\tree\\", u"VLAB\\All Staff", u"Разрешено", u"Чтение", u"Да"},
             {u"\\\\dc1\\tree\\", u"BUILTIN\\Administrators", u"Разрешено", u"Полный", u"Да"}});
        // Option off: the click empties the list and asks nothing.
        form().Memo1->setPlainText(QStringLiteral("old"));
        // With the option off the old text is cleared and no query is needed.
        clickRow(form().ListView1, 0);
        QCOMPARE(form().Memo1->toPlainText(), QString());

        form().G1->trigger();
        clickRow(form().ListView1, 0);
        // A nested group's members follow it, indented six spaces; each entry shows the value of
        // its first CN part.
        QCOMPARE(form().Memo1->toPlainText(),
                 QStringLiteral("Finance\n      Иванов Иван\n      Bob Brown\nLab User"));
        QVERIFY(form().AdvWiiProgressBar1->isHidden());
        // A built-in group leaves the list empty.
        clickRow(form().ListView1, 1);  // a built-in group
        QCOMPARE(form().Memo1->toPlainText(), QString());
    }

    // With a filter showing 1 row of 200, sorted by "Тип доступа" and that column dragged to the
    // front: both files hold the 200 rows in sorted order; the CSV in the displayed column order,
    // the workbook in the defined one.
    void exportsWriteTheFullTable() {
        // 200 full rows plus one error row with two cells make 201 rows; with the header the
        // expected file has 202.
        std::vector<std::vector<std::u16string>> rows;
        for (int i = 0; i < 200; ++i) {
            const std::u16string n = QString::number(i).toStdU16String();
            rows.push_back({u"\\\\srv\\share\\f" + n + u"\\", u"VLAB\\user" + n,
                            i % 3 ? u"Разрешено" : u"Запрещено", u"Чтение", u"Да"});
        }
        // A folder with a comma and a short row exercise the CSV quoting and the missing cells.
        rows.push_back({u"\\\\srv\\share\\Smith, John\\", u"ошибка доступа к папке"});
        form().ListView1->matrix()->appendRows(rows);
        // Sorting on column 2 reorders the stored rows; moving that section to the front changes
        // only the displayed order.
        form().ListView1ColumnClick(2);
        form().ListView1->horizontalHeader()->moveSection(2, 0);
        form().EditFilter->setText(QStringLiteral("Smith"));
        // The filter leaves one visible row in the second table, yet both exports must still write
        // all 201.
        form().sSpeedButton3Click();
        QVERIFY(form().ListView2->isVisible());
        QCOMPARE(form().ListView2->model()->rowCount(), 1);

        // Expected rows are built from the store after the sort, column 2 first, matching the
        // displayed header order.
        const auto& store = form().ListView1->matrix()->rows();
        std::vector<std::vector<std::u16string>> expected{
            {u"Тип доступа", u"Папка", u"Объект доступа", u"Уровень доступа", u"Наследование"}};
        for (std::size_t r = 0; r < store.size(); ++r)
            expected.push_back({std::u16string(store.text(r, 2)), std::u16string(store.text(r, 0)),
                                std::u16string(store.text(r, 1)), std::u16string(store.text(r, 3)),
                                std::u16string(store.text(r, 4))});
        QCOMPARE(expected.size(), 202u);

        // The script hands out file answers in order: the first to the CSV dialog, the second to
        // the workbook dialog.
        script_.fileAnswers = {QString::fromStdString((dir_ / "m.csv").string()),
                               QString::fromStdString((dir_ / "m.xlsx").string())};
        form().BtnSaveToCSV->click();
        form().Button3->click();
        QCOMPARE(shownTexts(script_), QStringList({QStringLiteral("Выгрузка завершена!"),
                                                   QStringLiteral("Выгрузка завершена!")}));
        QCOMPARE(readBack("csv", dir_ / "m.csv").toStdString(),
                 vellora::testing::pythonJson(expected));
        const QString sheets = readBack("sheets", dir_ / "m.xlsx");
        // The workbook keeps the defined order, so its first header is Папка and the second cell,
        // the first data row's folder, follows in store order.
        QVERIFY2(sheets.contains(QStringLiteral("\"rows\": 202, \"first\": ") +
                                 QString::fromStdString(vellora::testing::pythonJson(u"Папка"))),
                 qPrintable(sheets));
        QVERIFY2(
            sheets.contains(QString::fromStdString(
                "\"second\": " + vellora::testing::pythonJson(std::u16string(store.text(0, 0))))),
            qPrintable(sheets));
        // Both exports must leave no override cursor behind.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void messagesAndFailures() {
        // No rows: no dialog.
        form().BtnSaveToCSVClick();
        form().Button3Click();
        QCOMPARE(shownTexts(script_), QStringList({QStringLiteral("Нет данных для выгрузки!"),
                                                   QStringLiteral("Нет данных для выгрузки!")}));
        QVERIFY(script_.fileAnswers.empty());

        form().ListView1->matrix()->appendRows({{u"C:\\a\\", u"VLAB\\bob"}});
        script_.shown.clear();
        // Empty answers stand for cancelled dialogs: nothing is written and no box appears.
        script_.fileAnswers = {QString(), QString()};  // cancelled
        form().BtnSaveToCSVClick();
        form().Button3Click();
        QCOMPARE(shownTexts(script_), QStringList());

        // A file inside a folder that does not exist: the CSV error quotes the path and the
        // system's reason after a carriage return, and the folder is not created.
        const QString missing = QString::fromStdString((dir_ / "missing" / "m.csv").string());
        script_.fileAnswers = {missing,
                               QString::fromStdString((dir_ / "missing" / "m.xlsx").string())};
        form().BtnSaveToCSVClick();
        form().Button3Click();
        const auto shown = boxes(script_);
        QCOMPARE(shown.size(), 2u);
        QCOMPARE(shown[0].kind, Messages::Kind::Error);
        QCOMPARE(shown[0].text, QStringLiteral("Не удалось записать файл «") + missing +
                                    QStringLiteral("»:\rNo such file or directory"));
        QCOMPARE(shown[1].text, QStringLiteral("Требуется Microsoft Excel версии 2007 и выше!"));
        QVERIFY(!fs::exists(dir_ / "missing"));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // The window writes through the same files as the command line: a link stays a link, a
    // name that reads as a formula gets its apostrophe in the CSV only, and a workbook that could
    // not be written whole is a failure that leaves the old file.
    void exportsThroughLinksGuardsAndFailures() {
        std::vector<std::vector<std::u16string>> rows;
        for (int i = 0; i < 5000; ++i)
            rows.push_back({u"\\\\srv\\share\\folder\\", u"=HYPERLINK(\"x\")", u"Разрешено",
                            u"Чтение и выполнение", u"Да"});
        form().ListView1->matrix()->appendRows(rows);
        std::ofstream(dir_ / "real.csv") << "previous";
        // A relative link beside its target; the export must write through it and leave it a link.
        fs::create_symlink("real.csv", dir_ / "link.csv");
        std::ofstream(dir_ / "m.xlsx") << "previous";
        script_.fileAnswers = {QString::fromStdString((dir_ / "link.csv").string()),
                               QString::fromStdString((dir_ / "m.xlsx").string())};
        form().BtnSaveToCSVClick();
        // Files may not pass 200 kB: the rows' markup does, the packed workbook would not.
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 200000;
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the test
        // process.
        signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        form().Button3Click();
        // The old limit comes back at once so later writes in this test are not capped.
        setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(shownTexts(script_),
                 QStringList({QStringLiteral("Выгрузка завершена!"),
                              QStringLiteral("Требуется Microsoft Excel версии 2007 и выше!")}));
        QVERIFY(fs::is_symlink(dir_ / "link.csv"));
        const QString csv = readBack("csv", dir_ / "real.csv");
        // The CSV reached the real file through the link, and the formula-like name was prefixed
        // with an apostrophe.
        QVERIFY2(csv.startsWith(QStringLiteral("[[")), qPrintable(csv.left(200)));
        QVERIFY2(csv.contains(QStringLiteral("\"'=HYPERLINK(\\\"x\\\")\"")),
                 qPrintable(csv.left(400)));
        std::ifstream in(dir_ / "m.xlsx", std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), {});
        // The failed workbook left the previous content untouched.
        QCOMPARE(kept, std::string("previous"));
        // Exactly real.csv, link.csv and m.xlsx remain: no partial or temporary file is left over.
        QCOMPARE(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 3);

        // With room: the workbook holds the name as it is, a text cell.
        script_.shown.clear();
        // One answer for the single workbook dialog.
        script_.fileAnswers = {QString::fromStdString((dir_ / "m.xlsx").string())};
        form().Button3Click();
        QCOMPARE(shownTexts(script_), QStringList({QStringLiteral("Выгрузка завершена!")}));
        const QString book = readBack("xlsx", dir_ / "m.xlsx");
        // In the workbook the same name is a text cell, marked s, without the apostrophe.
        QVERIFY2(book.contains(QStringLiteral("[\"s\", \"=HYPERLINK(\\\"x\\\")\"]")),
                 qPrintable(book.left(400)));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Inside the test domain: the real directory, as the signed-in test user.
    void realDirectory() {
        // Runs only where the lab fixture variable is set.
        if (qEnvironmentVariableIsEmpty("VELLORA_LAB_FIXTURE"))
            QSKIP("needs the test domain: scripts/testlab run ctest -L integration");
        TForm1 window;
        showWindow(window);
        window.ListView1->matrix()->appendRows(
            {{u"\\\\dc1\\tree\\", u"VLAB\\All Staff"}, {u"\\\\dc1\\tree\\", u"VLAB\\Sales, East"}});
        // A new window starts with the option off; the menu item turns it on.
        window.MenuItem2->trigger();
        clickRow(window.ListView1, 0);
        const QStringList lines = window.Memo1->toPlainText().split(QLatin1Char('\n'));
        const int finance = lines.indexOf(QStringLiteral("Finance"));
        // The check requires two lines after Finance; their order from the real directory is not
        // fixed, so they are sorted before comparing.
        QVERIFY2(finance >= 0 && finance + 2 < lines.size() + 0, qPrintable(lines.join(u'|')));
        QStringList nested{lines.value(finance + 1), lines.value(finance + 2)};
        nested.sort();
        QCOMPARE(nested, QStringList({QStringLiteral("      Bob Brown"),
                                      QStringLiteral("      Иванов Иван")}));
        QVERIFY(lines.contains(QStringLiteral("Lab User")));
        // Finance, its two members and Lab User: four lines and nothing else.
        QCOMPARE(lines.size(), 4);
        clickRow(window.ListView1, 1);
        // The group whose name holds a comma yields exactly this text.
        QCOMPARE(window.Memo1->toPlainText(), QStringLiteral("nodisplay"));
    }
};

VELLORA_GUI_TEST_MAIN(GroupExportTest)
#include "test_group_export.moc"
