#pragma once
#include <QWidget>
#include <functional>
#include <memory>

#include "app/control_states.h"
#include "app/qt_dispatcher.h"
#include "app/server_list_file.h"
#include "app/spin_edit.h"
#include "app/window_frame.h"
#include "directory/user_list.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTextEdit;
class QToolButton;

namespace vellora::app {

class BusyIndicator;
class PanelLabel;
class PushButton;
class ResultTable;
class StatusBar;
class WindowBuild;
class WindowDirectory;
class WindowShares;
class WindowResults;
class WindowGroupPanel;
class WindowExport;
class WindowHistory;
class WindowAccess;

// The main window. It owns every control; each control is a public field named as the form names
// it, and each handler is named after its control and event. The handlers here only wire the
// controls; the work behind them belongs to the parts of the program named for them.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // Steps of start-up and shutdown that other parts of the program fill in. Each one is optional.
    struct Hooks {
        std::function<void()> openDirectoryConnection;   // at creation
        std::function<void()> loadServerList;            // at first show
        std::function<void()> closeDirectoryConnection;  // at close, first
        std::function<void()> saveServerList;            // at close, after the tables are emptied
    };

    static constexpr int kClientWidth = 1008;
    static constexpr int kClientHeight = 616;
    static constexpr int kMinOuterWidth = 1024;
    static constexpr int kMinOuterHeight = 400;
    static constexpr int kHintTimeMs = 10000;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Hooks& hooks() { return hooks_; }
    ControlStates& states() { return states_; }
    QtDispatcher& dispatcher() { return dispatcher_; }
    // The build of the matrix behind Button2 and BtnCancel.
    WindowBuild& build() { return *build_; }
    // The domain's directory behind sSpeedButton2, CBUserName and CBUser.
    WindowDirectory& directory() { return *directory_; }
    // The share enumeration behind Button1 and the share list.
    WindowShares& shares() { return *shares_; }
    // Sorting, filtering and opening folders in the result tables.
    WindowResults& results() { return *results_; }
    // The history of builds: saving, opening and comparing builds, and their findings.
    WindowHistory& history() { return *history_; }
    // Effective access: who can reach a folder, what one person can do.
    WindowAccess& access() { return *access_; }
    // The domain's user list: loaded for CBUserName and CBUser, read by the builds, released when
    // the window closes.
    directory::UserList& users() { return users_; }

    // The window's size including the frame that the window manager draws round it (equal to the
    // client size where there is no frame, as offscreen).
    int outerWidth() const;
    int outerHeight() const;

    // Regions.
    QWidget* Panel_Main;
    QSplitter* Splitter1;
    QWidget* Panel_Left;
    QFrame* Panel_Top;
    QWidget* Panel_Right;
    QWidget* Panel1;
    PanelLabel* Panel4;
    QListWidget* ListBox1;
    QWidget* Panel3;
    PanelLabel* Panel5;
    QPlainTextEdit* Memo1;
    QWidget* Panel_Bottom;
    PanelLabel* Panel6;

    // Top control area.
    QLabel* Label4;
    QTextEdit* CBServerName;
    QToolButton* sSpeedButton1;
    QToolButton* sSpeedButton2;
    PushButton* Button1;
    QCheckBox* CBAdminShares;
    QLabel* Label10;
    QLineEdit* EditFolder;
    QToolButton* sSpeedButton6;
    QFrame* Bevel1;
    QFrame* Bevel2;
    QCheckBox* CBSystem;
    QCheckBox* CBUserName;
    QLabel* Label2;
    SpinEdit* sSpinEdit1;
    QLabel* Label11;
    QLineEdit* CBUser;
    PushButton* Button2;
    PushButton* BtnCancel;
    BusyIndicator* AdvWiiProgressBar1;
    QLabel* Label9;
    QLineEdit* EditFilter;
    QToolButton* sSpeedButton3;
    QToolButton* sSpeedButton4;

    // Result tables.
    ResultTable* ListView1;
    ResultTable* ListView2;

