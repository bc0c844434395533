/*
 * Builds the main window by hand with fixed pixel geometry and wires each widget's signal to a
 * handler method that passes the work to a helper object. Every handler is connected through
 * connectHandler, so it runs under Messages::guarded. The constructor creates all widgets before
 * ControlStates copies their pointers and before the helpers receive the window. The first show
 * event runs FormCreate and FormShow once, and show, resize and move events keep the status panel
 * and Bevel2 sized to the outer window. A close runs FormClose once: it shuts the dispatcher,
 * stops the helpers, clears both tables, saves the server list and empties the user list last.
 */
#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/busy_indicator.h"
#include "app/folder_drop.h"
#include "app/messages.h"
#include "app/panel_label.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/server_list_editor.h"
#include "app/server_list_file.h"
#include "app/status_bar.h"
#include "app/window_access.h"
#include "app/window_build.h"
#include "app/window_directory.h"
#include "app/window_export.h"
#include "app/window_group_panel.h"
#include "app/window_history.h"
#include "app/window_results.h"
#include "app/window_shares.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "vellora_version.h"

// The pictures are compiled into the static GUI library; a static library needs its resources
// registered by hand, from the global namespace.
static void initFormResources() {
    // Registers the resource set named icons, which the :/icons/... paths given to flatButton read
    // from.
    Q_INIT_RESOURCE(icons);
}

namespace vellora::app {
namespace {

// The status bar sits at the strip's lower edge, which leaves 64 - 19 = 45 pixels above it for the
// export buttons placed at y 7 with height 31.
constexpr int kBottomHeight = 64;
constexpr int kStatusHeight = 19;
constexpr int kTopHeight = 179;
// Starting width of the share column. The constructor gives the left part whatever the client
// width leaves after this and the splitter handle.
constexpr int kRightWidth = 185;
constexpr int kRightMaxWidth = 300;
constexpr int kSplitterWidth = 5;
constexpr int kHeaderPanelHeight = 30;
constexpr int kGroupPanelHeight = 260;
// Status panel 1 and the separator under the options follow the window: outer width minus this.
constexpr int kResizeMargin = 350;

QFont windowFont() {
    QFont f;
    // The classic dialog font where it is installed, else the nearest metric-compatible sans.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // Pixel size, not point size, so the text keeps the size the fixed geometry was laid out for.
    f.setPixelSize(11);
    return f;
}

QFont serverListFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                   QStringLiteral("DejaVu Serif")});
    f.setPixelSize(13);
    return f;
}

// Text colours editable fields and WindowText colours labels, so one call serves either kind of
// widget.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// A flat picture button: autoRaise draws its frame only while the mouse is over it.
QToolButton* flatButton(QWidget* parent, const char* name, const QString& icon, QSize iconSize,
                        const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(QIcon(icon));
    b->setIconSize(iconSize);
    b->setToolTip(hint);
    // Reached with Tab and pressed with Space; a click does not take the focus from the fields.
    b->setFocusPolicy(Qt::TabFocus);
    b->setAccessibleName(hint);  // the picture is all the button shows
    return b;
}

// The style's tick box is 14 pixels high; the window's check boxes are laid out for the classic
// 13-pixel box, and one of them is only 13 pixels high: a 14-pixel box would lose its bottom edge.
void wholeTickBox(QCheckBox* box) {
    // Shrinks only the indicator. The box's own geometry stays as each caller sets it.
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 13px; height: 13px; }"));
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // Plain text, so a label is never read as markup. adjustSize fits the size to the text, since
    // only the position is given.
    l->setTextFormat(Qt::PlainText);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// List box rows of a fixed height, as the share list is laid out.
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    // Keeps the style's width but forces the height, so every row is height_ pixels whatever the
    // font.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

  private:
    int height_;
};

}  // namespace

