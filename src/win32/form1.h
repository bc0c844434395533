#pragma once
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <functional>
#include <memory>
#include <string>

#include "directory/user_list.h"
#include "view/control_states.h"
#include "win32/result_list.h"
#include "win32/server_list.h"
#include "win32/window_dispatcher.h"

namespace vellora::win32 {

class WindowAccess;
class WindowBuild;
class WindowDirectory;
class WindowExport;
class WindowGroupPanel;
class WindowHistory;
class WindowShares;

// The main window as a native Win32 window: every control is a child window, a public field named
// as the form names it, and each handler is named after its control and event. The handlers only
// wire the controls; the work behind them belongs to the core's controllers, as in the Qt window.
class TForm1 {
  public:
    static constexpr int kClientWidth = 1008;
    static constexpr int kClientHeight = 616;
    static constexpr int kMinOuterWidth = 1024;
    static constexpr int kMinOuterHeight = 400;
    static constexpr int kHintTimeMs = 10000;

    // Messages of our own, for tests that drive the window through its queue.
    static constexpr UINT kFlushMessage = WM_APP + 20;  // shows the rows and texts held back
    // A folder to open was checked on its own thread (lParam: the check, owned by the message).
    static constexpr UINT kFolderCheckedMessage = WM_APP + 21;

    struct Options {
        // Ends the thread's message loop when the window is destroyed (the program's window does;
        // a test's window does not).
        bool quitOnDestroy = true;
        // Reads "serverlist.txt" of the current directory at the first show and writes it at
        // close.
        bool keepServerList = true;
    };

    TForm1();
    explicit TForm1(Options options);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Shows the window the first time: FormCreate, FormShow, FormResize, as a first show does.
    void show(int showCommand);

    WindowDispatcher& dispatcher() { return dispatcher_; }
    view::ControlStates& states();
    WindowBuild& build() { return *build_; }
    WindowDirectory& directory() { return *directory_; }
    WindowShares& shares() { return *shares_; }
    WindowGroupPanel& groupPanel() { return *groupPanel_; }
    WindowHistory& history() { return *history_; }
    WindowAccess& access() { return *access_; }
    directory::UserList& users() { return users_; }

    // Pixels at 96 dots per inch on the window's screen.
    int scale(int pixels) const;
    static int scaleFor(HWND hwnd, int pixels);
    // The window's font, for the windows it owns (nothing for a window not of a form).
    static HFONT fontFor(HWND hwnd);

    // What the message loop asks before dispatching a message: the history's keys anywhere in
    // the window, and the keys of the commands' own windows. True when the message was taken.
    bool preTranslate(MSG& msg);

    // The text of an edit box or of any window.
    static std::wstring text(HWND control);
    // Whether a check box is ticked.
    static bool ticked(HWND control);
    bool isShown(HWND control) const { return IsWindowVisible(control) != FALSE; }

    // Regions (Panel_Top, Splitter1 and Panel_Right are drawn by the window itself).
    RECT Panel_Top{};
    HWND Panel4 = nullptr;
    HWND ListBox1 = nullptr;
    HWND Panel5 = nullptr;
    HWND Memo1 = nullptr;
    HWND Panel6 = nullptr;

    // Top control area.
    HWND Label4 = nullptr;
    HWND CBServerName = nullptr;
    HWND sSpeedButton1 = nullptr;
    HWND sSpeedButton2 = nullptr;
    HWND Button1 = nullptr;
    HWND CBAdminShares = nullptr;
    HWND Label10 = nullptr;
    HWND EditFolder = nullptr;
    HWND sSpeedButton6 = nullptr;
    HWND Bevel1 = nullptr;
    HWND Bevel2 = nullptr;
    HWND CBSystem = nullptr;
    HWND CBUserName = nullptr;
    HWND Label2 = nullptr;
    HWND sSpinEdit1 = nullptr;
    HWND sSpinEdit1UpDown = nullptr;
    HWND Label11 = nullptr;
    HWND CBUser = nullptr;
    HWND Button2 = nullptr;
    HWND BtnCancel = nullptr;
    HWND AdvWiiProgressBar1 = nullptr;
    HWND Label9 = nullptr;
    HWND EditFilter = nullptr;
    HWND sSpeedButton3 = nullptr;
    HWND sSpeedButton4 = nullptr;

    // Result tables.
    ResultList ListView1;
    ResultList ListView2;

    // Bottom strip.
    HWND Button3 = nullptr;
    HWND BtnSaveToCSV = nullptr;
    HWND Label1 = nullptr;
    HWND ComboBox1 = nullptr;
    HWND StatusBar1 = nullptr;