    // Bottom strip.
    PushButton* Button3;
    PushButton* BtnSaveToCSV;
    QLabel* Label1;
    QComboBox* ComboBox1;
    StatusBar* StatusBar1;

    // The non-visual components (the directory connection and its queries, the folder walker)
    // belong to the parts of the program that use them and reach the window through hooks() and
    // the handlers; the open dialog is Messages::openFile.

    // Popup menus.
    QMenu* PopupMenu1;
    QAction* L1;
    QAction* G1;
    QAction* N1;
    QMenu* PopupMenu2;
    QAction* MenuItem1;
    QAction* MenuItem2;
    QAction* MenuItem3;

  public slots:
    // Lifecycle. FormCreate runs once (main calls it after construction; the first show runs it
    // if nobody did); FormShow runs at the first show.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();
    void FormDestroy();

    // Servers and shares.
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    void Button1Click();
    void CBServerNameChange();

    // Build. Virtual so that the build can be attached without touching the layout.
    virtual void Button2Click();
    virtual void BtnCancelClick();

    // Folder field and the drag-and-drop hint.
    void EditFolderChange();
    void EditFolderExit();
    void sSpeedButton6Click();
    void Panel6Click();

    // User names. CBUserNameClick runs on every change of the tick, by the user or by code (as
    // CBUserChange ticks it); virtual like the build's handlers.
    void CBUserChange();
    virtual void CBUserNameClick();

    // Filter.
    void sSpeedButton3Click();
    void sSpeedButton4Click();
    void L1Click();
    void MenuItem1Click();

    // Result tables.
    void ListView1Click();
    void ListView2Click();
    void ListView1DblClick();
    void ListView1ColumnClick(int column);
    void ListView2ColumnClick(int column);
    void ListView1ContextPopup(const QPoint& pos);
    // Any mouse button pressed in the full table, at pos in its viewport, globalPos on screen.
    void ListView1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& pos,
                            const QPoint& globalPos);
    void ListView2ContextPopup(const QPoint& pos);
    void N1Click();
    void MenuItem3Click();

    // Group members.
    void G1Click();
    void MenuItem2Click();
    void Panel5Click();

    // Export.
    void Button3Click();
    void BtnSaveToCSVClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildTopArea();
    void buildResultArea();
    void buildRightColumn();
    void buildBottomStrip();
    void buildMenus();
    void connectHandlers();
    // Connects a control's signal to a handler; an error the handler lets escape is shown as a
    // message and goes no further.
    template <typename Sender, typename Signal, typename... Args>
    void connectHandler(Sender* sender, Signal signal, void (TForm1::*handler)(Args...));
    // The frame has appeared or changed: the size rules and the widths that follow the window.
    void followFrame();
    // Runs one step of start-up or shutdown; an error in it is shown and the sequence goes on.
    void runStep(const std::function<void()>& step);

    Hooks hooks_;
    ControlStates states_;
    QtDispatcher dispatcher_;
    directory::UserList users_;
    // After the dispatcher and the user list: destroyed before them, so a walk ends while
    // hand-offs are still refused and reads no released list.
    std::unique_ptr<WindowBuild> build_;
    // Loads the user list: destroyed before it.
    std::unique_ptr<WindowDirectory> directory_;
    // Likewise: a worker still waiting for its server finds the hand-off closed, not a dead
    // dispatcher.
    std::unique_ptr<WindowShares> shares_;
    std::unique_ptr<WindowResults> results_;
    // Group members (on WindowDirectory's connection: destroyed before it) and the exports.
    std::unique_ptr<WindowGroupPanel> groupPanel_;
    std::unique_ptr<WindowExport> export_;
    std::unique_ptr<WindowAccess> access_;
    std::unique_ptr<WindowHistory> history_;
    ServerListFile serverListFile_;
    bool created_ = false;
    bool shown_ = false;
    bool closed_ = false;
    WindowFrame frame_;
};

}  // namespace vellora::app
