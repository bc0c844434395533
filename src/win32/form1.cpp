/*
 * Builds and runs the main window: creates its controls at the screen's resolution, lays them out
 * from fixed places given at 96 dots per inch plus a draggable splitter between the result tables
 * and the share list, and routes each window message to a handler. Commands reach onCommand by
 * control id and notifications reach onNotify; most handlers pass the work to helper objects made
 * after the controls, or to the States adapter that applies the core's enable and show rules. The
 * form's pointer sits in the window's user data from WM_NCCREATE on, which is how the static
 * procedure, scaleFor and fontFor find it. show() runs the one-time create and show steps after
 * the first display, and WM_CLOSE runs FormClose before the window is destroyed.
 */
#include "win32/form1.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/file_system.h"
#include "platform/text_service.h"
#include "results/row_filter.h"
#include "vellora_version.h"
#include "view/folder_opening.h"
#include "win32/dialogs.h"
#include "win32/resources/resource_ids.h"
#include "win32/window_access.h"
#include "win32/window_build.h"
#include "win32/window_directory.h"
#include "win32/window_export.h"
#include "win32/window_history.h"
#include "win32/window_shares.h"

namespace vellora::win32 {
namespace {

// Folders being asked about for "Открыть папку в проводнике".
std::atomic<int> foldersChecked{0};

// Registered once, in the first constructor call.
constexpr wchar_t kClassName[] = L"TForm1";

// The sizes below are pixels at 96 dots per inch; every use goes through scale().
constexpr int kBottomHeight = 64;
constexpr int kStatusHeight = 19;
// Height of the top area; the result tables start right under it.
constexpr int kTopHeight = 179;
// Limits of rightWidth_, the width of the share list column, which the splitter drag and layout
// both clamp to.
constexpr int kRightMinWidth = 60;
constexpr int kRightMaxWidth = 300;
// Width of the gap between the tables and the share list in which the splitter can be grabbed.
constexpr int kSplitterWidth = 5;
constexpr int kHeaderPanelHeight = 30;
// Height of the group members region (header plus memo) while it is shown.
constexpr int kGroupPanelHeight = 260;
// Status panel 1 and the separator under the options follow the window: outer width minus this.
constexpr int kResizeMargin = 350;
constexpr int kStatusPanel0Width = 150;
constexpr int kShareItemHeight = 13;

// Where each control of the top area and of the bottom strip sits, at 96 dots per inch: left, top
// (from the top of its region), width, height; 0 as the width of a label: sized to its text.
struct Place {
    // A pointer to member, so the tables name controls without an instance and layout reads them
    // from this.
    HWND TForm1::*control;
    int left, top, width, height;
};

// Placed by layout with the top of the client area as their origin.
constexpr Place kTopPlaces[] = {
    {&TForm1::Label4, 10, 10, 0, 13},           {&TForm1::CBServerName, 10, 29, 146, 106},
    {&TForm1::sSpeedButton1, 163, 28, 32, 34},  {&TForm1::sSpeedButton2, 197, 28, 32, 34},
    {&TForm1::Button1, 239, 28, 101, 52},       {&TForm1::CBAdminShares, 162, 94, 165, 13},
    {&TForm1::Label10, 8, 147, 0, 13},          {&TForm1::EditFolder, 124, 143, 197, 21},
    {&TForm1::sSpeedButton6, 323, 141, 24, 24}, {&TForm1::Bevel1, 352, 2, 3, 179},
    {&TForm1::CBSystem, 366, 10, 232, 19},      {&TForm1::CBUserName, 366, 34, 217, 19},
    {&TForm1::Label2, 366, 60, 0, 13},          {&TForm1::Label11, 366, 83, 0, 13},
    {&TForm1::CBUser, 541, 79, 171, 21},        {&TForm1::Button2, 600, 10, 112, 52},
    {&TForm1::BtnCancel, 726, 10, 76, 30},      {&TForm1::AdvWiiProgressBar1, 732, 53, 66, 54},
    {&TForm1::Label9, 366, 141, 0, 13},         {&TForm1::EditFilter, 468, 138, 248, 21},
    {&TForm1::sSpeedButton3, 719, 136, 24, 24}, {&TForm1::sSpeedButton4, 746, 136, 24, 24},
};

// Placed by layout with the top of the bottom strip as their origin.
constexpr Place kBottomPlaces[] = {
    {&TForm1::Button3, 11, 7, 121, 31},
    {&TForm1::BtnSaveToCSV, 147, 7, 121, 31},
    {&TForm1::Label1, 289, 16, 0, 13},
    {&TForm1::ComboBox1, 611, 6, 33, 21},
};

std::wstring wide(std::u16string_view text) {
    // wchar_t is 16 bits on Windows, so both strings hold the same UTF-16 units and only the
    // pointer type changes.
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
std::u16string narrow(const std::wstring& text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The first of the faces that is installed (the classic dialog font where the system has it, else
// the nearest metric-compatible sans, as the Qt window picks it).
const wchar_t* installedFace(std::initializer_list<const wchar_t*> faces) {
    // Faces are tried in the order given; the first with a TrueType family wins.
    const HDC dc = GetDC(nullptr);
    const wchar_t* found = nullptr;
    for (const wchar_t* face : faces) {
        LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        // At most LF_FACESIZE - 1 characters are copied; the zeroed struct keeps the terminator in
        // place.
        wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
        bool present = false;
        EnumFontFamiliesExW(
            dc, &wanted,
            [](const LOGFONTW*, const TEXTMETRICW*, DWORD type, LPARAM present) {
                // A bitmap face would be drawn at its one size only.
                if (type & TRUETYPE_FONTTYPE) *reinterpret_cast<bool*>(present) = true;
                // Returning 1 lets the enumeration go on through the face's other entries.
                return 1;
            },
            reinterpret_cast<LPARAM>(&present), 0);
        if (present) {
            found = face;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    // When none is installed the first face is still asked for and the font mapper chooses a
    // substitute.
    return found ? found : *faces.begin();
}

HFONT makeFont(int height, int weight, const wchar_t* face) {
    // A negative height asks for the character height in pixels rather than the cell height.
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

HWND menuOwnerFor(HWND window) {
    // Popup menus are owned by the top-level window, so this works from any child too.
    return GetAncestor(window, GA_ROOT);
}

}  // namespace

// The core's rules of which control is enabled or shown, applied to the window's controls. The
// group panel is two controls; the window lays itself out again when a region appears or goes.
class TForm1::States final : public view::ControlStates {
  public:
    explicit States(TForm1& form) : form_(form) {}

  private:
    // Maps the core's control names to this window's handles; the core's Panel3 is the window's
    // Panel5, and a name with no handle gives null, which enable and show pass over.
    HWND control(view::Control c) const {
        using view::Control;
        switch (c) {
            case Control::Button1:
                return form_.Button1;
            case Control::Button2:
                return form_.Button2;
            case Control::BtnCancel:
                return form_.BtnCancel;
            case Control::AdvWiiProgressBar1:
                return form_.AdvWiiProgressBar1;
            case Control::Label1:
                return form_.Label1;
            case Control::Panel6:
                return form_.Panel6;
            case Control::CBSystem:
                return form_.CBSystem;
            case Control::ListView1:
                return form_.ListView1.hwnd();
            case Control::ListView2:
                return form_.ListView2.hwnd();
            case Control::Panel3:
                return form_.Panel5;
        }
        return nullptr;
    }
    void enable(view::Control c, bool on) override {
        // Nothing happens for a control with no handle.
        if (HWND w = control(c)) EnableWindow(w, on);
    }
    void show(view::Control c, bool on) override {
        // The group region is two controls, and the share list's height in layout depends on
        // Panel5 being visible, so both change together and the window is laid out again.
        if (c == view::Control::Panel3) {
            ShowWindow(form_.Panel5, on ? SW_SHOWNA : SW_HIDE);
            ShowWindow(form_.Memo1, on ? SW_SHOWNA : SW_HIDE);
            form_.layout();
            return;
        }
        if (c == view::Control::AdvWiiProgressBar1)
            SendMessageW(form_.AdvWiiProgressBar1, PBM_SETMARQUEE, on, 40);
        if (HWND w = control(c)) ShowWindow(w, on ? SW_SHOWNA : SW_HIDE);
    }

    TForm1& form_;
};

// The default options, as a separate constructor.
TForm1::TForm1() : TForm1(Options{}) {}

TForm1::TForm1(Options options)
    : options_(options),
      states_(std::make_unique<States>(*this)),
      users_(platform::systemTextService()) {
    // Common controls, the rich edit library and the window class are set up once per process,
    // before the first window is made.
    static const ATOM atom = [] {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                                                  ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS |
                                                  ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
        InitCommonControlsEx(&icc);
        // Loading the library registers MSFTEDIT_CLASS, which the server list editor needs.
        LoadLibraryW(L"Msftedit.dll");  // MSFTEDIT_CLASS
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TForm1::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconApp));
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    (void)atom;

    // The client area of 1008 x 616 at the screen's resolution, centred on the screen.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const HDC screen = GetDC(nullptr);
    // The screen's resolution sizes the first frame; the window's own resolution replaces it below
    // where the system can report it.
    dpi_ = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    // At 144 dots per inch the client area becomes 1512 by 924.
    RECT frame{0, 0, scale(kClientWidth), scale(kClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Clamped at 0 so a window larger than the screen keeps its title bar on it.
    const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    // this travels as the creation parameter; the procedure stores it on WM_NCCREATE.
    hwnd_ = CreateWindowExW(WS_EX_ACCEPTFILES, kClassName, L"Vellora", style, x, y, width, height,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("The window could not be created");
    // GetDpiForWindow is looked up at run time, so the window also starts on systems without it; a
    // result of 0 keeps the screen's value.
    if (const auto perWindow = reinterpret_cast<UINT(WINAPI*)(HWND)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")))) {
        if (const UINT d = perWindow(hwnd_)) dpi_ = d;
    }
    // Fonts come first: child() gives each new control font_.
    createFonts();
    createControls();
    // An error a dispatched call lets escape is shown over the window.
    dispatcher_.setErrorHandler([this] { Dialogs::currentError(hwnd_); });
    // The helpers are made after every control exists; groupPanel_ needs directory_'s services, so
    // directory_ comes before it.
    build_ = std::make_unique<WindowBuild>(*this);
    export_ = std::make_unique<WindowExport>(*this);
    shares_ = std::make_unique<WindowShares>(*this);
    directory_ = std::make_unique<WindowDirectory>(*this);  // connects when a query needs it
    groupPanel_ = std::make_unique<WindowGroupPanel>(*this, directory_->services());
    access_ = std::make_unique<WindowAccess>(*this);
    history_ = std::make_unique<WindowHistory>(*this);
    // First layout with every control and helper in place.
    layout();
}

TForm1::~TForm1() {
    // The dispatcher stops first, so no queued call runs while the helpers go.
    dispatcher_.shutdown();
    history_.reset();
    access_.reset();
    build_.reset();
    shares_.reset();
    if (hwnd_) {
        // The user data is cleared before destruction, so the procedure sends the remaining
        // messages straight to DefWindowProcW and no handler runs on a half-destroyed form.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (PopupMenu1) DestroyMenu(PopupMenu1);
    if (PopupMenu2) DestroyMenu(PopupMenu2);
    // Fonts go after the window, since its controls drew with them until then.
    for (HFONT f : {font_, boldFont_, folderFont_, serverFont_})
        if (f) DeleteObject(f);
}

view::ControlStates& TForm1::states() {
    return *states_;
}

int TForm1::scale(int pixels) const {
    // MulDiv rounds to nearest: at 144 dots per inch scale(11) is 17, from 16.5.
    return MulDiv(pixels, static_cast<int>(dpi_), 96);
}

int TForm1::scaleFor(HWND hwnd, int pixels) {
    // Any child finds the form through its top-level window; a window that is not the form's gets
    // the size unscaled.
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    if (auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(root, GWLP_USERDATA)))
        return form->scale(pixels);
    return pixels;
}

HFONT TForm1::fontFor(HWND hwnd) {
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    if (auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(root, GWLP_USERDATA)))
        return form->font_;
    return nullptr;
}

bool TForm1::preTranslate(MSG& msg) {
    // Nothing to translate before the window and its history helper exist.
    if (!hwnd_ || !history_) return false;
    // Accelerators apply only to messages for this window and its children.
    if ((msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) &&
        TranslateAcceleratorW(hwnd_, history_->accelerators(), &msg))
        return true;
    // Then the modeless dialogs of the history and effective access helpers get their keyboard
    // handling.
    return history_->dialogMessage(msg) || access_->dialogMessage(msg);
}

std::wstring TForm1::text(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One extra character for the terminator GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    // Trimmed to what was actually read, which is 0 on failure.
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

bool TForm1::ticked(HWND control) {
    // An indeterminate box counts as not ticked.
    return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Also called on a change of resolution, after the old fonts are deleted.
void TForm1::createFonts() {
    // The classic dialog font, 8 point (11 pixels at 96 dots per inch).
    const wchar_t* sans = installedFace(
        {L"MS Sans Serif", L"Microsoft Sans Serif", L"Liberation Sans", L"DejaVu Sans"});
    const wchar_t* serif =
        installedFace({L"Times New Roman", L"Liberation Serif", L"DejaVu Serif"});
    font_ = makeFont(-scale(11), FW_NORMAL, sans);
    boldFont_ = makeFont(-scale(11), FW_BOLD, sans);
    folderFont_ = makeFont(-scale(9), FW_BOLD, sans);
    serverFont_ = makeFont(-scale(13), FW_NORMAL, serif);
}

HWND TForm1::child(const wchar_t* className, const wchar_t* text, DWORD style, int id,
                   DWORD exStyle) {
    // Controls are made at zero size; layout positions them. WS_CLIPSIBLINGS keeps overlapping
    // siblings, such as Panel6 over the tables, from drawing over one another.
    HWND w = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0,
                             0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return w;
}

void TForm1::addHint(HWND control, const wchar_t* text) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // With TTF_IDISHWND uId is the control's handle, and TTF_SUBCLASS lets the tooltip watch the
    // control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::createControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Loads an icon resource at the scaled size and puts it on a button.
    auto picture = [&](HWND button, int icon, int width, int height) {
        auto* image = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon), IMAGE_ICON,
                                                    scale(width), scale(height), LR_DEFAULTCOLOR));
        SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(image));
    };
    const DWORD shown = WS_VISIBLE;
    const DWORD flat = shown | WS_TABSTOP | BS_PUSHBUTTON | BS_ICON | BS_FLAT;

    Label4 = child(WC_STATICW, L"Список серверов:", shown, -1);
    // A multi-line rich edit serves as the server list editor.
    CBServerName = child(MSFTEDIT_CLASS, L"",
                         shown | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                             ES_AUTOHSCROLL | ES_WANTRETURN,
                         kCBServerName, WS_EX_CLIENTEDGE);
    SendMessageW(CBServerName, WM_SETFONT, reinterpret_cast<WPARAM>(serverFont_), FALSE);
    // Whole lines, no wrapping; the box keeps its one vertical scroll bar.
    SendMessageW(CBServerName, EM_SETTARGETDEVICE, 0, 1);
    SendMessageW(CBServerName, EM_SHOWSCROLLBAR, SB_VERT, TRUE);
    // Lets EN_CHANGE and the mouse messages, as EN_MSGFILTER, reach the window.
    SendMessageW(CBServerName, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_MOUSEEVENTS);
    sSpeedButton1 = child(WC_BUTTONW, L"", flat, kSpeedButton1);
    picture(sSpeedButton1, kIconFileTxt, 24, 30);
    sSpeedButton2 = child(WC_BUTTONW, L"", flat, kSpeedButton2);
    picture(sSpeedButton2, kIconFileLdap, 24, 30);
    // The tall buttons draw their caption themselves (drawTallButton): the control's own margins
    // leave too little of the 101 pixels for "Получить список" on one line with some fonts.
    Button1 = child(WC_BUTTONW, L"Получить список расшаренных папок",
                    shown | WS_TABSTOP | BS_OWNERDRAW, kButton1);
    CBAdminShares = child(WC_BUTTONW, L"Отображать скрытые шары",
                          shown | WS_TABSTOP | BS_AUTOCHECKBOX, kCBAdminShares);
    Label10 = child(WC_STATICW, L"Произвольная папка:", shown, -1);
    EditFolder =
        child(WC_EDITW, L"", shown | WS_TABSTOP | ES_AUTOHSCROLL, kEditFolder, WS_EX_CLIENTEDGE);
    SendMessageW(EditFolder, WM_SETFONT, reinterpret_cast<WPARAM>(folderFont_), FALSE);
    sSpeedButton6 = child(WC_BUTTONW, L"", flat, kSpeedButton6);
    picture(sSpeedButton6, kIconClearRed, 20, 20);
    Bevel1 = child(WC_STATICW, L"", shown | SS_ETCHEDVERT, -1);
    Bevel2 = child(WC_STATICW, L"", shown | SS_ETCHEDHORZ, -1);
    CBSystem = child(WC_BUTTONW, L"Пропускать системные учетные записи",
                     shown | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, kCBSystem);
    CBUserName = child(WC_BUTTONW, L"Подставлять имена пользователей",
                       shown | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, kCBUserName);
    Label2 = child(WC_STATICW, L"Уровень вложенности:", shown, -1);
    sSpinEdit1 =
        child(WC_EDITW, L"1", shown | WS_TABSTOP | ES_NUMBER, kSpinEdit1, WS_EX_CLIENTEDGE);
    sSpinEdit1UpDown =
        child(UPDOWN_CLASSW, L"",
              shown | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, -1);
    SendMessageW(sSpinEdit1UpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(sSpinEdit1), 0);
    // Nesting level runs from 0 to 9 and starts at 1; the arrows write the number into the edit
    // box.
    SendMessageW(sSpinEdit1UpDown, UDM_SETRANGE32, 0, 9);
    SendMessageW(sSpinEdit1UpDown, UDM_SETPOS32, 0, 1);
    Label11 = child(WC_STATICW, L"Поиск по пользователю (группе):", shown, -1);
    CBUser = child(WC_EDITW, L"", shown | WS_TABSTOP | ES_AUTOHSCROLL, kCBUser, WS_EX_CLIENTEDGE);
    Button2 = child(WC_BUTTONW, L"Построить матрицу прав доступа",
                    shown | WS_TABSTOP | BS_OWNERDRAW, kButton2);
    BtnCancel = child(WC_BUTTONW, L"Прервать", shown | WS_TABSTOP | BS_PUSHBUTTON, kBtnCancel);
    // Created hidden; the States adapter shows it and starts its marquee.
    AdvWiiProgressBar1 = child(PROGRESS_CLASSW, L"", PBS_MARQUEE, -1);
    Label9 = child(WC_STATICW, L"Фильтр по строке:", shown, -1);
    EditFilter =
        child(WC_EDITW, L"", shown | WS_TABSTOP | ES_AUTOHSCROLL, kEditFilter, WS_EX_CLIENTEDGE);
    SendMessageW(EditFilter, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);
    sSpeedButton3 = child(WC_BUTTONW, L"", flat, kSpeedButton3);
    picture(sSpeedButton3, kIconFilterApply, 20, 20);
    sSpeedButton4 = child(WC_BUTTONW, L"", flat, kSpeedButton4);
    picture(sSpeedButton4, kIconFilterRemove, 20, 20);

    ListView1.create(hwnd_, kListView1, &TForm1::scaleFor);
    ListView1.setFirstColumnMinimum(250);
    ListView1.setRowColours(true);
    ListView2.create(hwnd_, kListView2, &TForm1::scaleFor);
    for (HWND w : {ListView1.hwnd(), ListView2.hwnd()})
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ShowWindow(ListView1.hwnd(), SW_SHOWNA);

    Panel4 = child(WC_STATICW, L"Список расшаренных папок",
                   shown | SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN, -1);
    ListBox1 = child(WC_LISTBOXW, L"",
                     shown | WS_TABSTOP | WS_VSCROLL | LBS_EXTENDEDSEL | LBS_NOTIFY |
                         LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT,
                     kListBox1, WS_EX_CLIENTEDGE);
    // Rows are the scaled item height, which LBS_NOINTEGRALHEIGHT lets fill the list exactly.
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, scale(kShareItemHeight));
    SendMessageW(ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L""));  // one empty entry
    // Hidden until the group members are shown; SS_NOTIFY makes a click send STN_CLICKED.
    Panel5 =
        child(WC_STATICW, L"Состав выбранной группы:   (X)", SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY,
              kPanel5, WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME);
    // Hidden with Panel5 and shown with it.
    Memo1 = child(WC_EDITW, L"",
                  WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                      ES_AUTOHSCROLL | ES_WANTRETURN,
                  kMemo1, WS_EX_CLIENTEDGE);

    Button3 = child(WC_BUTTONW, L"Выгрузить в XLSX", shown | WS_TABSTOP | BS_PUSHBUTTON, kButton3);
    BtnSaveToCSV =
        child(WC_BUTTONW, L"Выгрузить в CSV", shown | WS_TABSTOP | BS_PUSHBUTTON, kBtnSaveToCSV);
    // Created hidden; the States adapter decides when it shows.
    Label1 = child(WC_STATICW, L"Получение списка пользователей вашего домена...", 0, -1);
    SendMessageW(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);
    ComboBox1 = child(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL, kComboBox1);
    StatusBar1 = child(STATUSCLASSNAMEW, L"",
                       shown | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, kStatusBar1);
    // First widths of the status panels; layout replaces the middle one with the window-following
    // width.
    const int parts[] = {scale(kStatusPanel0Width), scale(kStatusPanel0Width) + scale(700), -1};
    SendMessageW(StatusBar1, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    const wchar_t* const panelTexts[] = {L"Статус:", L"Текущая папка:", L"Папок обработано:"};
    for (WPARAM panel = 0; panel < 3; ++panel)
        SendMessageW(StatusBar1, SB_SETTEXTW, panel, reinterpret_cast<LPARAM>(panelTexts[panel]));

    Panel6 = child(WC_STATICW,
                   L"Вы можете перетащить нужную вам для сканирования папку мышкой в окно "
                   L"программы.",
                   shown | SS_CENTER | SS_NOTIFY, kPanel6);
    // Over the result table.
    SetWindowPos(Panel6, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // Menu of the full table; its first item's caption is rewritten on each right click.
    PopupMenu1 = CreatePopupMenu();
    AppendMenuW(PopupMenu1, MF_STRING, kL1, L"Фильтровать");
    AppendMenuW(PopupMenu1, MF_STRING, kG1, L"Показывать состав групп");
    AppendMenuW(PopupMenu1, MF_STRING, kN1, L"Открыть папку в проводнике");
    // Menu of the filtered table; onCommand treats kMenuItem2 as kG1.
    PopupMenu2 = CreatePopupMenu();
    AppendMenuW(PopupMenu2, MF_STRING, kMenuItem1, L"Снять фильтр");
    AppendMenuW(PopupMenu2, MF_STRING, kMenuItem2, L"Показывать состав групп");
    AppendMenuW(PopupMenu2, MF_STRING, kMenuItem3, L"Открыть папку в проводнике");

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                               nullptr, instance, nullptr);
    addHint(sSpeedButton1, L"Получить список серверов из файла");
    addHint(sSpeedButton2, L"Получить список серверов из Active Directory");
    addHint(sSpeedButton6, L"Очистить поле выбранной папки");
    addHint(sSpinEdit1, L"0 - игнорировать уровень вложения папок");
    addHint(sSpeedButton3, L"Применить фильтр");
    addHint(sSpeedButton4, L"Снять фильтр");
    addHint(Panel5, L"Закрыть");
    // The server editor's tip is asked for when it shows: the reason of the line under the pointer.
    addHint(CBServerName, LPSTR_TEXTCALLBACKW);
    // A maximum width makes long tips wrap.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scale(500));
}

// Places every control from the current client size, the resolution and rightWidth_: the top area
// and tables on the left, the share list and group region on the right, then the bottom strip and
// the status bar.
void TForm1::layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    const int width = client.right, height = client.bottom;
    const int bottomTop = height - scale(kBottomHeight);
    // Example at 144 dots per inch: a rightWidth_ of 200 becomes 300, inside the range of 90 to
    // 450.
    const int right = std::clamp(scale(rightWidth_), scale(kRightMinWidth), scale(kRightMaxWidth));
    // With a client 1512 wide and a right column of 300, the left side is 1512 - 300 - 8 = 1204
    // wide.
    const int leftWidth = std::max(0, width - right - scale(kSplitterWidth));
    const int rightLeft = leftWidth + scale(kSplitterWidth);

    // All moves are queued and applied together by EndDeferWindowPos; 48 is only the first
    // capacity.
    HDWP batch = BeginDeferWindowPos(48);
    auto place = [&](HWND w, int x, int y, int cx, int cy) {
        // Null handles are passed over.
        if (w)
            batch = DeferWindowPos(batch, w, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    auto placeAll = [&](const auto& places, int originY) {
        for (const Place& p : places) {
            HWND w = this->*p.control;
            int cx = scale(p.width);
            // A width of 0 marks a label, measured in its own font plus 2 pixels.
            if (p.width == 0) {
                // A label is as wide as its text.
                const HDC dc = GetDC(w);
                const auto old =
                    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
                const std::wstring t = text(w);
                SIZE size{};
                GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
                SelectObject(dc, old);
                ReleaseDC(w, dc);
                cx = size.cx + 2;
            }
            place(w, scale(p.left), originY + scale(p.top), cx, scale(p.height));
        }
    };
    Panel_Top = {0, 0, leftWidth, scale(kTopHeight)};
    placeAll(kTopPlaces, 0);
    // The spin edit is its edit box with the arrows inside its right edge.
    const int spinArrows = scale(16);
    // The spin edit is 41 wide in all, with its last 16 given to the arrows.
    place(sSpinEdit1, scale(486), scale(55), scale(41) - spinArrows, scale(21));
    place(sSpinEdit1UpDown, scale(486) + scale(41) - spinArrows, scale(55), spinArrows, scale(21));
    RECT outer;
    GetWindowRect(hwnd_, &outer);
    // Follows the outer window width, less the fixed margin, never below 0.
    const int followWidth =
        std::max(0, static_cast<int>(outer.right - outer.left) - scale(kResizeMargin));
    place(Bevel2, scale(352), scale(119), followWidth, scale(3));

    const int tablesTop = scale(kTopHeight);
    const int tablesHeight = std::max(0, bottomTop - tablesTop);
    // Both tables share one place; the States adapter shows one of them.
    place(ListView1.hwnd(), 0, tablesTop, leftWidth, tablesHeight);
    place(ListView2.hwnd(), 0, tablesTop, leftWidth, tablesHeight);

    const int header = scale(kHeaderPanelHeight);
    const bool groupShown = isShown(Panel5);
    // The group region takes 260 from the bottom of the right column when shown and nothing
    // otherwise.
    const int groupHeight = groupShown ? scale(kGroupPanelHeight) : 0;
    place(Panel4, rightLeft, 0, right, header);
    // The share list fills the column between its header and the group region.
    place(ListBox1, rightLeft, header, right, std::max(0, bottomTop - header - groupHeight));
    place(Panel5, rightLeft, bottomTop - groupHeight, right, header);
    place(Memo1, rightLeft, bottomTop - groupHeight + header, right,
          std::max(0, groupHeight - header));

    placeAll(kBottomPlaces, bottomTop);
    place(StatusBar1, 0, height - scale(kStatusHeight), width, scale(kStatusHeight));
    // Panel6 has a fixed place over the tables.
    place(Panel6, scale(181), scale(322), scale(505), scale(57));
    EndDeferWindowPos(batch);
    // The separator is seen inside the top area only, however wide it is.
    const int bevelShown =
        std::clamp(static_cast<int>(Panel_Top.right) - scale(352), 0, followWidth);
    // The system owns the region once it is set, and a new one replaces it on the next layout.
    SetWindowRgn(Bevel2, CreateRectRgn(0, 0, bevelShown, scale(3)), TRUE);

    // Status panel 1 follows the window too; the last panel reaches the right end of the bar.
    const int parts[] = {scale(kStatusPanel0Width), scale(kStatusPanel0Width) + followWidth, -1};
    SendMessageW(StatusBar1, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    // Invalidated so paint draws the top area's edge at its new size.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// Measures the wrapped caption within the button's inner area and centres that height vertically.
RECT TForm1::captionRect(HWND button, HDC dc) const {
    // Inside the frame, 2 pixels clear of it on each side, as the Qt window's tall buttons lay
    // out their caption; centred vertically.
    RECT area;
    GetClientRect(button, &area);
    InflateRect(&area, -scale(4), -scale(3));
    const std::wstring caption = text(button);
    RECT needed = area;
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    const int height = needed.bottom - needed.top;
    const int top = area.top + std::max(0, static_cast<int>(area.bottom - area.top) - height) / 2;
    return {area.left, top, area.right, top + height};
}

void TForm1::drawTallButton(const DRAWITEMSTRUCT& item) {
    const HDC dc = item.hDC;
    RECT frame = item.rcItem;
    const bool pushed = item.itemState & ODS_SELECTED;
    const bool disabled = item.itemState & ODS_DISABLED;
    bool drawn = false;
    // The themed push button where themes are on; otherwise, or if drawing fails, the classic
    // frame.
    if (HTHEME theme = OpenThemeData(item.hwndItem, L"BUTTON")) {
        const int state = disabled ? PBS_DISABLED : pushed ? PBS_PRESSED : PBS_NORMAL;
        drawn = SUCCEEDED(DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &frame, nullptr));
        CloseThemeData(theme);
    }
    if (!drawn)
        DrawFrameControl(
            dc, &frame, DFC_BUTTON,
            DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0) | (disabled ? DFCS_INACTIVE : 0));
    const auto old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    RECT label = captionRect(item.hwndItem, dc);
    // A pushed button moves its caption one pixel down and right.
    if (pushed) OffsetRect(&label, 1, 1);
    const std::wstring caption = text(item.hwndItem);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &label,
              DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    // No focus rectangle when keyboard cues are hidden.
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -scale(3), -scale(3));
        DrawFocusRect(dc, &focus);
    }
}

bool TForm1::onSplitter(POINT client) const {
    RECT area;
    GetClientRect(hwnd_, &area);
    // The strip starts where the top area ends, since Panel_Top is exactly the left side's width,
    // and stops above the bottom strip.
    return client.x >= Panel_Top.right && client.x < Panel_Top.right + scale(kSplitterWidth) &&
           client.y < area.bottom - scale(kBottomHeight);
}

void TForm1::paint() {
    PAINTSTRUCT ps;
    // Only the top area's sunken edge is drawn here; the controls paint themselves.
    const HDC dc = BeginPaint(hwnd_, &ps);
    // The top area's lowered bevel.
    RECT top = Panel_Top;
    DrawEdge(dc, &top, BDR_SUNKENOUTER, BF_RECT);
    EndPaint(hwnd_, &ps);
}

void TForm1::show(int showCommand) {
    ShowWindow(hwnd_, showCommand);
    UpdateWindow(hwnd_);
    // The first show alone runs the lifecycle steps, once the window is on screen.
    if (shown_) return;
    shown_ = true;
    FormCreate();
    FormShow();
    FormResize();
}

void TForm1::runStep(const std::function<void()>& step) {
    // An empty step is ignored; an error from one is shown and goes no further.
    if (step) Dialogs::guarded(hwnd_, step);
}

// ---- lifecycle --------------------------------------------------------------------------------

void TForm1::FormCreate() {
    // Runs only once.
    if (created_) return;
    created_ = true;
    // A hint stays up for ten seconds.
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, kHintTimeMs);
    // Dropped files then arrive as WM_DROPFILES.
    DragAcceptFiles(hwnd_, TRUE);
}

void TForm1::FormShow() {
    // The core's state for a shown window is applied before focus and caption are set.
    states_->formShown();
    SetFocus(CBServerName);
    std::wstring caption = L"Vellora (v.";
    // Each byte of the version becomes one character, which keeps plain ASCII text unchanged.
    for (const char c : std::string_view(VELLORA_VERSION))
        caption.push_back(static_cast<wchar_t>(c));
    caption += L")";
    SetWindowTextW(hwnd_, caption.c_str());
    // The server list kept from before is loaded into the editor; an error in reading it is shown
    // and the window still opens.
    if (options_.keepServerList) runStep([this] { serverListFile_.load(hwnd_, CBServerName); });
}

void TForm1::FormResize() {
    layout();
}

void TForm1::FormClose() {
    // Runs only once.
    if (closed_) return;
    closed_ = true;
    // Release any worker waiting for the main thread first: nothing will serve it from now on.
    dispatcher_.shutdown();
    // The history's and effective access's jobs end here (their threads joined).
    access_->windowClosing();
    history_->windowClosing();
    build_->windowClosing();
    shares_->windowClosing();
    directory_->closeConnection();
    ListView1.clear();
    ListView2.clear();
    // The server list is saved after every job has ended.
    if (options_.keepServerList) runStep([this] { serverListFile_.save(hwnd_, CBServerName); });
    users_.setEntries({});  // the user list goes last
}

// ---- handlers ----------------------------------------------------------------------------------

void TForm1::sSpeedButton1Click() {
    importServerList(hwnd_, CBServerName);
}
void TForm1::sSpeedButton2Click() {
    directory_->listDomainServers();
}
void TForm1::CBServerNameChange() {
    server_list::resetTypingColourIfEmpty(CBServerName);
}
void TForm1::Button1Click() {
    shares_->controller().enumerateShares();
}
void TForm1::Button2Click() {
    build_->controller().startBuild();
}
void TForm1::BtnCancelClick() {
    build_->controller().cancel();
}
void TForm1::EditFolderChange() {
    states_->editFolderChanged();
}
void TForm1::EditFolderExit() {
    if (GetWindowTextLengthW(EditFolder) == 0) states_->editFolderExitEmpty();
}
void TForm1::sSpeedButton6Click() {
    SetWindowTextW(EditFolder, L"");
    states_->folderCleared();
}
void TForm1::Panel6Click() {
    states_->panel6Clicked();
}
void TForm1::CBUserChange() {
    directory_->tickAndLoad();
}
void TForm1::CBUserNameClick() {
    directory_->loadWhenTicked();
}

// Filters the full table's rows by the filter text into the filtered table and shows that one; an
// empty filter does nothing.
void TForm1::applyFilter() {
    // Used as typed: blanks at either end are part of the text.
    const std::u16string needle = narrow(text(EditFilter));
    if (needle.empty()) return;
    // The filtered table's sort column is cleared before its rows are replaced.
    ListView2.setSortColumn(-1);
    results::filterRows(ListView1.rows(), needle, ListView2.rows());
    // The filtered table carries the full table's failures as they are.
    ListView2.failures() = ListView1.failures();
    ListView2.reset();
    states_->filterApplied();
}

void TForm1::sSpeedButton3Click() {
    applyFilter();
}
void TForm1::sSpeedButton4Click() {
    // The core switches back to the full table; then the filter text is emptied.
    states_->filterRemoved();
    SetWindowTextW(EditFilter, L"");
}
void TForm1::L1Click() {
    // clickedCellText_ was set by the last right click on the full table.
    SetWindowTextW(EditFilter, wide(clickedCellText_).c_str());
    applyFilter();
}
void TForm1::MenuItem1Click() {
    sSpeedButton4Click();
}
void TForm1::ListView1Click() {
    groupPanel_->showMembersOfFullTable();
}
void TForm1::ListView2Click() {
    groupPanel_->showMembersOfFilteredTable();
}
void TForm1::ListView1ColumnClick(int column) {
    ListView1.setSortColumn(column);
    ListView1.sortRows();
}
void TForm1::ListView2ColumnClick(int column) {
    ListView2.setSortColumn(column);
    ListView2.sortRows();
}

void TForm1::ListView1RightClick(POINT client) {
    // The cell under the pointer, wherever the columns have been dragged to; nothing right of the
    // last column or below the last row.
    LVHITTESTINFO hit{};
    hit.pt = client;
    // A negative result or row means the pointer is not over a cell.
    if (ListView_SubItemHitTest(ListView1.hwnd(), &hit) < 0 || hit.iItem < 0) return;
    const auto row = static_cast<std::size_t>(hit.iItem);
    // A row index past the rows the table holds is ignored.
    if (row >= ListView1.rows().size()) return;
    // A short row has no text in its missing cells, not even an empty one; every row has a folder.
    if (hit.iSubItem > 0 && hit.iSubItem >= ListView1.rows().textCount(row)) return;
    clickedCellText_ = std::u16string(ListView1.rows().text(row, hit.iSubItem));
    std::wstring caption = L"Фильтр по \"" + wide(clickedCellText_) + L"\"";
    // A menu reads "&" as the mark of a shortcut letter; the caption shows the text as it is.
    for (std::size_t at = 0; (at = caption.find(L'&', at)) != std::wstring::npos; at += 2)
        caption.insert(at, 1, L'&');
    // The item keeps its id, so onCommand still dispatches it to L1Click.
    ModifyMenuW(PopupMenu1, kL1, MF_BYCOMMAND | MF_STRING, kL1, caption.c_str());
    POINT screen = client;
    ClientToScreen(ListView1.hwnd(), &screen);
    // With TPM_RETURNCMD the chosen id is returned rather than posted, so onCommand runs here with
    // a code of 0; 0 means the menu was dismissed.
    const UINT chosen = TrackPopupMenu(PopupMenu1, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x,
                                       screen.y, 0, menuOwnerFor(hwnd_), nullptr);
    if (chosen) onCommand(static_cast<int>(chosen), 0);
}

void TForm1::ListView2RightClick(POINT client) {
    // No hit test here: the items of this menu act on the selection, not on the clicked cell.
    POINT screen = client;
    ClientToScreen(ListView2.hwnd(), &screen);
    const UINT chosen = TrackPopupMenu(PopupMenu2, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x,
                                       screen.y, 0, hwnd_, nullptr);
    if (chosen) onCommand(static_cast<int>(chosen), 0);
}

void TForm1::StatusBar1RightClick() {
    POINT screen;
    GetCursorPos(&screen);
    // The history helper supplies this menu, and its ids fall through to the default case of
    // onCommand.
    const UINT chosen = TrackPopupMenu(history_->statusMenu(), TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                       screen.x, screen.y, 0, hwnd_, nullptr);
    if (chosen) onCommand(static_cast<int>(chosen), 0);
}

// A folder asked about on a thread of its own, on its way back to the window.
struct TForm1::FolderCheck {
    // Made on the checking thread and passed in the message's lParam; handle() takes it back into
    // a unique_ptr.
    std::wstring folder;
    // Empty when the path is a folder; otherwise the reason it is not, or the error text of a
    // failed check.
    std::u16string whyNot;  // empty: a folder
};

bool TForm1::checkingFolders() {
    // True while any check has started and its answer has neither been handled nor dropped.
    return foldersChecked.load() > 0;
}

void TForm1::openFolder(ResultList& table) {
    // Only the first selected row counts, and its first column holds the path.
    const std::optional<std::size_t> row = table.firstSelectedRow();
    if (!row) return;
    const std::u16string path(table.rows().text(*row, 0));
    if (path.empty()) return;
    // Whether the row names a folder is asked off the window's thread (a server may take its
    // time to answer); the answer comes back through the window's queue, and is dropped with the
    // window if it has gone meanwhile.
    ++foldersChecked;
    try {
        // The thread holds the window handle and a copy of the path, never the form, so it can
        // outlive the window.
        std::thread([window = hwnd_, path] {
            auto check = std::make_unique<FolderCheck>();
            check->folder = wide(path);
            try {
                const bool absolute =
                    path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
                check->whyNot = view::whyNoFolder(platform::systemFileSystem(), path, absolute);
            } catch (const std::exception& e) {
                // what() of our own errors is UTF-8.
                const int n = MultiByteToWideChar(CP_UTF8, 0, e.what(), -1, nullptr, 0);
                // n counts the terminator, so the string gets n - 1 characters; a failed count
                // gives an empty string.
                std::wstring what(static_cast<std::size_t>(std::max(n, 1) - 1), L'\0');
                if (n > 1) MultiByteToWideChar(CP_UTF8, 0, e.what(), -1, what.data(), n);
                check->whyNot = narrow(what);
            }
            // A posted message owns the check from here on; if posting fails the window has gone,
            // the unique_ptr deletes the check and the count is lowered here because folderChecked
            // will not run.
            if (PostMessageW(window, kFolderCheckedMessage, 0,
                             reinterpret_cast<LPARAM>(check.get())))
                check.release();
            else
                --foldersChecked;
        }).detach();
    } catch (...) {
        // The thread was never started, so its count is taken back.
        --foldersChecked;
        throw;  // no thread to ask with: the window shows the error
    }
}

// The answer to openFolder: a folder is opened in the file manager, and either the check's reason
// or the file manager's error is shown with the folder's name.
void TForm1::folderChecked(std::unique_ptr<FolderCheck> check) {
    --foldersChecked;
    std::u16string whyNot = std::move(check->whyNot);
    std::wstring error;
    // The file manager is asked only when the check found a folder; its failure reason then takes
    // whyNot's place.
    if (whyNot.empty() && !Dialogs::explore(hwnd_, check->folder, error)) whyNot = narrow(error);
    if (!whyNot.empty())
        Dialogs::error(hwnd_, wide(view::folderNotOpenedText(narrow(check->folder), whyNot)));
}

void TForm1::N1Click() {
    openFolder(ListView1);
}
void TForm1::MenuItem3Click() {
    openFolder(ListView2);
}
void TForm1::G1Click() {
    groupPanel_->toggleMembers();
}
void TForm1::Panel5Click() {
    groupPanel_->hideMembers();
}
void TForm1::Button3Click() {
    export_->exportWorkbook();
}
void TForm1::BtnSaveToCSVClick() {
    export_->exportCsv();
}

// ---- messages ----------------------------------------------------------------------------------

LRESULT CALLBACK TForm1::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The form pointer is stored on WM_NCCREATE, so messages sent earlier, as WM_GETMINMAXINFO,
    // find no form and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<TForm1*>(create->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Until ListView1 exists the handlers are not run; WM_SIZE is swallowed, since layout would
    // place controls not yet made.
    if (!form || !form->ListView1.hwnd()) {
        if (form && message == WM_SIZE) return 0;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    bool handled = false;
    // An error a handler lets escape is shown, and the window goes on with the next message.
    Dialogs::guarded(hwnd, [&] {
        result = form->handle(message, wParam, lParam);
        handled = true;
    });
    // A handler that threw returns 0.
    return handled ? result : 0;
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The low word carries the control or menu id, the high word the notification code.
            onCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY: {
            LRESULT result = 0;
            if (onNotify(*reinterpret_cast<const NMHDR*>(lParam), result)) return result;
            break;
        }
        case WM_VKEYTOITEM:
            if (reinterpret_cast<HWND>(lParam) == ListBox1)
                return shares_->ListBox1KeyDown(LOWORD(wParam)) ? -2 : -1;
            break;
        case WM_TIMER:
            // The build helper's timer and kFlushMessage both flush its pending output.
            if (wParam == WindowBuild::kFlushTimer) build_->flush();
            return 0;
        case kFlushMessage:
            build_->flush();
            return 0;
        case kFolderCheckedMessage:
            // Takes ownership of the check the folder thread posted; it is deleted when the
            // handler ends.
            folderChecked(std::unique_ptr<FolderCheck>(reinterpret_cast<FolderCheck*>(lParam)));
            return 0;
        case WM_SIZE:
            FormResize();
            return 0;
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Only the two tall buttons are owner-drawn here; anything else goes to the default.
            if (item.hwndItem != Button1 && item.hwndItem != Button2) break;
            drawTallButton(item);
            return TRUE;
        }
        case WM_PAINT:
            paint();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // The minimum tracking size scales with the resolution.
            info->ptMinTrackSize = {scale(kMinOuterWidth), scale(kMinOuterHeight)};
            return 0;
        }
        case WM_DPICHANGED: {
            // The high word is the vertical resolution, which matches the horizontal one.
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // Fonts are remade at the new resolution; every child gets the normal font, then the
            // four controls with their own fonts get those back.
            for (HFONT f : {font_, boldFont_, folderFont_, serverFont_}) DeleteObject(f);
            createFonts();
            EnumChildWindows(
                hwnd_,
                [](HWND w, LPARAM font) {
                    SendMessageW(w, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(font_));
            SendMessageW(EditFolder, WM_SETFONT, reinterpret_cast<WPARAM>(folderFont_), TRUE);
            SendMessageW(EditFilter, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
            SendMessageW(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
            SendMessageW(CBServerName, WM_SETFONT, reinterpret_cast<WPARAM>(serverFont_), TRUE);
            // Resizing to the suggested rectangle sends WM_SIZE, which lays the window out at the
            // new scale.
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            // Red text for the folder box and Label1, blue for the filter box.
            if (control == EditFolder || control == Label1) SetTextColor(dc, RGB(255, 0, 0));
            if (control == EditFilter) SetTextColor(dc, RGB(0, 0, 255));
            // Edit boxes that can be typed in keep the window background.
            if (message == WM_CTLCOLOREDIT)
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            if (control == EditFolder || control == EditFilter || control == sSpinEdit1 ||
                control == Memo1) {
                // Read-only or disabled edit boxes ask here too.
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            // Every other static control is drawn on the button face colour.
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_SETCURSOR:
            // Panel5 closes the group region on a click, so it gets a hand cursor.
            if (reinterpret_cast<HWND>(wParam) == Panel5) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            // The splitter cursor only over the splitter strip of the window's own client area.
            if (reinterpret_cast<HWND>(wParam) == hwnd_ && LOWORD(lParam) == HTCLIENT) {
                POINT p;
                GetCursorPos(&p);
                ScreenToClient(hwnd_, &p);
                if (onSplitter(p)) {
                    SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
                    return TRUE;
                }
            }
            break;
        case WM_LBUTTONDOWN: {
            // Coordinates are read as signed 16-bit values.
            const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (onSplitter(p)) {
                // dragOffset_ is the pointer's distance from the splitter's left edge and stays
                // non-negative while a drag lasts; the capture keeps mouse messages coming outside
                // the window.
                dragOffset_ = p.x - Panel_Top.right;
                SetCapture(hwnd_);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (dragOffset_ >= 0) {
                RECT client;
                GetClientRect(hwnd_, &client);
                const int x = static_cast<short>(LOWORD(lParam)) - dragOffset_;
                // Example at 96 dots per inch: client 1008 wide, pointer at 700 with an offset of
                // 2, so x is 698 and the right column would be 1008 - 698 - 5 = 305, clamped to
                // 300.
                const int newRight = client.right - x - scale(kSplitterWidth);
                // Stored at 96 dots per inch, so the width stays the same share of the window
                // after a resolution change.
                rightWidth_ = std::clamp(MulDiv(newRight, 96, static_cast<int>(dpi_)),
                                         kRightMinWidth, kRightMaxWidth);
                layout();
            }
            return 0;
        case WM_LBUTTONUP:
            if (dragOffset_ >= 0) {
                dragOffset_ = -1;
                ReleaseCapture();
            }
            return 0;
        case WM_DROPFILES: {
            const auto drop = reinterpret_cast<HDROP>(wParam);
            // Only the first dropped item is taken; its length excludes the terminator, so the
            // buffer gets one more.
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            DragQueryFileW(drop, 0, path.data(), length + 1);
            path.resize(length);
            // The drop handle is released before the folder is used.
            DragFinish(drop);
            if (!path.empty()) {
                SetWindowTextW(EditFolder, path.c_str());
                states_->folderDropped();
            }
            return 0;
        }
        case WM_CLOSE:
            // FormClose ends the jobs and saves the list while the window still exists; then it is
            // destroyed.
            FormClose();
            DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            DragAcceptFiles(hwnd_, FALSE);
            // Only a window made with quitOnDestroy ends the message loop.
            if (options_.quitOnDestroy) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// Menu ids come from TrackPopupMenu with a code of 0, so their cases do not check the code.
void TForm1::onCommand(int id, int code) {
    switch (id) {
        case kSpeedButton1:
            if (code == BN_CLICKED) sSpeedButton1Click();
            break;
        case kSpeedButton2:
            if (code == BN_CLICKED) sSpeedButton2Click();
            break;
        case kCBServerName:
            if (code == EN_CHANGE) CBServerNameChange();
            break;
        case kButton1:
            if (code == BN_CLICKED) Button1Click();
            break;
        case kButton2:
            if (code == BN_CLICKED) Button2Click();
            break;
        case kBtnCancel:
            if (code == BN_CLICKED) BtnCancelClick();
            break;
        case kEditFolder:
            if (code == EN_CHANGE) EditFolderChange();
            if (code == EN_KILLFOCUS) EditFolderExit();
            break;
        case kSpeedButton6:
            if (code == BN_CLICKED) sSpeedButton6Click();
            break;
        case kPanel6:
            if (code == STN_CLICKED) Panel6Click();
            break;
        case kCBUser:
            if (code == EN_CHANGE) CBUserChange();
            break;
        case kCBUserName:
            if (code == BN_CLICKED) CBUserNameClick();
            break;
        case kSpeedButton3:
            if (code == BN_CLICKED) sSpeedButton3Click();
            break;
        case kSpeedButton4:
            if (code == BN_CLICKED) sSpeedButton4Click();
            break;
        case kPanel5:
            if (code == STN_CLICKED) Panel5Click();
            break;
        case kButton3:
            if (code == BN_CLICKED) Button3Click();
            break;
        case kBtnSaveToCSV:
            if (code == BN_CLICKED) BtnSaveToCSVClick();
            break;
        case kL1:
            L1Click();
            break;
        case kG1:
        case kMenuItem2:
            G1Click();
            break;
        case kN1:
            N1Click();
            break;
        case kMenuItem1:
            MenuItem1Click();
            break;
        case kMenuItem3:
            MenuItem3Click();
            break;
        default:
            // The history's and effective access's items and keys.
            if (!history_->command(id)) access_->command(id);
            break;
    }
}

// Supplies the server editor's tip for the line under the pointer; lines with no reason get an
// empty tip.
void TForm1::serverLineTip(NMTTDISPINFOW& info) {
    POINT at;
    GetCursorPos(&at);
    ScreenToClient(CBServerName, &at);
    // Remembered so serverEditorMouse can tell when the pointer moves to another line.
    tipLine_ = server_list::lineAt(CBServerName, at);
    const std::u16string tip = tipLine_ < 0 ? std::u16string() : shares_->lineToolTip(tipLine_);
    // The text is kept in a member because the tooltip reads it after this returns.
    tipText_ = wide(tip);
    info.lpszText = tipText_.data();
    info.szText[0] = L'\0';
    info.hinst = nullptr;
}

void TForm1::serverEditorMouse(const MSGFILTER& filter) {
    // Only pointer moves matter here.
    if (filter.msg != WM_MOUSEMOVE) return;
    const POINT at{static_cast<short>(LOWORD(filter.lParam)),
                   static_cast<short>(HIWORD(filter.lParam))};
    // Another line: the tip asks for its text again.
    if (server_list::lineAt(CBServerName, at) != tipLine_) SendMessageW(tooltip_, TTM_UPDATE, 0, 0);
}

bool TForm1::onNotify(const NMHDR& header, LRESULT& result) {
    // The tooltip's request for the server editor's text, which the callback text in
    // createControls asked for.
    if (header.hwndFrom == tooltip_ && header.code == TTN_GETDISPINFOW &&
        header.idFrom == reinterpret_cast<UINT_PTR>(CBServerName)) {
        serverLineTip(const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header)));
        return true;
    }
    if (header.hwndFrom == CBServerName && header.code == EN_MSGFILTER) {
        serverEditorMouse(reinterpret_cast<const MSGFILTER&>(header));
        result = 0;  // the editor handles the message as usual
        return true;
    }
    if (header.hwndFrom == StatusBar1 && header.code == NM_RCLICK) {
        StatusBar1RightClick();
        // TRUE stops the status bar's default handling of the right click.
        result = TRUE;
        return true;
    }
    // Each table handles its own notifications first; what they leave falls to the cases below.
    if (ListView1.notify(header, result) || ListView2.notify(header, result)) return true;
    const bool full = header.hwndFrom == ListView1.hwnd();
    const bool filtered = header.hwndFrom == ListView2.hwnd();
    if (!full && !filtered) return false;
    switch (header.code) {
        case LVN_COLUMNCLICK: {
            const int column = reinterpret_cast<const NMLISTVIEW&>(header).iSubItem;
            if (full)
                ListView1ColumnClick(column);
            else
                ListView2ColumnClick(column);
            return true;
        }
        case NM_RCLICK: {
            const POINT at = reinterpret_cast<const NMITEMACTIVATE&>(header).ptAction;
            if (full)
                ListView1RightClick(at);
            else
                ListView2RightClick(at);
            result = TRUE;
            return true;
        }
        case NM_CLICK:
            if (full)
                ListView1Click();
            else
                ListView2Click();
            return true;
        case NM_DBLCLK:
            // A double click opens the folder only in the full table.
            if (full) openFolder(ListView1);
            return true;
        default:
            // Unhandled notifications go on to DefWindowProcW.
            return false;
    }
}

}  // namespace vellora::win32
