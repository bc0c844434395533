// The main window offscreen: its initial layout, the rules that follow the window's size, start-up
// and shutdown, and the control-state rules.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/busy_indicator.h"
#include "app/form1.h"
#include "app/panel_label.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "app/window_build.h"
#include "support/gui_test.h"
#include "vellora_version.h"

using vellora::app::BusyIndicator;
using vellora::app::Messages;
using vellora::app::ResultTable;
using vellora::app::StatusBar;
using vellora::app::TForm1;

namespace {

// Where a control's position is measured from.
enum class Origin { Top, Bottom, Window, None };

// Counts the runs of the user-names handler.
class UserNameCountingForm : public TForm1 {
  public:
    // Replaces the user-names handler with a counter, so a test can tell how often the form's
    // wiring calls it.
    void CBUserNameClick() override { ++runs; }
    int runs = 0;
};

// Reduces a widget to the one text the initialState table compares. A combo box gives its item
// count, a spin box its value, and any other widget an empty string.
QString textOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    if (auto* s = qobject_cast<QSpinBox*>(w)) return QString::number(s->value());
    if (auto* c = qobject_cast<QComboBox*>(w)) return QString::number(c->count());
    return {};
}

}  // namespace

// Registers Origin with Qt's meta-type system, so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Origin)

class MainWindowTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    // Owned here and recreated for each test by init, so no state carries over between tests.
    std::unique_ptr<TForm1> form_;

    TForm1& form() { return *form_; }
    // Looks a control up by object name and ends the test run with qFatal if it is missing, so the
    // callers never get a null pointer.
    template <typename T = QWidget>
    T* control(const char* name) {
        auto* w = form_->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    // Gives the window position that initialState measures a control from: the top-left corner of
    // Panel_Top or Panel_Bottom. Window and None both give (0, 0).
    QPoint origin(Origin o) {
        switch (o) {
            case Origin::Top:
                return form_->Panel_Top->mapTo(form_.get(), QPoint(0, 0));
            case Origin::Bottom:
                return form_->Panel_Bottom->mapTo(form_.get(), QPoint(0, 0));
            default:
                return {0, 0};
        }
    }

  private slots:
    // Installs a fresh message script before opening the window, so messages shown during start-up
    // are collected too.
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = vellora::testing::openWindow();
        QVERIFY(form_);
    }
    // Destroys the form while the script is still installed, so messages from its shutdown are
    // collected before Messages is unhooked.
    void cleanup() {
        form_.reset();
        Messages::setScript(nullptr);
    }

    // One row per control, and the row's tag is the control's object name. An origin of None skips
    // the position check, and -1 in x, y, width or height skips that part.
    void initialState_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<QRect>("geometry");  // -1 in width or height: the control sizes itself

        // Adds one row in column order: class name, text, tooltip, enabled, visible, origin,
        // rectangle.
        auto row = [](const char* name, const char* kind, const QString& text, const QString& hint,
                      bool enabled, bool visible, Origin o, QRect r) {
            QTest::newRow(name) << QString::fromLatin1(kind) << text << hint << enabled << visible
                                << o << r;
        };
        const auto T = Origin::Top;
        const auto B = Origin::Bottom;
        const QString none;
        // Top control area, relative to the left part's top-left corner.
        row("Label4", "QLabel", QStringLiteral("Список серверов:"), none, true, true, T,
            {10, 10, -1, -1});
        // CBServerName is a QTextEdit, so textOf gives its plain text, which starts empty.
        row("CBServerName", "QTextEdit", none, none, true, true, T, {10, 29, 146, 106});
        row("sSpeedButton1", "QToolButton", none,
            QStringLiteral("Получить список серверов из файла"), true, true, T, {163, 28, 32, 34});
        row("sSpeedButton2", "QToolButton", none,
            QStringLiteral("Получить список серверов из Active Directory"), true, true, T,
            {197, 28, 32, 34});
        row("Button1", "QPushButton", QStringLiteral("Получить список расшаренных папок"), none,
            true, true, T, {239, 28, 101, 52});
        row("CBAdminShares", "QCheckBox", QStringLiteral("Отображать скрытые шары"), none, true,
            true, T, {162, 94, 165, 13});
        row("Label10", "QLabel", QStringLiteral("Произвольная папка:"), none, true, true, T,
            {8, 147, -1, -1});
        row("EditFolder", "QLineEdit", none, none, true, true, T, {124, 143, 197, 21});
        row("sSpeedButton6", "QToolButton", none, QStringLiteral("Очистить поле выбранной папки"),
            true, true, T, {323, 141, 24, 24});
        row("Bevel1", "QFrame", none, none, true, true, T, {352, 2, 3, 179});
        // The window is at its minimum outer width of 1024 here, so Bevel2 is 1024 - 350 wide.
        row("Bevel2", "QFrame", none, none, true, true, T, {352, 119, 674, 3});
        row("CBSystem", "QCheckBox", QStringLiteral("Пропускать системные учетные записи"), none,
            true, true, T, {366, 10, 232, 19});
        row("CBUserName", "QCheckBox", QStringLiteral("Подставлять имена пользователей"), none,
            true, true, T, {366, 34, 217, 19});
        row("Label2", "QLabel", QStringLiteral("Уровень вложенности:"), none, true, true, T,
            {366, 60, -1, -1});
        // The expected text is the spin box's value as a number, 1 at start.
        row("sSpinEdit1", "QSpinBox", QStringLiteral("1"),
            QStringLiteral("0 - игнорировать уровень вложения папок"), true, true, T,
            {486, 55, 41, 21});
        row("Label11", "QLabel", QStringLiteral("Поиск по пользователю (группе):"), none, true,
            true, T, {366, 83, -1, -1});
        row("CBUser", "QLineEdit", none, none, true, true, T, {541, 79, 171, 21});
        row("Button2", "QPushButton", QStringLiteral("Построить матрицу прав доступа"), none, true,
            true, T, {600, 10, 112, 52});
        row("BtnCancel", "QPushButton", QStringLiteral("Прервать"), none, false, true, T,
            {726, 10, 76, 30});
        // The busy indicator is hidden at start. controlStateRules shows it during builds and
        // look-ups.
        row("AdvWiiProgressBar1", "vellora::app::BusyIndicator", none, none, true, false, T,
            {732, 53, 66, 54});
        row("Label9", "QLabel", QStringLiteral("Фильтр по строке:"), none, true, true, T,
            {366, 141, -1, -1});
        row("EditFilter", "QLineEdit", none, none, true, true, T, {468, 138, 248, 21});
        row("sSpeedButton3", "QToolButton", none, QStringLiteral("Применить фильтр"), true, true, T,
            {719, 136, 24, 24});
        row("sSpeedButton4", "QToolButton", none, QStringLiteral("Снять фильтр"), true, true, T,
            {746, 136, 24, 24});
        // Regions.
        row("Panel_Top", "QFrame", none, none, true, true, T, {0, 0, -1, 179});
        // The window is 616 high at start and the strip is 64 high, so the strip's top is 616 - 64
        // = 552 from the window's top.
        row("Panel_Bottom", "QWidget", none, none, true, true, Origin::Window,
            {0, 616 - 64, -1, 64});
        // Only the width is checked here. shareColumnAndSplitter checks how the splitter keeps it.
        row("Panel_Right", "QWidget", none, none, true, true, Origin::None, {-1, -1, 185, -1});
        row("Panel4", "QLabel", QStringLiteral("Список расшаренных папок"), none, true, true,
            Origin::None, {-1, -1, -1, 30});
        row("ListBox1", "QListWidget", none, none, true, true, Origin::None, {-1, -1, -1, -1});
        row("Panel3", "QWidget", none, none, true, false, Origin::None, {-1, -1, -1, 260});
        row("Panel5", "QLabel", QStringLiteral("Состав выбранной группы:   (X)"),
            QStringLiteral("Закрыть"), true, false, Origin::None, {-1, -1, -1, 30});
        row("Memo1", "QPlainTextEdit", none, none, true, false, Origin::None, {-1, -1, -1, -1});
        // Starts at y = 179, directly below Panel_Top, which is 179 high.
        row("ListView1", "QTableView", none, none, true, true, T, {0, 179, -1, -1});
        // Hidden at start. controlStateRules checks that it takes ListView1's geometry when a
        // filter is applied.
        row("ListView2", "QTableView", none, none, true, false, Origin::None, {-1, -1, -1, -1});
        row("Panel6", "QLabel",
            QStringLiteral(
                "Вы можете перетащить нужную вам для сканирования папку мышкой в окно программы."),
            none, true, true, Origin::Window, {181, 322, 505, 57});
        // Bottom strip, relative to the strip.
        row("Button3", "QPushButton", QStringLiteral("Выгрузить в XLSX"), none, true, true, B,
            {11, 7, 121, 31});
        row("BtnSaveToCSV", "QPushButton", QStringLiteral("Выгрузить в CSV"), none, true, true, B,
            {147, 7, 121, 31});
        row("Label1", "QLabel", QStringLiteral("Получение списка пользователей вашего домена..."),
            none, true, false, B, {289, 16, -1, -1});
        // For a combo box textOf gives the item count, so "0" means it starts with no items.
        row("ComboBox1", "QComboBox", QStringLiteral("0"), none, true, false, B, {611, 6, 33, -1});
        // 19 high at y = 64 - 19 = 45, so the status bar fills the bottom of the 64-pixel strip.
        row("StatusBar1", "vellora::app::StatusBar", none, none, true, true, B,
            {0, 64 - 19, -1, 19});
    }

    // Runs once per row of initialState_data and checks the control named by the row's tag against
    // it.
    void initialState() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QFETCH(bool, enabled);
        QFETCH(bool, visible);
        QFETCH(Origin, origin);
        QFETCH(QRect, geometry);
        QWidget* w = control(QTest::currentDataTag());
        // inherits() also accepts subclasses. On failure the message shows the real class name.
        QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
        QCOMPARE(textOf(w), text);
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->isEnabled(), enabled);
        QCOMPARE(w->isVisible(), visible);
        if (origin != Origin::None) {
            // The control's offset from the chosen origin in window coordinates. For example,
            // CBServerName must be 10 px right of and 29 px below Panel_Top's corner.
            const QPoint at = w->mapTo(form_.get(), QPoint(0, 0)) - this->origin(origin);
            QCOMPARE(at.x(), geometry.x());
            QCOMPARE(at.y(), geometry.y());
        }
        if (geometry.width() >= 0) QCOMPARE(w->width(), geometry.width());
        if (geometry.height() >= 0) QCOMPARE(w->height(), geometry.height());
        // Self-sized labels show their whole text.
        if (auto* l = qobject_cast<QLabel*>(w);
            l && geometry.width() < 0 && geometry.height() < 0) {
            QVERIFY(l->width() >= l->sizeHint().width());
        }
    }

    // Checks the caption, the font, the tooltip durations, the spin box range and how the window's
    // minimum size is kept.
    void windowSettings() {
        QCOMPARE(form().windowTitle(), QStringLiteral("Vellora (v." VELLORA_VERSION ")"));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Vellora"));
        // The minimum is an outer size: whatever frame the platform draws is taken off the client
        // minimum. At start the window is as narrow as that allows (the design client width of
        // 1008 needs a frame 8 px wide on each side) and 616 high.
        const int frameW = form().outerWidth() - form().width();
        const int frameH = form().outerHeight() - form().height();
        // With an offscreen frame of 0, max(1024, 1008) gives 1024. With 8 px on each side (frameW
        // 16), 1008 + 16 also gives 1024.
        QCOMPARE(form().outerWidth(), std::max(1024, 1008 + frameW));
        QCOMPARE(form().height(), 616);
        QCOMPARE(form().minimumSize(), QSize(1024 - frameW, 400 - frameH));
        // Asking for less than the minimum leaves the window at the minimum outer size of 1024 by
        // 400.
        form().resize(600, 200);
        QCOMPARE(QSize(form().outerWidth(), form().outerHeight()), QSize(1024, 400));
        QCOMPARE(form().font().pixelSize(), 11);
        QCOMPARE(form().font().families().value(0), QStringLiteral("MS Sans Serif"));
        // Tooltips on these controls stay up for 10000 ms.
        QCOMPARE(form().sSpeedButton1->toolTipDuration(), 10000);
        QCOMPARE(form().sSpinEdit1->toolTipDuration(), 10000);
        QCOMPARE(form().sSpinEdit1->minimum(), 0);
        QCOMPARE(form().sSpinEdit1->maximum(), 9);
    }

    void fonts() {
        const QFont server = form().CBServerName->font();
        QCOMPARE(server.families().value(0), QStringLiteral("Times New Roman"));
        QCOMPARE(server.pixelSize(), 13);
        QVERIFY(form().CBServerName->acceptRichText());
        QCOMPARE(form().CBServerName->lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(form().EditFolder->font().pixelSize(), 9);
        QVERIFY(form().EditFolder->font().bold());
        QCOMPARE(form().EditFolder->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(form().EditFilter->font().bold());
        QCOMPARE(form().EditFilter->palette().color(QPalette::Text), QColor(Qt::blue));
        QVERIFY(form().Label1->font().bold());
        QCOMPARE(form().Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
        // The flat buttons carry pictures from the resources, not captions.
        for (QToolButton* b : {form().sSpeedButton1, form().sSpeedButton2, form().sSpeedButton3,
                               form().sSpeedButton4, form().sSpeedButton6}) {
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
            QVERIFY(b->text().isEmpty());
        }
    }

    // Checks the share column: a single empty 13-pixel item, the group panel's header and memo,
    // and how the splitter treats the right part.
    void shareColumnAndSplitter() {
        QCOMPARE(form().ListBox1->count(), 1);
        QCOMPARE(form().ListBox1->item(0)->text(), QString());
        QCOMPARE(form().ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(form().ListBox1->visualItemRect(form().ListBox1->item(0)).height(), 13);
        QCOMPARE(form().Panel5->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(form().Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form().Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form().Splitter1->handleWidth(), 5);
        QVERIFY(!form().Splitter1->childrenCollapsible());
        QCOMPARE(form().Panel_Right->maximumWidth(), 300);
        // Dragging the splitter far to the left stops at 300 for the share column.
        form().Splitter1->setSizes({200, 800});
        QCOMPARE(form().Panel_Right->width(), 300);
        // A wider window gives its extra width to the left part only.
        form().Splitter1->setSizes({form().width() - 190, 185});
        form().resize(1300, 616);
        QCOMPARE(form().Panel_Right->width(), 185);
    }

    // Both tables have the same five titled columns, the same widths, row selection and movable
    // sections.
    void resultTables() {
        for (ResultTable* t : {form().ListView1, form().ListView2}) {
            QCOMPARE(t->model()->columnCount(), 5);
            const QStringList titles{QStringLiteral("Папка"), QStringLiteral("Объект доступа"),
                                     QStringLiteral("Тип доступа"),
                                     QStringLiteral("Уровень доступа"),
                                     QStringLiteral("Наследование")};
            const int widths[] = {250, 230, 100, 120, 90};
            for (int c = 0; c < 5; ++c) {
                QCOMPARE(t->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
                QCOMPARE(t->horizontalHeader()->sectionSize(c), widths[c]);
            }
            QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(t->selectionMode(), QAbstractItemView::ExtendedSelection);
            QVERIFY(t->horizontalHeader()->sectionsMovable());
        }
        // Only the full table keeps its first column at 250 or more.
        form().ListView1->horizontalHeader()->resizeSection(0, 120);
        QCOMPARE(form().ListView1->horizontalHeader()->sectionSize(0), 250);
        form().ListView1->horizontalHeader()->resizeSection(0, 400);
        QCOMPARE(form().ListView1->horizontalHeader()->sectionSize(0), 400);
        form().ListView2->horizontalHeader()->resizeSection(0, 120);
        QCOMPARE(form().ListView2->horizontalHeader()->sectionSize(0), 120);
    }

    // Compares the first group of items in each menu, as objectName=text, and checks which table
    // opens a menu on a right click.
    void popupMenus() {
        // The menus' own items come first; further commands follow after a separator.
        auto items = [](QMenu* m) {
            QStringList out;
            for (QAction* a : m->actions()) {
                if (a->isSeparator()) break;
                out << a->objectName() + QLatin1Char('=') + a->text();
            }
            return out;
        };
        QCOMPARE(items(form().PopupMenu1),
                 (QStringList{QStringLiteral("L1=Фильтровать"),
                              QStringLiteral("G1=Показывать состав групп"),
                              QStringLiteral("N1=Открыть папку в проводнике")}));
        QCOMPARE(items(form().PopupMenu2),
                 (QStringList{QStringLiteral("MenuItem1=Снять фильтр"),
                              QStringLiteral("MenuItem2=Показывать состав групп"),
                              QStringLiteral("MenuItem3=Открыть папку в проводнике")}));

        // A right click in the full table opens nothing by itself.
        QContextMenuEvent click1(QContextMenuEvent::Mouse, QPoint(20, 20),
                                 form().ListView1->viewport()->mapToGlobal(QPoint(20, 20)));
        // Sent straight to the viewport, so the table's own context-menu handling receives it.
        QApplication::sendEvent(form().ListView1->viewport(), &click1);
        QVERIFY(!form().PopupMenu1->isVisible());
        // The filtered table opens its menu on a right click.
        form().states().filterApplied();
        QContextMenuEvent click2(QContextMenuEvent::Mouse, QPoint(20, 20),
                                 form().ListView2->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(form().ListView2->viewport(), &click2);
        // QTRY_VERIFY gives the popup time to become visible.
        QTRY_VERIFY(form().PopupMenu2->isVisible());
        // Closes the popup so it does not stay open after the test.
        form().PopupMenu2->close();
    }

    // The status bar has three panels, and the first is 150 px wide. The middle width is whatever
    // lies between them, so the last panel starts at 150 plus that width and ends at the bar's
    // last pixel.
    void statusBar() {
        StatusBar* bar = form().StatusBar1;
        QCOMPARE(bar->panelCount(), 3);
        QCOMPARE(bar->panelText(0), QStringLiteral("Статус:"));
        QCOMPARE(bar->panelText(1), QStringLiteral("Текущая папка:"));
        QCOMPARE(bar->panelText(2), QStringLiteral("Папок обработано:"));
        QCOMPARE(bar->panelWidth(0), 150);
        QCOMPARE(bar->width(), form().width());
        // The last panel reaches to the right end of the bar.
        QCOMPARE(bar->panelRect(2).right(), bar->width() - 1);
        QCOMPARE(bar->panelRect(2).left(), 150 + bar->panelWidth(1));
    }

    // Each expected width is the outer width less 350: 1024 - 350 = 674 and 1200 - 350 = 850. The
    // last row checks that shrinking restores 674.
    void resizeRule_data() {
        QTest::addColumn<int>("outerWidth");
        QTest::addColumn<int>("expected");
        QTest::newRow("minimum") << 1024 << 674;
        QTest::newRow("wider") << 1200 << 850;
        QTest::newRow("back to minimum") << 1024 << 674;
    }
    void resizeRule() {
        QFETCH(int, outerWidth);
        QFETCH(int, expected);
        const int frameW = form().outerWidth() - form().width();
        // A larger size first, so that each row's target is always a change from the current size.
        form().resize(1500, 700);
        // Subtracts the frame, because resize takes a client width while the rule is stated for
        // the outer width.
        form().resize(outerWidth - frameW, 616);
        QCOMPARE(form().outerWidth(), outerWidth);
        // The middle status panel, Bevel2 and the last panel's start all follow the same outer
        // width less 350.
        QCOMPARE(form().StatusBar1->panelWidth(1), expected);
        QCOMPARE(form().Bevel2->width(), expected);
        QCOMPARE(form().StatusBar1->panelRect(2).left(), 150 + expected);
    }

    // A window that was never shown still has the bare title "Vellora". The version is added by
    // the first show.
    void startupFocusAndCaption() {
        // Before the first show the caption is only the program's title.
        TForm1 fresh;
        QCOMPARE(fresh.windowTitle(), QStringLiteral("Vellora"));
        QCOMPARE(fresh.ListView1->isHidden(), false);

        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // The window's own focus widget is checked at once. The application's focus widget is
        // polled, because activation may be delivered later.
        QCOMPARE(form().focusWidget(), static_cast<QWidget*>(form().CBServerName));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form().CBServerName));
        QCOMPARE(form().windowTitle(), QStringLiteral("Vellora (v." VELLORA_VERSION ")"));
        // At show the full table is in view and there is nothing to cancel.
        QVERIFY(form().ListView1->isVisible());
        QVERIFY(!form().ListView2->isVisible());
        QVERIFY(!form().BtnCancel->isEnabled());
        // A normal start-up shows no message.
        QVERIFY(script_.shown.empty());
    }

    // Even when FormCreate is called and the window is shown twice, each start-up hook runs
    // exactly once, opening the directory connection before loading the server list.
    void startupHooksRunOnce() {
        QStringList calls;
        TForm1 fresh;
        fresh.hooks().openDirectoryConnection = [&] { calls << QStringLiteral("open"); };
        fresh.hooks().loadServerList = [&] { calls << QStringLiteral("load"); };
        // Called explicitly before the first show, to check that the show does not run the hooks
        // again.
        fresh.FormCreate();
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        fresh.hide();
        fresh.show();
        QCOMPARE(calls, (QStringList{QStringLiteral("open"), QStringLiteral("load")}));
    }

    // Checks the order of a clean close: close the directory connection, empty both tables, save
    // the server list. The user list is emptied only after the save.
    void cleanClose() {
        QStringList steps;
        form().hooks().closeDirectoryConnection = [&] {
            steps << QStringLiteral("close connection");
        };
        // One user entry, so the save hook can check that the list is still filled when it runs.
        form().users().setEntries({u"ivanov;Ivanov Petr"});
        form().hooks().saveServerList = [&] {
            // The check runs inside the hook, so it describes the moment of saving: ListView1 is
            // already empty.
            QCOMPARE(form().ListView1->model()->rowCount(), 0);
            // The user list goes last.
            QCOMPARE(form().users().entries().size(), size_t(1));
            steps << QStringLiteral("save server list");
        };
        // Each table's model reset is recorded as a step, so its place in the order can be checked
        // against the hooks.
        connect(form().ListView1->matrix(), &QAbstractItemModel::modelReset, this,
                [&] { steps << QStringLiteral("empty ListView1"); });
        connect(form().ListView2->matrix(), &QAbstractItemModel::modelReset, this,
                [&] { steps << QStringLiteral("empty ListView2"); });
        // Rows are added first, so there is something to empty.
        form().ListView1->matrix()->appendRows({{u"C:\\Data\\", u"BUILTIN\\Users"}});
        form().ListView2->matrix()->appendRows({{u"C:\\Data\\"}});

        QVERIFY(form().close());
        QVERIFY(!form().isVisible());
        QCOMPARE(
            steps,
            (QStringList{QStringLiteral("close connection"), QStringLiteral("empty ListView1"),
                         QStringLiteral("empty ListView2"), QStringLiteral("save server list")}));
        QCOMPARE(form().ListView2->model()->rowCount(), 0);
        QVERIFY(form().users().entries().empty());
        QVERIFY(script_.shown.empty());
    }

    // A failing save does not stop the close. The window still hides, the user list is still
    // emptied, and the error is collected as the only message.
    void closeSucceedsWhenAStepFails() {
        form().users().setEntries({u"ivanov;Ivanov Petr"});
        form().hooks().saveServerList = [] {
            throw std::runtime_error("Не удалось записать файл");
        };
        QVERIFY(form().close());
        QVERIFY(!form().isVisible());
        QVERIFY(form().users().entries().empty());
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QCOMPARE(script_.shown[0].text, QStringLiteral("Не удалось записать файл"));
    }

    // Ends when send returns 0: the close has released the worker without running its call.
    void closeReleasesAWaitingWorker() {
        // A worker waits for the main thread, which is busy closing the window: the close must
        // release it rather than leave it waiting for ever.
        std::atomic<int> result{-1};
        bool ran = false;
        std::thread worker([&] { result = form().dispatcher().send([&] { ran = true; }) ? 1 : 0; });
        // Gives the worker time to start waiting in send before the main thread begins the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QVERIFY(form().close());
        worker.join();
        QCOMPARE(result.load(), 0);
        // Handles any pending events. ran staying false shows the released call was dropped, not
        // run later.
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    // The last resort: an error that escapes some receiver outside the window's handlers (which
    // catch their own) is shown by the application, and the program goes on. Sent straight to the
    // receiver, so that the error crosses as few of Qt's frames as possible.
    void lastResortShowsAnEscapedError() {
        // A receiver that throws only for QEvent::User and handles every other event normally.
        struct Throwing : QObject {
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User) throw std::runtime_error("Ошибка выгрузки");
                return QObject::event(e);
            }
        } receiver;
        QEvent event(QEvent::User);
        // The test expects sendEvent to report the event as not handled, after the error has been
        // caught and collected.
        QVERIFY(!QCoreApplication::sendEvent(&receiver, &event));
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QCOMPARE(script_.shown[0].text, QStringLiteral("Ошибка выгрузки"));
        // The event loop still serves the window.
        bool later = false;
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY(later);
        QVERIFY(form().isVisible());
    }

    // Qt's own texts are Russian: the standard context menus of the edit fields.
    void editFieldMenusAreRussian() {
        // Keeps each action's text up to a tab, which drops the shortcut, and skips separators. It
        // deletes the menu because createStandardContextMenu hands ownership to the caller.
        auto texts = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);
            delete menu;
            return out;
        };
        const QStringList expected{
            QStringLiteral("&Отменить действие"), QStringLiteral("&Повторить действие"),
            QStringLiteral("&Вырезать"),          QStringLiteral("&Копировать"),
            QStringLiteral("В&ставить"),          QStringLiteral("Удалить"),
            QStringLiteral("Выделить всё")};
        QCOMPARE(texts(form().EditFolder->createStandardContextMenu()), expected);
        QCOMPARE(texts(form().CBUser->createStandardContextMenu()), expected);
        // The server list is a rich-text editor and its menu has a different set of entries, so
        // only the presence of "&Копировать" is checked.
        QVERIFY(texts(form().CBServerName->createStandardContextMenu())
                    .contains(QStringLiteral("&Копировать")));
    }

    // The user-names handler runs once for every change of the tick, whoever makes it.
    void userNamesHandlerFollowsTheTick() {
        // The count starts at 0, the check box starts unticked, and each of the steps below
        // changes it exactly once.
        UserNameCountingForm f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCheckBox* box = f.CBUserName;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        QCOMPARE(f.runs, 1);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(!box->isChecked());
        QCOMPARE(f.runs, 2);
        box->setFocus();
        // Space on the focused check box toggles it, like a click.
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked());
        QCOMPARE(f.runs, 3);
        // Ticked from code, as typing a user or group name does.
        box->setChecked(false);
        QCOMPARE(f.runs, 4);
        box->setChecked(true);
        QCOMPARE(f.runs, 5);
        box->setChecked(true);  // no change, no run
        QCOMPARE(f.runs, 5);
    }

    // Every tick box is drawn whole inside its check box, the 13-pixel high CBAdminShares too.
    void tickBoxesAreWhole() {
        // Looks at each check box's indicator rectangle as the current style places it, with the
        // options taken from the box itself.
        for (QCheckBox* box : {form().CBAdminShares, form().CBSystem, form().CBUserName}) {
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect tick =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            QVERIFY2(box->rect().contains(tick), qPrintable(box->objectName()));
            // Its lower edge is drawn: the last row differs from the box's white inside.
            const QImage image = box->grab().toImage();
            // Compares the pixel at the middle of the indicator's bottom row with the one at its
            // centre.
            QVERIFY2(image.pixelColor(tick.center().x(), tick.bottom()) !=
                         image.pixelColor(tick.center()),
                     qPrintable(box->objectName()));
        }
    }

    // The server list scrolls vertically only; a long line does not wrap and brings no
    // horizontal scroll bar.
    void serverListHasNoHorizontalScrollBar() {
        QTextEdit* servers = form().CBServerName;
        // The first line gets 60 more 'x' characters, so it is much wider than the field.
        servers->setPlainText(QStringLiteral("server-with-a-very-long-name-%1.example.test\nsrv2")
                                  .arg(QString(60, QLatin1Char('x'))));
        QCoreApplication::processEvents();
        QVERIFY(servers->verticalScrollBar()->isVisible());
        QVERIFY(!servers->horizontalScrollBar()->isVisible());
        // QTextDocument::lineCount counts laid-out lines, so 2 for two text lines shows the long
        // line did not wrap.
        QCOMPARE(servers->document()->lineCount(), 2);
    }

    // A cleared depth box reads as 0 (no limit), also while it is still being edited, and shows
    // 0 once it loses the focus.
    void clearedDepthReadsAsZero() {
        // Starts from 3, so that clearing has a non-zero value to remove.
        QSpinBox* depth = form().sSpinEdit1;
        depth->setValue(3);
        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        depth->setFocus();
        QTRY_VERIFY(depth->hasFocus());
        // Ctrl+A selects the whole text, and Delete then leaves the field empty.
        QTest::keyClick(depth, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(depth, Qt::Key_Delete);
        QCOMPARE(depth->text(), QString());
        // The value the build reads while the field is empty and still focused.
        QCOMPARE(form().build().depth(), 0);
        // Moving the focus away makes the spin box show 0 and hold 0 as its value.
        form().CBUser->setFocus();
        QTRY_VERIFY(!depth->hasFocus());
        QCOMPARE(depth->text(), QStringLiteral("0"));
        QCOMPARE(depth->value(), 0);
        // A number typed in still counts.
        depth->setFocus();
        QTRY_VERIFY(depth->hasFocus());
        QTest::keyClick(depth, Qt::Key_A, Qt::ControlModifier);
        // After selecting all, typing 7 replaces the text, and the build reads 7 without the field
        // losing the focus.
        QTest::keyClick(depth, Qt::Key_7);
        QCOMPARE(form().build().depth(), 7);
    }

    // The picture buttons: reached with Tab where they stand, pressed with Space, named by their
    // hints for screen readers; a click still leaves the focus in the field.
    void pictureButtonsWorkFromTheKeyboard() {
        // Checks where Tab lands after each field and picture button, that each picture button's
        // accessible name equals its tooltip, and that Space presses them.
        TForm1& f = form();
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // Focuses a widget, presses Tab on it, and returns the widget that then has the
        // application's focus.
        auto tabFrom = [](QWidget* from) {
            from->setFocus();
            QTest::keyClick(from, Qt::Key_Tab);
            return QApplication::focusWidget();
        };
        QCOMPARE(tabFrom(f.CBServerName), f.sSpeedButton1);
        QCOMPARE(tabFrom(f.sSpeedButton1), f.sSpeedButton2);
        QCOMPARE(tabFrom(f.sSpeedButton2), static_cast<QWidget*>(f.Button1));
        QCOMPARE(tabFrom(f.EditFolder), f.sSpeedButton6);
        QCOMPARE(tabFrom(f.EditFilter), f.sSpeedButton3);
        QCOMPARE(tabFrom(f.sSpeedButton3), f.sSpeedButton4);
        for (QToolButton* b : {f.sSpeedButton1, f.sSpeedButton2, f.sSpeedButton6, f.sSpeedButton3,
                               f.sSpeedButton4}) {
            QVERIFY(!b->toolTip().isEmpty());
            QCOMPARE(b->accessibleName(), b->toolTip());
        }

        f.EditFolder->setText(QStringLiteral("/srv"));
        f.sSpeedButton6->setFocus();
        QTest::keyClick(f.sSpeedButton6, Qt::Key_Space);
        QVERIFY(f.EditFolder->text().isEmpty());
        // Clearing the folder field enables the share button again, as folderCleared does in
        // controlStateRules.
        QVERIFY(f.Button1->isEnabled());

        f.EditFilter->setText(QStringLiteral("x"));
        f.sSpeedButton3->setFocus();
        QTest::keyClick(f.sSpeedButton3, Qt::Key_Space);
        // Applying a filter shows the filtered table, and removing it brings back the full table
        // and empties the field.
        QVERIFY(f.ListView2->isVisible());
        f.sSpeedButton4->setFocus();
        QTest::keyClick(f.sSpeedButton4, Qt::Key_Space);
        QVERIFY(f.ListView1->isVisible());
        QVERIFY(f.EditFilter->text().isEmpty());

        f.sSpeedButton1->setFocus();
        QTest::keyClick(f.sSpeedButton1, Qt::Key_Space);  // the open dialog, cancelled
        // The last collected message is the open-file request, answered by cancelling.
        QCOMPARE(script_.shown.back().kind, Messages::Kind::OpenFile);

        f.CBUser->setFocus();
        // A mouse click on a picture button leaves the focus in CBUser.
        QTest::mouseClick(f.sSpeedButton4, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), f.CBUser);
    }

    void busyIndicator() {
        // Starts still. blockRect takes the column first: (1, 0) is beside (0, 0) and (0, 1) is
        // below it. The blocks are square with 4-pixel gaps, and the third row and column still
        // fit in the widget.
        BusyIndicator* busy = form().AdvWiiProgressBar1;
        QVERIFY(!busy->isAnimating());
        // Nine square blocks, 4 px apart.
        QCOMPARE(busy->blockRect(1, 0).left() - busy->blockRect(0, 0).right() - 1, 4);
        QCOMPARE(busy->blockRect(0, 1).top() - busy->blockRect(0, 0).bottom() - 1, 4);
        QCOMPARE(busy->blockRect(0, 0).width(), busy->blockRect(0, 0).height());
        QVERIFY(busy->rect().contains(busy->blockRect(2, 2)));

        busy->show();
        QVERIFY(busy->isAnimating());
        const QImage image = busy->grab().toImage();
        // The current position of the travelling block. It has to be from 0 to 7, eight positions,
        // none of them the centre.
        const int lit = busy->step();
        // Every block but the travelling one is light blue; the centre block never travels.
        QCOMPARE(image.pixelColor(busy->blockRect(1, 1).center()), QColor(0, 207, 238));
        QVERIFY(lit >= 0 && lit < 8);
        // Waits for the step to change, which shows the indicator is animating while it is shown.
        QTRY_VERIFY(busy->step() != lit);
        busy->hide();
        // Hiding the indicator stops the animation.
        QVERIFY(!busy->isAnimating());
    }

    // Calls each state-change method of form().states() in turn and checks which controls it
    // enables, shows or hides. Each group relies on the state the previous calls left.
    void controlStateRules() {
        auto& s = form().states();
        TForm1& f = form();
        // Share enumeration started during a build: its end enables both buttons again.
        s.buildStarted();
        QVERIFY(!f.Panel6->isVisible());
        QVERIFY(f.AdvWiiProgressBar1->isVisible());
        QVERIFY(!f.Button2->isEnabled());
        QVERIFY(f.BtnCancel->isEnabled());
        QVERIFY(f.Button1->isEnabled());  // a build never disables the share button
        // Starting a share enumeration during a build disables the share button, and its end
        // enables both buttons and hides the indicator.
        s.shareEnumerationStarted();
        QVERIFY(!f.Button1->isEnabled());
        s.shareEnumerationEnded();
        QVERIFY(f.Button1->isEnabled());
        QVERIFY(f.Button2->isEnabled());
        QVERIFY(!f.AdvWiiProgressBar1->isVisible());
        s.userCancelled();
        QVERIFY(!f.BtnCancel->isEnabled());
        QVERIFY(f.Button2->isEnabled());
        s.buildStarted();
        // After cancelling, a new build is started and then finished: the build button is enabled
        // again and there is nothing left to cancel.
        s.walkFinished();
        QVERIFY(f.Button2->isEnabled());
        QVERIFY(!f.BtnCancel->isEnabled());
        QVERIFY(!f.AdvWiiProgressBar1->isVisible());
        QVERIFY(!f.Panel6->isVisible());  // once hidden, the hint stays hidden

        // Folder field and the share button.
        s.editFolderChanged();
        QVERIFY(!f.Button1->isEnabled());
        s.editFolderExitEmpty();
        QVERIFY(f.Button1->isEnabled());
        s.folderDropped();
        QVERIFY(!f.Button1->isEnabled());
        s.folderCleared();
        QVERIFY(f.Button1->isEnabled());

        // User list and group look-up.
        s.userListLoading();
        QVERIFY(f.Label1->isVisible());
        QVERIFY(f.AdvWiiProgressBar1->isVisible());
        s.userListLoaded();
        QVERIFY(!f.Label1->isVisible());
        QVERIFY(!f.AdvWiiProgressBar1->isVisible());
        s.groupLookupStarted();
        QVERIFY(f.AdvWiiProgressBar1->isVisible());
        s.groupLookupEnded();
        QVERIFY(!f.AdvWiiProgressBar1->isVisible());

        // Filter swaps the tables; the group panel opens and closes.
        s.filterApplied();
        QVERIFY(!f.ListView1->isVisible());
        QVERIFY(f.ListView2->isVisible());
        QCOMPARE(f.ListView2->geometry(), f.ListView1->geometry());
        s.filterRemoved();
        QVERIFY(f.ListView1->isVisible());
        QVERIFY(!f.ListView2->isVisible());
        // The group panel opens at 260 px high at the bottom of the right part, and a click on its
        // header Panel5 closes it.
        s.groupPanelShown(true);
        QVERIFY(f.Panel3->isVisible());
        QCOMPARE(f.Panel3->height(), 260);
        QCOMPARE(f.Panel3->geometry().bottom(), f.Panel_Right->height() - 1);
        s.panel5Clicked();
        QVERIFY(!f.Panel3->isVisible());

        // The system-accounts check box is enabled only while cbUserChanged is given true.
        s.cbUserChanged(false);
        QVERIFY(!f.CBSystem->isEnabled());
        s.cbUserChanged(true);
        QVERIFY(f.CBSystem->isEnabled());
    }

    void panel6Click() {
        form().states().panel6Clicked();
        QVERIFY(!form().Panel6->isVisible());
    }

    // Rows with fewer than five cells show empty text in the columns they lack, and an empty row
    // is all empty. Two appends of 3 and 1 rows give 4 rows, and clear() leaves none.
    void matrixModelShortRows() {
        auto* m = form().ListView1->matrix();
        m->appendRows({{u"\\\\srv\\a\\", u"DOM\\user", u"Разрешено", u"Полный доступ", u"Нет"},
                       {u"\\\\srv\\b\\", u"ошибка доступа к папке"},
                       {}});
        m->appendRows({{u"\\\\srv\\c\\", u"DOM\\x", u"Другое"}});
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->data(m->index(0, 3)).toString(), QStringLiteral("Полный доступ"));
        QCOMPARE(m->data(m->index(1, 1)).toString(), QStringLiteral("ошибка доступа к папке"));
        QCOMPARE(m->data(m->index(1, 4)).toString(), QString());
        QCOMPARE(m->data(m->index(2, 0)).toString(), QString());
        QCOMPARE(m->data(m->index(3, 2)).toString(), QStringLiteral("Другое"));
        m->clear();
        QCOMPARE(m->rowCount(), 0);
    }
};

VELLORA_GUI_TEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