// Order matters here. Widgets are built first, then ControlStates copies their pointers, then the
// helpers receive the window. frame_.place and the splitter sizes come last, once every part
// exists.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      users_(platform::systemTextService()),
      frame_(*this, {kClientWidth, kClientHeight}, {kMinOuterWidth, kMinOuterHeight}) {
    // Runs before any build step, since flatButton loads its pictures from these resources.
    initFormResources();
    setObjectName(QStringLiteral("Form1"));
    // A provisional title; FormShow replaces it on the first show with one carrying the version.
    setWindowTitle(QApplication::applicationName());
    setFont(windowFont());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel_Main = new QWidget(this);
    Panel_Main->setObjectName(QStringLiteral("Panel_Main"));
    auto* mainLayout = new QHBoxLayout(Panel_Main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Horizontal, Panel_Main);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterWidth);
    Splitter1->setChildrenCollapsible(false);
    mainLayout->addWidget(Splitter1);

    Panel_Left = new QWidget;
    Panel_Left->setObjectName(QStringLiteral("Panel_Left"));
    Panel_Right = new QWidget;
    Panel_Right->setObjectName(QStringLiteral("Panel_Right"));
    Splitter1->addWidget(Panel_Left);
    Splitter1->addWidget(Panel_Right);
    // The left part takes every change of width; the share column keeps its own.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setCollapsible(0, false);
    Splitter1->setCollapsible(1, false);
    // With stretch factor 0 and this cap, the share column changes width only when the splitter is
    // dragged, and never past 300 pixels.
    Panel_Right->setMaximumWidth(kRightMaxWidth);

    // buildTopArea must come before buildResultArea, which puts Panel_Top at the head of the left
    // layout. buildBottomStrip must come before Panel_Bottom is added to outer below.
    buildTopArea();
    buildResultArea();
    buildRightColumn();
    buildBottomStrip();
    buildMenus();

    // Stretch 1 gives the main area every change of height. The bottom strip keeps its fixed 64
    // pixels.
    outer->addWidget(Panel_Main, 1);
    outer->addWidget(Panel_Bottom);

    // Laid over the result area, in window coordinates.
    Panel6 = new PanelLabel(
        QStringLiteral(
            "Вы можете перетащить нужную вам для сканирования папку мышкой в окно программы."),
        this);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    Panel6->setWordWrap(true);
    Panel6->setAutoFillBackground(true);
    Panel6->setFrameStyle(QFrame::NoFrame);
    // Placed in window coordinates outside any layout, so it does not move with the layouts. raise
    // keeps it above the widgets created before it.
    Panel6->setGeometry(181, 322, 505, 57);
    Panel6->raise();

    // Controls is filled in field order, so this list must follow the struct's fields from Button1
    // to Panel3. A slip would attach a state to the wrong widget.
    states_ = ControlStates({Button1, Button2, BtnCancel, AdvWiiProgressBar1, Label1, Panel6,
                             CBSystem, ListView1, ListView2, Panel3});
    connectHandlers();
    build_ = std::make_unique<WindowBuild>(*this);
    directory_ = std::make_unique<WindowDirectory>(*this);  // connects when a query needs it
    // Routed through a hook so that FormClose closes the connection by runStep, under
    // Messages::guarded.
    hooks_.closeDirectoryConnection = [this] { directory_->closeConnection(); };
    shares_ = std::make_unique<WindowShares>(*this);
    new FolderDrop(*this);  // a child of the window
    results_ = std::make_unique<WindowResults>(*this);
    // Needs directory_'s services, so directory_ must be created before it.
    groupPanel_ = std::make_unique<WindowGroupPanel>(*this, directory_->services());
    export_ = std::make_unique<WindowExport>(*this);
    access_ = std::make_unique<WindowAccess>(*this);
    history_ = std::make_unique<WindowHistory>(*this);
    // These capture this and run only from FormShow and FormClose through runStep.
    hooks_.loadServerList = [this] { serverListFile_.load(this, *CBServerName); };
    hooks_.saveServerList = [this] { serverListFile_.save(this, *CBServerName); };

    frame_.place();
    // width() is the client width. For a client 1000 pixels wide the left part gets 1000 - 185 - 5
    // = 810 pixels and the share column 185.
    Splitter1->setSizes({width() - kRightWidth - kSplitterWidth, kRightWidth});
}

TForm1::~TForm1() {
    // FormDestroy does nothing. The dispatcher is shut here as well as in FormClose, which covers
    // a window destroyed without a close event.
    FormDestroy();
    dispatcher_.shutdown();
}

