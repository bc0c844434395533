// The result tables in the window: sorting by a header, row colours, opening folders, the
// clipboard keys, and the filter by a typed text or by the right-clicked cell.
#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>

#include "app/busy_indicator.h"
#include "app/folder_opener.h"
#include "app/form1.h"
#include "app/result_table.h"
#include "app/window_build.h"
#include "app/window_results.h"
#include "support/gui_test.h"

using vellora::app::FolderOpener;
using vellora::app::Messages;
using vellora::app::ResultTable;
using vellora::app::TForm1;

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

// A matrix as a build writes it, folder by folder: accounts in both cases, Cyrillic names, short
// rows of both kinds.
const Rows kMatrix = {
    {u"\\\\srv\\data\\", u"VLAB\\bob", u"Разрешено", u"Полный доступ", u"Нет"},
    {u"\\\\srv\\data\\", u"Иванов", u"Разрешено", u"Чтение", u"Да"},
    {u"\\\\srv\\data\\sub\\", u"VLAB\\BOB", u"Разрешено", u"Чтение", u"Да"},
    {u"\\\\srv\\data\\sub\\", u"иванов", u"Запрещено", u"Запись", u"Нет"},
    {u"\\\\srv\\other\\", u"VLAB\\alice", u"Разрешено", u"Изменение", u"Нет"},
    {u"\\\\srv\\data\\sub\\deep\\", u"ошибка доступа к папке"},
    {u"\\\\srv\\data2\\", u"VLAB\\carol", u"Другое"},
    {u"\\\\srv\\other\\", u"VLAB\\bob", u"Разрешено", u"Чтение", u"Да"},
};

QString rowText(const std::vector<std::u16string>& row) {
    QStringList texts;
    for (const auto& t : row) texts << QString::fromStdU16String(t);
    return texts.join(QLatin1Char('|'));
}