    // Popup menus.
    HMENU PopupMenu1 = nullptr;
    HMENU PopupMenu2 = nullptr;

    // Control identifiers (WM_COMMAND and WM_NOTIFY), menu items included.
    enum Id : int {
        kCBServerName = 100,
        kSpeedButton1,
        kSpeedButton2,
        kButton1,
        kCBAdminShares,
        kEditFolder,
        kSpeedButton6,
        kCBSystem,
        kCBUserName,
        kSpinEdit1,
        kCBUser,
        kButton2,
        kBtnCancel,
        kEditFilter,
        kSpeedButton3,
        kSpeedButton4,
        kListView1,
        kListView2,
        kListBox1,
        kPanel5,
        kMemo1,
        kPanel6,
        kButton3,
        kBtnSaveToCSV,
        kComboBox1,
        kStatusBar1,
        kL1 = 200,
        kG1,
        kN1,
        kMenuItem1,
        kMenuItem2,
        kMenuItem3,
    };

    // Lifecycle.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();

    // Handlers.
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    void CBServerNameChange();
    void Button1Click();
    void Button2Click();
    void BtnCancelClick();
    void EditFolderChange();
    void EditFolderExit();
    void sSpeedButton6Click();
    void Panel6Click();
    void CBUserChange();
    void CBUserNameClick();
    void sSpeedButton3Click();
    void sSpeedButton4Click();
    void L1Click();
    void MenuItem1Click();
    void ListView1Click();
    void ListView2Click();
    void ListView1ColumnClick(int column);
    void ListView2ColumnClick(int column);
    // A right click in the full table at a point of its client area: the filter menu over a cell.
    void ListView1RightClick(POINT client);
    void ListView2RightClick(POINT client);
    // A right click on the status bar: the history's menu, with or without a table.
    void StatusBar1RightClick();
    void N1Click();
    void MenuItem3Click();
    void G1Click();
    void Panel5Click();
    void Button3Click();
    void BtnSaveToCSVClick();

    // Where a tall button (Button1, Button2) draws its caption, wrapped into lines, with the
    // button's font selected into `dc`.
    RECT captionRect(HWND button, HDC dc) const;

    // Whether a folder to open is still being asked about (the program need not wait for it at
    // exit).
    static bool checkingFolders();

    // The text the filter menu offers, from the cell last right-clicked.
    const std::u16string& clickedCellText() const { return clickedCellText_; }

  private:
    class States;
    struct FolderCheck;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(int id, int code);
    bool onNotify(const NMHDR& header, LRESULT& result);
    // The server editor's tooltip: the reason of the red line under the pointer.
    void serverLineTip(NMTTDISPINFOW& info);
    void serverEditorMouse(const MSGFILTER& filter);

    void createControls();
    void createFonts();
    void addHint(HWND control, const wchar_t* text);
    HWND child(const wchar_t* className, const wchar_t* text, DWORD style, int id,
               DWORD exStyle = 0);
    void layout();
    void paint();
    void drawTallButton(const DRAWITEMSTRUCT& item);
    bool onSplitter(POINT client) const;
    void applyFilter();
    void openFolder(ResultList& table);
    void folderChecked(std::unique_ptr<FolderCheck> check);
    void runStep(const std::function<void()>& step);

    Options options_;
    HWND hwnd_ = nullptr;
    HWND tooltip_ = nullptr;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT folderFont_ = nullptr;
    HFONT serverFont_ = nullptr;
    HBRUSH panelBrush_ = nullptr;
    int rightWidth_ = 185;
    int dragOffset_ = -1;  // while the splitter is dragged: where it was taken
    bool created_ = false;
    bool shown_ = false;
    bool closed_ = false;
    std::u16string clickedCellText_;
    std::wstring tipText_;  // the server editor's tooltip, while shown
    int tipLine_ = -1;      // the server line under the pointer
    std::unique_ptr<States> states_;
    WindowDispatcher dispatcher_;
    directory::UserList users_;
    // After the dispatcher and the user list: destroyed before them, so a walk ends while
    // hand-offs are still refused and reads no released list.
    std::unique_ptr<WindowBuild> build_;
    std::unique_ptr<WindowExport> export_;
    // Likewise: a worker still waiting for its server finds the hand-off closed.
    std::unique_ptr<WindowShares> shares_;
    // The directory's handlers read the user list too.
    std::unique_ptr<WindowDirectory> directory_;
    std::unique_ptr<WindowGroupPanel> groupPanel_;
    // Their jobs post through the dispatcher and read the table: gone before both.
    std::unique_ptr<WindowAccess> access_;
    std::unique_ptr<WindowHistory> history_;
    ServerListFile serverListFile_;
};

}  // namespace vellora::win32