void TForm1::buildTopArea() {
    // Every child below is placed by setGeometry in Panel_Top's coordinates. A change of window
    // size moves none of them, and only Bevel2 is resized.
    Panel_Top = new QFrame(Panel_Left);
    Panel_Top->setObjectName(QStringLiteral("Panel_Top"));
    Panel_Top->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel_Top->setLineWidth(1);
    Panel_Top->setFixedHeight(kTopHeight);
    QWidget* p = Panel_Top;

    Label4 = label(p, "Label4", QStringLiteral("Список серверов:"), 10, 10);

    CBServerName = new server_list::ServerListEdit(p);
    CBServerName->setObjectName(QStringLiteral("CBServerName"));
    CBServerName->setGeometry(10, 29, 146, 106);
    CBServerName->setFont(serverListFont());
    CBServerName->setAcceptRichText(true);
    CBServerName->setLineWrapMode(QTextEdit::NoWrap);
    CBServerName->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long line scrolls with the cursor; the box keeps its one vertical scroll bar.
    CBServerName->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves to the next control instead of being typed into the list.
    CBServerName->setTabChangesFocus(true);

    sSpeedButton1 = flatButton(p, "sSpeedButton1", QStringLiteral(":/icons/file_txt.png"), {24, 30},
                               QStringLiteral("Получить список серверов из файла"));
    sSpeedButton1->setGeometry(163, 28, 32, 34);
    sSpeedButton2 =
        flatButton(p, "sSpeedButton2", QStringLiteral(":/icons/file_ldap.png"), {24, 30},
                   QStringLiteral("Получить список серверов из Active Directory"));
    sSpeedButton2->setGeometry(197, 28, 32, 34);

    Button1 = new PushButton(QStringLiteral("Получить список расшаренных папок"), p);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(239, 28, 101, 52);

    CBAdminShares = new QCheckBox(QStringLiteral("Отображать скрытые шары"), p);
    CBAdminShares->setObjectName(QStringLiteral("CBAdminShares"));
    CBAdminShares->setGeometry(162, 94, 165, 13);
    wholeTickBox(CBAdminShares);

    Label10 = label(p, "Label10", QStringLiteral("Произвольная папка:"), 8, 147);

    EditFolder = new QLineEdit(p);
    EditFolder->setObjectName(QStringLiteral("EditFolder"));
    EditFolder->setGeometry(124, 143, 197, 21);
    {
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(9);
        EditFolder->setFont(f);
        setTextColour(EditFolder, Qt::red);
    }

    sSpeedButton6 = flatButton(p, "sSpeedButton6", QStringLiteral(":/icons/clear_red.png"),
                               {20, 20}, QStringLiteral("Очистить поле выбранной папки"));
    sSpeedButton6->setGeometry(323, 141, 24, 24);

    Bevel1 = new QFrame(p);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    Bevel1->setGeometry(352, 2, 3, 179);

    Bevel2 = new QFrame(p);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    // The width 484 holds only until the first FormResize, which sets it to the outer width minus
    // kResizeMargin.
    Bevel2->setGeometry(352, 119, 484, 3);

    CBSystem = new QCheckBox(QStringLiteral("Пропускать системные учетные записи"), p);
    CBSystem->setObjectName(QStringLiteral("CBSystem"));
    CBSystem->setGeometry(366, 10, 232, 19);
    wholeTickBox(CBSystem);

    CBUserName = new QCheckBox(QStringLiteral("Подставлять имена пользователей"), p);
    CBUserName->setObjectName(QStringLiteral("CBUserName"));
    CBUserName->setGeometry(366, 34, 217, 19);
    wholeTickBox(CBUserName);

    Label2 = label(p, "Label2", QStringLiteral("Уровень вложенности:"), 366, 60);

    sSpinEdit1 = new SpinEdit(p);
    sSpinEdit1->setObjectName(QStringLiteral("sSpinEdit1"));
    sSpinEdit1->setGeometry(486, 55, 41, 21);
    sSpinEdit1->setRange(0, 9);
    sSpinEdit1->setValue(1);
    sSpinEdit1->setToolTip(QStringLiteral("0 - игнорировать уровень вложения папок"));

    Label11 = label(p, "Label11", QStringLiteral("Поиск по пользователю (группе):"), 366, 83);

    CBUser = new QLineEdit(p);
    CBUser->setObjectName(QStringLiteral("CBUser"));
    CBUser->setGeometry(541, 79, 171, 21);

    Button2 = new PushButton(QStringLiteral("Построить матрицу прав доступа"), p);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(600, 10, 112, 52);

    BtnCancel = new PushButton(QStringLiteral("Прервать"), p);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setGeometry(726, 10, 76, 30);

    AdvWiiProgressBar1 = new BusyIndicator(p);
    AdvWiiProgressBar1->setObjectName(QStringLiteral("AdvWiiProgressBar1"));
    AdvWiiProgressBar1->setGeometry(732, 53, 66, 54);
    // Hidden at start. It is one of the controls that ControlStates shows and hides.
    AdvWiiProgressBar1->hide();

    Label9 = label(p, "Label9", QStringLiteral("Фильтр по строке:"), 366, 141);

    EditFilter = new QLineEdit(p);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setGeometry(468, 138, 248, 21);
    {
        QFont f = font();
        f.setBold(true);
        EditFilter->setFont(f);
        setTextColour(EditFilter, Qt::blue);
    }

    sSpeedButton3 = flatButton(p, "sSpeedButton3", QStringLiteral(":/icons/filter_apply.png"),
                               {20, 20}, QStringLiteral("Применить фильтр"));
    sSpeedButton3->setGeometry(719, 136, 24, 24);
    sSpeedButton4 = flatButton(p, "sSpeedButton4", QStringLiteral(":/icons/filter_remove.png"),
                               {20, 20}, QStringLiteral("Снять фильтр"));
    sSpeedButton4->setGeometry(746, 136, 24, 24);
}