// The table's rows, texts joined by "|".
QStringList tableRows(const ResultTable& table) {
    QStringList rows;
    const auto& store = table.matrix()->rows();
    for (std::size_t r = 0; r < store.size(); ++r) {
        QStringList texts;
        for (int c = 0; c < store.textCount(r); ++c)
            texts << QString::fromStdU16String(std::u16string(store.text(r, c)));
        rows << texts.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList matrixRows(std::initializer_list<int> indexes) {
    QStringList rows;
    for (int i : indexes) rows << rowText(kMatrix[static_cast<size_t>(i)]);
    return rows;
}

// The middle of a cell, in the table's viewport.
QPoint cellPoint(const ResultTable& table, int row, int column) {
    return table.visualRect(table.model()->index(row, column)).center();
}

void clickHeader(ResultTable& table, int column) {
    QHeaderView* header = table.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void rightClick(ResultTable& table, const QPoint& at) {
    QTest::mouseClick(table.viewport(), Qt::RightButton, {}, at);
}

QRgb pixelAt(ResultTable& table, const QPoint& at) {
    QCoreApplication::processEvents();
    return table.viewport()->grab().toImage().pixel(at);
}

}  // namespace

class ResultTablesTest : public QObject {
    Q_OBJECT
  private:
    Messages::Script script_;
    FolderOpener::Script opened_;
    std::unique_ptr<TForm1> form_;

    TForm1& form() { return *form_; }

    // The rows arrive as a build hands them to the window, one folder at a time.
    void build(const Rows& rows) {
        const int before = form().ListView1->model()->rowCount();
        std::size_t i = 0;
        while (i < rows.size()) {
            std::vector<std::vector<std::u16string>> folder;
            const std::u16string path = rows[i][0];
            while (i < rows.size() && rows[i][0] == path) folder.push_back(rows[i++]);
            form().build().appendRows(std::move(folder));
        }
        QTRY_COMPARE(form().ListView1->model()->rowCount(), before + static_cast<int>(rows.size()));
    }

    bool menuOpened() {
        const bool open = form().PopupMenu1->isVisible();
        form().PopupMenu1->hide();
        return open;
    }

  private slots:
    void initTestCase() {
        Messages::setScript(&script_);
        FolderOpener::setScript(&opened_);
    }
    void cleanupTestCase() {
        FolderOpener::setScript(nullptr);
        Messages::setScript(nullptr);
    }
    void init() {
        form_ = std::make_unique<TForm1>();
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        opened_.opened.clear();
        build(kMatrix);
    }
    void cleanup() {
        form().close();
        form_.reset();
        QVERIFY(script_.shown.empty());
    }

    // Sorted by "Объект доступа", filtered by a right-clicked folder, filter removed.
    void sortThenFilterByTheClickedFolder() {
        ResultTable& full = *form().ListView1;
        clickHeader(full, 1);
        QCOMPARE(full.sortColumn(), 1);
        // Latin names regardless of case, equal ones in their order; a Cyrillic capital first.
        const QStringList sorted = matrixRows({4, 0, 2, 7, 6, 1, 3, 5});
        QCOMPARE(tableRows(full), sorted);
        // No sort mark in the header.
        QVERIFY(!full.horizontalHeader()->isSortIndicatorShown());

        // Row 1 of the sorted table is \\srv\data\ (VLAB\bob).
        rightClick(full, cellPoint(full, 1, 0));
        QVERIFY(form().PopupMenu1->isVisible());
        QCOMPARE(form().L1->text(), QStringLiteral("Фильтр по \"\\\\srv\\data\\\""));
        QCOMPARE(form().results().clickedCellText(), QStringLiteral("\\\\srv\\data\\"));
        form().L1->trigger();
        form().PopupMenu1->hide();

        ResultTable& filtered = *form().ListView2;
        QVERIFY(filtered.isVisible());
        QVERIFY(full.isHidden());
        QCOMPARE(form().EditFilter->text(), QStringLiteral("\\\\srv\\data\\"));
        // The folder's rows and its subfolders', last first; not \\srv\data2\.
        QCOMPARE(tableRows(filtered), matrixRows({5, 3, 1, 2, 0}));
        QCOMPARE(filtered.sortColumn(), -1);

        form().sSpeedButton4->click();
        QVERIFY(full.isVisible());
        QVERIFY(filtered.isHidden());
        QVERIFY(form().EditFilter->text().isEmpty());
        QCOMPARE(tableRows(full), sorted);
        // The filtered rows stay, hidden, until the next filter.
        QCOMPARE(filtered.model()->rowCount(), 5);
    }

    void sortingTwiceAndByEachColumn() {
        ResultTable& full = *form().ListView1;
        clickHeader(full, 0);
        const QStringList byFolder = tableRows(full);
        // A folder's rows before its subfolders', the build's order kept among equal folders.
        QCOMPARE(byFolder, matrixRows({6, 0, 1, 2, 3, 5, 4, 7}));
        clickHeader(full, 0);
        QCOMPARE(tableRows(full), byFolder);
        // The defined column is sorted by, wherever the user has dragged it.
        full.horizontalHeader()->moveSection(3, 0);
        clickHeader(full, 3);
        QCOMPARE(full.sortColumn(), 3);
        // Short rows count as empty and come first.
        QCOMPARE(tableRows(full).mid(0, 2), matrixRows({6, 5}));
    }

    void selectionFollowsItsRowsWhenSorting() {
        ResultTable& full = *form().ListView1;
        full.selectRow(6);  // \\srv\data2\ VLAB\carol
        clickHeader(full, 0);
        const auto ranges = full.selectedRowRanges();
        QCOMPARE(ranges.size(), size_t(1));
        QCOMPARE(full.matrix()->cellText(static_cast<int>(ranges[0].first), 1),
                 QStringLiteral("VLAB\\carol"));
        QCOMPARE(full.currentIndex().row(), static_cast<int>(ranges[0].first));
    }

    void fullAndFilteredTablesAreIndependent() {
        form().EditFilter->setText(QStringLiteral("\\"));
        form().sSpeedButton3->click();
        ResultTable& filtered = *form().ListView2;
        ResultTable& full = *form().ListView1;
        QCOMPARE(tableRows(filtered), matrixRows({7, 6, 5, 4, 3, 2, 1, 0}));
        clickHeader(filtered, 1);
        QCOMPARE(tableRows(full), matrixRows({0, 1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(full.sortColumn(), -1);
        form().MenuItem1->trigger();  // "Снять фильтр"
        QVERIFY(full.isVisible());
        clickHeader(full, 0);
        QCOMPARE(tableRows(filtered).first(), rowText(kMatrix[4]));  // still sorted by account
        // Emptying one table leaves the other.
        full.setFocus();
        QTest::keyClick(&full, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(full.model()->rowCount(), 0);
        QCOMPARE(filtered.model()->rowCount(), 8);
        QCOMPARE(filtered.matrix()->cellText(0, 1), QStringLiteral("VLAB\\alice"));
    }

    void filterCases() {
        ResultTable& full = *form().ListView1;
        ResultTable& filtered = *form().ListView2;
        // Empty: nothing changes.
        form().sSpeedButton3->click();
        QVERIFY(full.isVisible());
        QCOMPARE(filtered.model()->rowCount(), 0);
        // Lower-case first letter: no row of that type.
        form().EditFilter->setText(QStringLiteral("разрешено"));
        form().sSpeedButton3->click();
        QVERIFY(filtered.isVisible());
        QCOMPARE(filtered.model()->rowCount(), 0);
        // Applied again while filtered: from the full table, replacing the rows.
        form().EditFilter->setText(QStringLiteral("Разрешено"));
        form().sSpeedButton3->click();
        QCOMPARE(tableRows(filtered), matrixRows({7, 4, 2, 1, 0}));
        // A row matching in two texts is there once.
        form().EditFilter->setText(QStringLiteral("bob"));
        form().sSpeedButton3->click();
        QCOMPARE(tableRows(filtered), matrixRows({7, 0}));
        // Blanks are part of the text; Enter does not apply it.
        form().EditFilter->setText(QStringLiteral(" доступ"));
        QTest::keyClick(form().EditFilter, Qt::Key_Return);
        QCOMPARE(tableRows(filtered), matrixRows({7, 0}));
        form().sSpeedButton3->click();
        QCOMPARE(tableRows(filtered), matrixRows({5, 0}));
        form().sSpeedButton4->click();
        QCOMPARE(tableRows(full), matrixRows({0, 1, 2, 3, 4, 5, 6, 7}));
    }

    void rightClickOpensTheMenuOnlyOverACellWithText() {
        ResultTable& full = *form().ListView1;
        // A left click never opens it.
        QTest::mouseClick(full.viewport(), Qt::LeftButton, {}, cellPoint(full, 0, 0));
        QVERIFY(!menuOpened());
        // The missing cells of short rows: the access-error row and a row of another type.
        rightClick(full, cellPoint(full, 5, 2));
        QVERIFY(!menuOpened());
        rightClick(full, cellPoint(full, 6, 3));
        QVERIFY(!menuOpened());
        QVERIFY(form().results().clickedCellText().isEmpty());
        // A short row's text is there.
        rightClick(full, cellPoint(full, 6, 2));
        QVERIFY(menuOpened());
        QCOMPARE(form().results().clickedCellText(), QStringLiteral("Другое"));
        // Below the last row, right of the last column: nothing, and the text stays.
        const QRect last = full.visualRect(full.model()->index(7, 4));
        rightClick(full, QPoint(20, last.bottom() + 10));
        QVERIFY(!menuOpened());
        rightClick(full, QPoint(last.right() + 5, last.center().y()));
        QVERIFY(!menuOpened());
        QCOMPARE(form().results().clickedCellText(), QStringLiteral("Другое"));
        // Choosing the item filters by the cell's text.
        rightClick(full, cellPoint(full, 3, 1));
        QCOMPARE(form().L1->text(), QStringLiteral("Фильтр по \"иванов\""));
        form().PopupMenu1->hide();
        form().L1->trigger();
        QCOMPARE(tableRows(*form().ListView2), matrixRows({3}));
    }

    void clickedCellIsTheOneUnderThePointer() {
        ResultTable& full = *form().ListView1;
        full.horizontalHeader()->resizeSection(0, 600);  // wider than the window
        // "Тип доступа" dragged to the front: its cell is what shows at the left edge.
        full.horizontalHeader()->moveSection(2, 0);
        rightClick(full, QPoint(10, cellPoint(full, 3, 0).y()));
        QVERIFY(menuOpened());
        QCOMPARE(form().results().clickedCellText(), QStringLiteral("Запрещено"));
        // Scrolled right: the cell at the pointer, not the one at that place unscrolled.
        full.horizontalHeader()->moveSection(0, 2);
        full.horizontalScrollBar()->setValue(full.horizontalScrollBar()->maximum());
        const QPoint at = cellPoint(full, 0, 4);
        QVERIFY(at.x() > 0 && at.x() < full.viewport()->width());
        rightClick(full, at);
        QVERIFY(menuOpened());
        QCOMPARE(form().results().clickedCellText(), QStringLiteral("Нет"));
        // A press of any button records where it was.
        QTest::mouseClick(full.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(form().results().cursorPoint(), full.viewport()->mapToGlobal(QPoint(5, 5)));
    }

    void menuCaptionShowsAnAmpersandAsItIs() {
        build({{u"\\\\srv\\R&D\\", u"VLAB\\bob"}});
        rightClick(*form().ListView1, cellPoint(*form().ListView1, 8, 0));
        QVERIFY(menuOpened());
        QCOMPARE(form().L1->text(), QStringLiteral("Фильтр по \"\\\\srv\\R&&D\\\""));
        form().L1->trigger();
        QCOMPARE(form().EditFilter->text(), QStringLiteral("\\\\srv\\R&D\\"));
        QCOMPARE(form().ListView2->model()->rowCount(), 1);
    }

    void selectedAndFocusedRowsAreLightBlueInTheFullTableOnly() {
        ResultTable& full = *form().ListView1;
        const QColor blue(166, 202, 240);
        // A point of the "Наследование" cell right of its text.
        auto probe = [](ResultTable& t, int row) {
            const QRect r = t.visualRect(t.model()->index(row, 4));
            return QPoint(r.right() - 8, r.center().y());
        };
        const QRgb plain = pixelAt(full, probe(full, 2));
        QVERIFY(QColor(plain) != blue);
        full.selectionModel()->select(full.model()->index(1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        full.selectionModel()->setCurrentIndex(full.model()->index(3, 0),
                                               QItemSelectionModel::NoUpdate);
        QCOMPARE(QColor(pixelAt(full, probe(full, 1))), blue);  // selected, not focused
        QCOMPARE(QColor(pixelAt(full, probe(full, 3))), blue);  // focused, not selected
        QCOMPARE(pixelAt(full, probe(full, 2)), plain);
        // The text keeps its colour on the light blue.
        const QImage image = full.viewport()->grab().toImage();
        const QRect cell = full.visualRect(full.model()->index(1, 1));
        bool dark = false;
        for (int x = cell.left(); x < cell.right(); ++x)
            dark = dark || qGray(image.pixel(x, cell.center().y())) < 64;
        QVERIFY(dark);

        form().EditFilter->setText(QStringLiteral("\\"));
        form().sSpeedButton3->click();
        ResultTable& filtered = *form().ListView2;
        filtered.selectionModel()->select(filtered.model()->index(1, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        filtered.selectionModel()->setCurrentIndex(filtered.model()->index(3, 0),
                                                   QItemSelectionModel::NoUpdate);
        QVERIFY(QColor(pixelAt(filtered, probe(filtered, 1))) != blue);
        QCOMPARE(pixelAt(filtered, probe(filtered, 3)), pixelAt(filtered, probe(filtered, 2)));
    }

    // A left click anywhere in the full table, below the rows too, empties the member list; on
    // empty space no row stays selected or focused, so nothing is looked up there either.
    void clickOnEmptySpaceEmptiesTheMemberList() {
        ResultTable& full = *form().ListView1;
        const QRect last = full.visualRect(full.model()->index(7, 0));
        const QPoint empty(20, last.bottom() + 20);
        form().Memo1->setPlainText(QStringLiteral("old"));
        QTest::mouseClick(full.viewport(), Qt::LeftButton, {}, empty);
        QCOMPARE(form().Memo1->toPlainText(), QString());

        QTest::mouseClick(full.viewport(), Qt::LeftButton, {}, cellPoint(full, 1, 1));
        QCOMPARE(full.currentIndex().row(), 1);
        form().G1->trigger();  // the member list on
        QVERIFY(form().Panel3->isVisible());
        form().Memo1->setPlainText(QStringLiteral("old"));
        QTest::mouseClick(full.viewport(), Qt::LeftButton, {}, empty);
        QCOMPARE(form().Memo1->toPlainText(), QString());
        QVERIFY(!full.currentIndex().isValid());
        QVERIFY(full.selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!form().AdvWiiProgressBar1->isVisible());
        form().Panel5Click();
    }

    // Folders open in the file manager; a row that names no folder (a file pasted in, a path
    // that is not whole) is never handed to the desktop, and says why.
    void openFolder() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath(QStringLiteral("data/sub")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("data2")));
        QFile script(root + QStringLiteral("/run.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        auto u = [&](const QString& rest) { return (root + rest).toStdU16String(); };
        ResultTable& full = *form().ListView1;
        full.matrix()->clear();
        build({{u(QStringLiteral("/data/")), u"VLAB\\bob", u"Разрешено"},
               {u(QStringLiteral("/data/sub/")), u"VLAB\\bob", u"Разрешено"},
               {u(QStringLiteral("/data2/")), u"VLAB\\bob", u"Разрешено"},
               {u(QStringLiteral("/run.sh")), u"VLAB\\bob", u"Разрешено"},
               {u"data/", u"VLAB\\bob", u"Разрешено"}});
        auto url = [&](const QString& rest) { return QUrl::fromLocalFile(root + rest); };

        // Nothing selected: a double click on empty space and the menu item open nothing.
        const QRect last = full.visualRect(full.model()->index(4, 0));
        QTest::mouseDClick(full.viewport(), Qt::LeftButton, {}, QPoint(20, last.bottom() + 20));
        form().N1->trigger();
        // Double click on a row.
        QTest::mouseDClick(full.viewport(), Qt::LeftButton, {}, cellPoint(full, 1, 1));
        QTRY_COMPARE(opened_.opened, std::vector<QUrl>{url(QStringLiteral("/data/sub/"))});
        // Several selected: the first in table order, whichever was selected first.
        full.clearSelection();
        full.selectionModel()->select(full.model()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        full.selectionModel()->select(full.model()->index(0, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        form().N1->trigger();
        QTRY_COMPARE(opened_.opened.size(), size_t(2));
        QCOMPARE(opened_.opened.back(), url(QStringLiteral("/data/")));

        // A file and a path that is not whole: a message each, nothing opened.
        full.selectRow(3);
        form().N1->trigger();
        QTRY_COMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QCOMPARE(
            script_.shown[0].text,
            QStringLiteral("Не удалось открыть папку «%1/run.sh»: Not a directory.").arg(root));
        full.selectRow(4);
        QTest::mouseDClick(full.viewport(), Qt::LeftButton, {}, cellPoint(full, 4, 0));
        QTRY_COMPARE(script_.shown.size(), size_t(2));
        QCOMPARE(script_.shown[1].text,
                 QStringLiteral("Не удалось открыть папку «data/»: это не полный путь к папке."));
        QCOMPARE(opened_.opened.size(), size_t(2));

        // The filtered table opens only from its menu.
        opened_.opened.clear();
        form().EditFilter->setText(QStringLiteral("data2"));
        form().sSpeedButton3->click();
        ResultTable& filtered = *form().ListView2;
        QTest::mouseDClick(filtered.viewport(), Qt::LeftButton, {}, cellPoint(filtered, 0, 0));
        filtered.selectRow(0);
        form().MenuItem3->trigger();
        QTRY_VERIFY(!opened_.opened.empty());
        QCOMPARE(opened_.opened, std::vector<QUrl>{url(QStringLiteral("/data2/"))});

        // A desktop without a program for folders: said, not silently dropped.
        FolderOpener::setScript(nullptr);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", root.toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        form().MenuItem3->trigger();
        QTRY_COMPARE(script_.shown.size(), size_t(3));
        qputenv("PATH", path);
        FolderOpener::setScript(&opened_);
        QCOMPARE(script_.shown[2].text,
                 QStringLiteral("Не удалось открыть папку «%1/data2/»: на этом компьютере нет "
                                "программы, которая открывает папки (адрес %2).")
                     .arg(root, url(QStringLiteral("/data2/")).toString()));
        QCOMPARE(opened_.opened.size(), size_t(1));
        script_.shown.clear();
    }

    // An error row tells why its folder could not be read, in both tables; other rows have no
    // tooltip.
    void errorRowsShowTheReason() {
        const std::u16string deep = u"\\\\srv\\data\\sub\\deep\\";
        form().build().folderFailed(deep, u"NT_STATUS_ACCESS_DENIED");
        form().build().appendRows(
            {{u"\\\\srv\\bad\\", u"ошибка", u"ошибка", u"ошибка", u"ошибка"}});
        form().build().folderFailed(u"\\\\srv\\bad\\", u"");
        ResultTable& full = *form().ListView1;
        QTRY_COMPARE(full.model()->rowCount(), 9);
        auto tip = [](const ResultTable& table, int row, int column) {
            return table.model()->index(row, column).data(Qt::ToolTipRole).toString();
        };
        QCOMPARE(tip(full, 5, 0), QStringLiteral("NT_STATUS_ACCESS_DENIED"));
        QCOMPARE(tip(full, 5, 3), QStringLiteral("NT_STATUS_ACCESS_DENIED"));
        QCOMPARE(tip(full, 8, 1),
                 QStringLiteral("Папку не удалось прочитать, причина неизвестна."));
        for (int row : {0, 2, 3, 6}) QCOMPARE(tip(full, row, 1), QString());

        // The table shows it under the pointer.
        const QPoint at = cellPoint(full, 5, 1);
        QHelpEvent help(QEvent::ToolTip, at, full.viewport()->mapToGlobal(at));
        QApplication::sendEvent(full.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("NT_STATUS_ACCESS_DENIED"));
        QToolTip::hideText();

        // Filtered, the row keeps it; a new build forgets it.
        form().EditFilter->setText(QStringLiteral("deep"));
        form().sSpeedButton3->click();
        QCOMPARE(form().ListView2->model()->rowCount(), 1);
        QCOMPARE(tip(*form().ListView2, 0, 1), QStringLiteral("NT_STATUS_ACCESS_DENIED"));
        form().build().clearRows();
        form().build().appendRows({{deep, u"ошибка доступа к папке"}});
        QTRY_COMPARE(full.model()->rowCount(), 1);
        QCOMPARE(tip(full, 0, 1), QString());
    }

    void folderUrls_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("share") << QStringLiteral("\\\\srv\\share\\dir\\")
                               << QStringLiteral("smb://srv/share/dir/");
        QTest::newRow("slashes") << QStringLiteral("//srv/share/")
                                 << QStringLiteral("smb://srv/share/");
        QTest::newRow("server only") << QStringLiteral("\\\\srv") << QStringLiteral("smb://srv/");
        QTest::newRow("names as they are")
            << QStringLiteral("\\\\srv\\Общие\\100%41 #1?\\")
            << QStringLiteral("smb://srv/%D0%9E%D0%B1%D1%89%D0%B8%D0%B5/100%2541%20%231%3F/");
        QTest::newRow("local") << QStringLiteral("/home/a b/")
                               << QStringLiteral("file:///home/a%20b/");
    }
    void folderUrls() {
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(FolderOpener::folderUrl(path).toString(QUrl::FullyEncoded), url);
    }

    void clipboardKeys() {
        ResultTable& full = *form().ListView1;
        QClipboard* clipboard = QGuiApplication::clipboard();
        full.setFocus();
        full.selectionModel()->select(full.model()->index(6, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        full.selectionModel()->select(full.model()->index(1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(&full, Qt::Key_C, Qt::ControlModifier);
        const QString two = QStringLiteral(
            "\\\\srv\\data\\\tИванов\tРазрешено\tЧтение\tДа\r\n\\\\srv\\data2\\\tVLAB\\carol\tДруго"
            "е\r\n");
        QCOMPARE(clipboard->text(), two);
        clipboard->clear();
        QTest::keyClick(&full, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), two);

        // Shift+Delete: every row, whatever is selected, and the table is empty.
        QTest::keyClick(&full, Qt::Key_Delete, Qt::ShiftModifier);
        const QString all = clipboard->text();
        QCOMPARE(all.count(QStringLiteral("\r\n")), 8);
        QVERIFY(all.startsWith(QStringLiteral("\\\\srv\\data\\\tVLAB\\bob\t")));
        QCOMPARE(full.model()->rowCount(), 0);
        // Nothing to copy: empty text.
        QTest::keyClick(&full, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QString());

        // Pasted back: the same rows, short ones short. Ctrl+V and Shift+Insert append.
        clipboard->setText(all);
        QTest::keyClick(&full, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(tableRows(full), matrixRows({0, 1, 2, 3, 4, 5, 6, 7}));
        clipboard->setText(QStringLiteral("\\\\srv\\Общие\\\tVLAB\\Пётр\nlast line"));
        QTest::keyClick(&full, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(tableRows(full).mid(8), (QStringList{QStringLiteral("\\\\srv\\Общие\\|VLAB\\Пётр"),
                                                      QStringLiteral("last line")}));

        // The filtered table has the same keys.
        form().EditFilter->setText(QStringLiteral("Общие"));
        form().sSpeedButton3->click();
        ResultTable& filtered = *form().ListView2;
        filtered.setFocus();
        QTest::keyClick(&filtered, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("\\\\srv\\Общие\\\tVLAB\\Пётр\r\n"));
        QCOMPARE(filtered.model()->rowCount(), 0);
        QCOMPARE(full.model()->rowCount(), 10);
    }

    void newBuildClearsTheSortColumn() {
        clickHeader(*form().ListView1, 2);
        QCOMPARE(form().ListView1->sortColumn(), 2);
        form().build().clearRows();
        QCOMPARE(form().ListView1->sortColumn(), -1);
        QCOMPARE(form().ListView1->model()->rowCount(), 0);
    }
};

VELLORA_GUI_TEST_MAIN(ResultTablesTest)
#include "test_result_tables.moc"