void TForm1::buildResultArea() {
    auto* layout = new QVBoxLayout(Panel_Left);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel_Top);

    ListView1 = new ResultTable(Panel_Left);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setFirstColumnMinimum(250);
    ListView1->setRowColours(true);
    // Its menu is opened by the filter's own right-click handling, never by the table itself.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    ListView2 = new ResultTable(Panel_Left);
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView2->setContextMenuPolicy(Qt::CustomContextMenu);
    // Hidden at start. Both tables sit below Panel_Top with stretch 1 each, so the one shown takes
    // the height left over.
    ListView2->hide();

    layout->addWidget(ListView1, 1);
    layout->addWidget(ListView2, 1);
}

void TForm1::buildRightColumn() {
    auto* column = new QVBoxLayout(Panel_Right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel1 = new QWidget(Panel_Right);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* shares = new QVBoxLayout(Panel1);
    shares->setContentsMargins(0, 0, 0, 0);
    shares->setSpacing(0);
    Panel4 = new PanelLabel(QStringLiteral("Список расшаренных папок"), Panel1);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel4->setFixedHeight(kHeaderPanelHeight);
    ListBox1 = new QListWidget(Panel1);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The delegate is a child of the list, so it is destroyed with it. Every row is 13 pixels
    // high.
    ListBox1->setItemDelegate(new FixedRowDelegate(13, ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->addItem(QString());  // the share list starts with one empty entry
    shares->addWidget(Panel4);
    shares->addWidget(ListBox1, 1);

    Panel3 = new QWidget(Panel_Right);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    // Fixed height below the share list, so the share list takes the rest of the column. It stays
    // hidden until the group panel shows it.
    Panel3->setFixedHeight(kGroupPanelHeight);
    auto* group = new QVBoxLayout(Panel3);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    // The header doubles as the close button: a click reaches Panel5Click, which hides the
    // members.
    Panel5 = new PanelLabel(QStringLiteral("Состав выбранной группы:   (X)"), Panel3);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel5->setFixedHeight(kHeaderPanelHeight);
    Panel5->setCursor(Qt::PointingHandCursor);
    Panel5->setToolTip(QStringLiteral("Закрыть"));
    Memo1 = new QPlainTextEdit(Panel3);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    group->addWidget(Panel5);
    group->addWidget(Memo1, 1);
    Panel3->hide();

    column->addWidget(Panel1, 1);
    column->addWidget(Panel3);
}

void TForm1::buildBottomStrip() {
    Panel_Bottom = new QWidget(this);
    Panel_Bottom->setObjectName(QStringLiteral("Panel_Bottom"));
    // The strip mixes fixed geometry for its buttons and label with a layout for the status bar
    // alone.
    Panel_Bottom->setFixedHeight(kBottomHeight);
    QWidget* p = Panel_Bottom;

    Button3 = new PushButton(QStringLiteral("Выгрузить в XLSX"), p);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(11, 7, 121, 31);

    BtnSaveToCSV = new PushButton(QStringLiteral("Выгрузить в CSV"), p);
    BtnSaveToCSV->setObjectName(QStringLiteral("BtnSaveToCSV"));
    BtnSaveToCSV->setGeometry(147, 7, 121, 31);

    Label1 = new QLabel(QStringLiteral("Получение списка пользователей вашего домена..."), p);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    {
        QFont f = font();
        f.setBold(true);
        Label1->setFont(f);
        setTextColour(Label1, Qt::red);
    }
    Label1->move(289, 16);
    Label1->adjustSize();
    // Hidden at start. Label1 is one of the controls that ControlStates can show.
    Label1->hide();

    ComboBox1 = new QComboBox(p);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(611, 6, 33, 21);
    ComboBox1->hide();

    // The status bar runs along the strip's lower edge, across its whole width.
    StatusBar1 = new StatusBar(p);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusHeight);
    // The second panel's width of 700 holds only until FormResize, which sets panel 1 to the outer
    // width minus kResizeMargin.
    StatusBar1->addPanel(QStringLiteral("Статус:"), 150);
    StatusBar1->addPanel(QStringLiteral("Текущая папка:"), 700);
    StatusBar1->addPanel(QStringLiteral("Папок обработано:"), 50);
    auto* strip = new QVBoxLayout(p);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    // The stretch takes the space above, which pushes the status bar to the strip's bottom edge.
    strip->addStretch(1);
    strip->addWidget(StatusBar1);
}

void TForm1::buildMenus() {
    auto menuAction = [](QMenu* menu, const char* name, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    // N1 opens the folder of ListView1's row and MenuItem3 that of ListView2's row. G1 and
    // MenuItem2 both toggle the member panel. L1 filters by the clicked cell, while MenuItem1
    // removes the filter.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setFont(font());
    L1 = menuAction(PopupMenu1, "L1", QStringLiteral("Фильтровать"));
    G1 = menuAction(PopupMenu1, "G1", QStringLiteral("Показывать состав групп"));
    N1 = menuAction(PopupMenu1, "N1", QStringLiteral("Открыть папку в проводнике"));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    PopupMenu2->setFont(font());
    MenuItem1 = menuAction(PopupMenu2, "MenuItem1", QStringLiteral("Снять фильтр"));
    MenuItem2 = menuAction(PopupMenu2, "MenuItem2", QStringLiteral("Показывать состав групп"));
    MenuItem3 = menuAction(PopupMenu2, "MenuItem3", QStringLiteral("Открыть папку в проводнике"));
}

// The handler's parameter types become the lambda's, so a signal with extra arguments, such as
// clicked's bool, still connects with the surplus dropped. A handler asking for more arguments
// than the signal sends does not compile. Each call runs under Messages::guarded.
template <typename Sender, typename Signal, typename... Args>
void TForm1::connectHandler(Sender* sender, Signal signal, void (TForm1::*handler)(Args...)) {
    connect(sender, signal, this, [this, handler](Args... args) {
        Messages::guarded(this, [&] { (this->*handler)(args...); });
    });
}

void TForm1::connectHandlers() {
    connectHandler(sSpeedButton1, &QToolButton::clicked, &TForm1::sSpeedButton1Click);
    connectHandler(sSpeedButton2, &QToolButton::clicked, &TForm1::sSpeedButton2Click);
    connectHandler(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    connectHandler(CBServerName, &QTextEdit::textChanged, &TForm1::CBServerNameChange);
    connectHandler(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    connectHandler(BtnCancel, &QPushButton::clicked, &TForm1::BtnCancelClick);
    connectHandler(EditFolder, &QLineEdit::textChanged, &TForm1::EditFolderChange);
    // The window filters EditFolder's events so that eventFilter sees the field lose focus and
    // runs EditFolderExit.
    EditFolder->installEventFilter(this);
    connectHandler(sSpeedButton6, &QToolButton::clicked, &TForm1::sSpeedButton6Click);
    connectHandler(Panel6, &PanelLabel::clicked, &TForm1::Panel6Click);
    connectHandler(CBUser, &QLineEdit::textChanged, &TForm1::CBUserChange);
    // The tick's change, not the click: ticking the box from code must run the handler too.
    connectHandler(CBUserName, &QCheckBox::toggled, &TForm1::CBUserNameClick);
    connectHandler(sSpeedButton3, &QToolButton::clicked, &TForm1::sSpeedButton3Click);
    connectHandler(sSpeedButton4, &QToolButton::clicked, &TForm1::sSpeedButton4Click);
    connectHandler(L1, &QAction::triggered, &TForm1::L1Click);
    connectHandler(G1, &QAction::triggered, &TForm1::G1Click);
    connectHandler(N1, &QAction::triggered, &TForm1::N1Click);
    connectHandler(MenuItem1, &QAction::triggered, &TForm1::MenuItem1Click);
    connectHandler(MenuItem2, &QAction::triggered, &TForm1::MenuItem2Click);
    connectHandler(MenuItem3, &QAction::triggered, &TForm1::MenuItem3Click);
    // Any left click in the full table, on empty space too: it empties the member list.
    connectHandler(ListView1, &ResultTable::leftClicked, &TForm1::ListView1Click);
    // QAbstractItemView::clicked fires only on a cell, so unlike ListView1 a click on empty space
    // here does nothing.
    connectHandler(ListView2, &QAbstractItemView::clicked, &TForm1::ListView2Click);
    connectHandler(ListView1, &ResultTable::mouseDoubleClicked, &TForm1::ListView1DblClick);
    connectHandler(ListView1, &ResultTable::mousePressed, &TForm1::ListView1MouseDown);
    // sectionClicked passes the clicked column's index straight to the handler's int.
    connectHandler(ListView1->horizontalHeader(), &QHeaderView::sectionClicked,
                   &TForm1::ListView1ColumnClick);
    connectHandler(ListView2->horizontalHeader(), &QHeaderView::sectionClicked,
                   &TForm1::ListView2ColumnClick);
    connectHandler(ListView1, &QWidget::customContextMenuRequested, &TForm1::ListView1ContextPopup);
    connectHandler(ListView2, &QWidget::customContextMenuRequested, &TForm1::ListView2ContextPopup);
    connectHandler(Panel5, &PanelLabel::clicked, &TForm1::Panel5Click);
    connectHandler(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    connectHandler(BtnSaveToCSV, &QPushButton::clicked, &TForm1::BtnSaveToCSVClick);
}

int TForm1::outerWidth() const {
    // frameGeometry includes the window manager's frame, so these can exceed width() and height()
    // by the frame's size.
    return frameGeometry().width();
}
int TForm1::outerHeight() const {
    return frameGeometry().height();
}

void TForm1::runStep(const std::function<void()>& step) {
    // An empty std::function is skipped, so an unset hook does nothing. A set one runs under
    // Messages::guarded.
    if (step) Messages::guarded(this, step);
}

// ---- lifecycle --------------------------------------------------------------------------------

void TForm1::FormCreate() {
    // created_ makes a second call return at once, so the hints and the directory step are set up
    // a single time.
    if (created_) return;
    created_ = true;
    // A hint stays up for ten seconds; Qt keeps the time per widget.
    setToolTipDuration(kHintTimeMs);
    // Only widgets that exist at this point get the duration. A widget made later keeps Qt's
    // default.
    for (QWidget* w : findChildren<QWidget*>()) w->setToolTipDuration(kHintTimeMs);
    runStep(hooks_.openDirectoryConnection);
}

void TForm1::FormShow() {
    states_.formShown();
    CBServerName->setFocus(Qt::OtherFocusReason);
    setWindowTitle(QStringLiteral("Vellora (v.%1)").arg(QStringLiteral(VELLORA_VERSION)));
    // The server list is loaded after the state rules and the focus are set up.
    runStep(hooks_.loadServerList);
}

void TForm1::FormResize() {
    // Both widths are the outer width minus kResizeMargin: an outer width of 1050 gives 700. Below
    // 350 the clamp keeps the width at 0 rather than negative.
    const int w = std::max(0, outerWidth() - kResizeMargin);
    StatusBar1->setPanelWidth(1, w);
    Bevel2->resize(w, Bevel2->height());
}

void TForm1::FormClose() {
    // closed_ makes a second close do nothing, so the helpers are stopped and the list saved a
    // single time.
    if (closed_) return;
    closed_ = true;
    // Release any worker waiting for the main thread first: nothing will serve it from now on.
    dispatcher_.shutdown();
    // The helpers are told of the close before the directory connection is closed and before the
    // tables are cleared.
    build_->windowClosing();
    shares_->windowClosing();
    access_->windowClosing();
    history_->windowClosing();
    runStep(hooks_.closeDirectoryConnection);
    // Both tables' data are emptied before the server list is saved.
    ListView1->matrix()->clear();
    ListView2->matrix()->clear();
    runStep(hooks_.saveServerList);
    users_.setEntries({});  // the user list goes last
}

void TForm1::FormDestroy() {}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Start-up runs on the first show only: FormCreate, FormShow, then the frame and size
    // follow-up, so the status panel and Bevel2 fit the window from the start. Later shows only
    // reach the base class.
    if (shown_) return;
    shown_ = true;
    FormCreate();
    FormShow();
    followFrame();
    FormResize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    followFrame();
    FormResize();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window manager frames the window after it is mapped, which moves the client area.
    followFrame();
}

void TForm1::followFrame() {
    // When frame_.follow() returns true, the widths based on the outer size are set again. A frame
    // added after mapping still ends with the right sizes.
    if (frame_.follow()) FormResize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    // Always accepted: FormClose never vetoes a close.
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditFolder && event->type() == QEvent::FocusOut)
        Messages::guarded(this, [this] { EditFolderExit(); });
    // Returns the base result, so the focus-out event is not swallowed and the edit box still
    // handles it as usual.
    return QWidget::eventFilter(watched, event);
}

// ---- handlers filled in by the parts of the program they belong to -----------------------------

void TForm1::sSpeedButton1Click() {
    importServerList(this, *CBServerName);
}
void TForm1::sSpeedButton2Click() {
    directory_->listDomainServers();
}
void TForm1::Button1Click() {
    shares_->controller().enumerateShares();
}
void TForm1::CBServerNameChange() {
    server_list::resetTypingColourIfEmpty(*CBServerName);
}
void TForm1::Button2Click() {
    build_->controller().startBuild();
}
void TForm1::BtnCancelClick() {
    build_->controller().cancel();
    // A read waiting on a server that does not answer ends now, not at its time-out.
    vellora::platform::cancelRemoteReads(false);
}
void TForm1::EditFolderChange() {
    states_.editFolderChanged();
}
// Only leaving the field empty counts. A filled field leaves the states as they are.
void TForm1::EditFolderExit() {
    if (EditFolder->text().isEmpty()) states_.editFolderExitEmpty();
}
void TForm1::sSpeedButton6Click() {
    // When the field had text, clear() first emits textChanged, so editFolderChanged runs before
    // folderCleared.
    EditFolder->clear();
    states_.folderCleared();
}
void TForm1::Panel6Click() {
    states_.panel6Clicked();
}
void TForm1::CBUserChange() {
    directory_->tickAndLoad();
}
void TForm1::CBUserNameClick() {
    directory_->loadWhenTicked();
}
void TForm1::sSpeedButton3Click() {
    results_->applyFilter();
}
void TForm1::sSpeedButton4Click() {
    results_->removeFilter();
}
void TForm1::L1Click() {
    results_->filterByClickedCell();
}
void TForm1::MenuItem1Click() {
    results_->removeFilter();
}
void TForm1::ListView1Click() {
    groupPanel_->showMembersOfFullTable();
}
void TForm1::ListView2Click() {
    groupPanel_->showMembersOfFilteredTable();
}
void TForm1::ListView1DblClick() {
    // The double click and N1 both open the folder of ListView1's row.
    results_->openFolder(*ListView1);
}
void TForm1::ListView1ColumnClick(int column) {
    results_->columnClick(*ListView1, column);
}
void TForm1::ListView2ColumnClick(int column) {
    results_->columnClick(*ListView2, column);
}
// The full table's menu opens only from ListView1MouseDown, over a cell.
void TForm1::ListView1ContextPopup(const QPoint&) {}
void TForm1::ListView1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint& pos,
                                const QPoint& globalPos) {
    results_->handleMousePress(button, pos, globalPos);
}
void TForm1::ListView2ContextPopup(const QPoint& pos) {
    // pos is in viewport coordinates, as customContextMenuRequested gives for a scroll area, so it
    // is mapped from the viewport and not from the table.
    PopupMenu2->popup(ListView2->viewport()->mapToGlobal(pos));
}
void TForm1::N1Click() {
    results_->openFolder(*ListView1);
}
void TForm1::MenuItem3Click() {
    results_->openFolder(*ListView2);
}
void TForm1::G1Click() {
    // G1 and MenuItem2 do the same thing from either table's menu.
    groupPanel_->toggleMembers();
}
void TForm1::MenuItem2Click() {
    groupPanel_->toggleMembers();
}
void TForm1::Panel5Click() {
    // The group panel's header click hides the member list.
    groupPanel_->hideMembers();
}
void TForm1::Button3Click() {
    export_->exportWorkbook();
}
void TForm1::BtnSaveToCSVClick() {
    export_->exportCsv();
}

}  // namespace vellora::app
