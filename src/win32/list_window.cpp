/*
 * Builds and drives a secondary top-level window centred over its owner. create() registers the
 * window class once, builds the optional text lines, field row, virtual list view, legend,
 * summary, hint and buttons, and stores `this` in GWLP_USERDATA so procedure() can route each
 * message to handle(). The rows live in rows_ and colours_ and are handed to the list on request
 * through LVN_GETDISPINFOW and NM_CUSTOMDRAW, so the list view itself holds only a count. close()
 * detaches the object from its window before destroying it; after that, calls that touch controls
 * return early, while the stored rows stay readable. User actions reach the owner through the
 * activated, chosen and asked callbacks, and the owner's message loop must pass messages through
 * dialogMessage() for Tab, Enter and Escape to work.
 */
#include "win32/list_window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "win32/dialogs.h"
#include "win32/form1.h"

namespace vellora::win32 {
namespace {

// Registered once by create() and shared by every list window.
constexpr wchar_t kClassName[] = L"VelloraListWindow";
// Text colour of the lines and the summary flagged as a problem, applied in WM_CTLCOLORSTATIC.
constexpr COLORREF kProblemColour = RGB(139, 0, 0);  // dark red, as the Qt window's
// Layout sizes are in pixels at 96 dots per inch and go through px() before use.
constexpr int kMargin = 9;
constexpr int kLineHeight = 30;  // two lines of text: a long share message wraps
constexpr int kRowHeight = 24;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
// Upper bound on a width set by fitColumns(); the last column is exempt because it is sized to
// fill the rest.
constexpr int kMaxFittedWidth = 420;
// A list this long is fitted to its first rows only.
constexpr std::size_t kFittedRows = 200;

// Space, tab through carriage return, and no-break space; used to trim the field's text before
// `asked` is called.
bool blank(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0xA0;
}

}  // namespace

// All windows are built here, so construction fails with std::runtime_error when the top-level
// window cannot be made.
ListWindow::ListWindow(HWND owner, Options options) : owner_(owner), options_(std::move(options)) {
    create();
}

// close() runs first so no message reaches this object while it is destroyed; the brushes go after
// the swatches that painted with them.
ListWindow::~ListWindow() {
    close();
    for (HBRUSH b : brushes_) DeleteObject(b);
}

// Scaled by the owner's screen, so this window and the form share one scale.
int ListWindow::px(int n) const {
    return TForm1::scaleFor(owner_, n);
}

HWND ListWindow::child(const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                       DWORD exStyle) {
    // Children start at zero size and layout() places them; statics that send nothing take the id
    // -1.
    HWND w = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    // Children take the form's font when the owner has one and keep the system font otherwise.
    if (const HFONT font = TForm1::fontFor(owner_))
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return w;
}

void ListWindow::create() {
    // A function-local static, so the class is registered on the first create() only; the cast
    // below merely silences the unused variable.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &ListWindow::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    (void)atom;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The options give the client size; AdjustWindowRectEx grows it by the frame and caption to
    // the outer size.
    RECT frame{0, 0, px(options_.width), px(options_.height)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT over{};
    GetWindowRect(owner_, &over);
    // Centred over the owner's outer rectangle; a window larger than the owner starts at the
    // owner's left or top edge instead of a negative offset. Example: owner 1024 wide, window 820
    // → x = left + 102.
    const int x = over.left + std::max(0, static_cast<int>(over.right - over.left) - width) / 2;
    const int y = over.top + std::max(0, static_cast<int>(over.bottom - over.top) - height) / 2;
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, options_.title.c_str(), style, x, y,
                            width, height, owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) throw std::runtime_error("The window could not be created");
    // From here procedure() reaches this object; messages sent during CreateWindowExW went to
    // DefWindowProcW because the user data was still zero.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // problemLines_ stays parallel to lines_, one flag per line, all starting false.
    for (int i = 0; i < options_.lines; ++i) {
        lines_.push_back(child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, -1));
        problemLines_.push_back(false);
    }
    // The label, field and button exist only when askText is non-empty; layout() and DM_GETDEFID
    // test field_ for that.
    if (!options_.askText.empty()) {
        fieldLabel_ = child(WC_STATICW, options_.fieldLabel.c_str(), SS_LEFT | SS_CENTERIMAGE, -1);
        field_ = child(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, kField, WS_EX_CLIENTEDGE);
        SendMessageW(field_, EM_SETCUEBANNER, TRUE,
                     reinterpret_cast<LPARAM>(options_.fieldHint.c_str()));
        ask_ = child(WC_BUTTONW, options_.askText.c_str(), WS_TABSTOP | BS_DEFPUSHBUTTON, kAsk);
    }
    // LVS_OWNERDATA: the list keeps only an item count and asks for each cell's text through
    // LVN_GETDISPINFOW.
    list_ = child(WC_LISTVIEWW, L"",
                  WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                  kList, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(list_,
                                      LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
    for (std::size_t c = 0; c < options_.columns.size(); ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        // A column without a width gets 120 at 96 dots per inch.
        column.cx = px(c < options_.widths.size() ? options_.widths[c] : 120);
        column.pszText = options_.columns[c].data();
        column.iSubItem = static_cast<int>(c);
        ListView_InsertColumn(list_, static_cast<int>(c), &column);
    }
    // brushes_, swatches_ and options_.legend share indices; WM_CTLCOLORSTATIC relies on index i
    // meaning the same legend entry in all three.
    if (!options_.legend.empty()) {
        legendTitle_ =
            child(WC_STATICW, options_.legendTitle.c_str(), SS_LEFT | SS_CENTERIMAGE, -1);
        for (const Legend& l : options_.legend) {
            swatches_.push_back(
                child(WC_STATICW, l.text.c_str(), SS_CENTER | SS_CENTERIMAGE | WS_BORDER, -1));
            brushes_.push_back(CreateSolidBrush(l.colour));
        }
    }
    summary_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kSummary);
    if (!options_.hint.empty()) hint_ = child(WC_STATICW, options_.hint.c_str(), SS_LEFT, -1);
    // layout() places buttons from the right in reverse order, so "Отмена" ends rightmost with
    // "Выбрать" to its left.
    if (options_.choose) {
        buttons_.push_back(child(WC_BUTTONW, L"Выбрать", WS_TABSTOP | BS_DEFPUSHBUTTON, kChoose));
        buttons_.push_back(child(WC_BUTTONW, L"Отмена", WS_TABSTOP | BS_PUSHBUTTON, kClose));
    } else {
        buttons_.push_back(child(WC_BUTTONW, L"Закрыть", WS_TABSTOP | BS_PUSHBUTTON, kClose));
    }
    layout();
}

// Stacks controls down from the top (lines, field row) and up from the bottom (buttons, hint,
// summary, legend); the list takes the height left between, never below zero. Moves do not
// repaint; the single InvalidateRect at the end does.
void ListWindow::layout() {
    if (!hwnd_) return;
    RECT client;
    GetClientRect(hwnd_, &client);
    const int m = px(kMargin);
    const int width = std::max(0, static_cast<int>(client.right) - 2 * m);
    int top = m;
    for (HWND l : lines_) {
        MoveWindow(l, m, top, width, px(kLineHeight), FALSE);
        top += px(kLineHeight);
    }
    if (field_) {
        const int label = px(90), button = px(kButtonWidth);
        MoveWindow(fieldLabel_, m, top, label, px(kRowHeight) - px(2), FALSE);
        MoveWindow(field_, m + label, top, std::max(0, width - label - button - px(6)),
                   px(kRowHeight) - px(2), FALSE);
        // One pixel higher and two taller than the field, so button and field sit centred on one
        // row.
        MoveWindow(ask_, m + width - button, top - px(1), button, px(kRowHeight), FALSE);
        top += px(kRowHeight) + px(6);
    }
    int bottom = client.bottom - m;
    const int buttonTop = bottom - px(kButtonHeight);
    int right = m + width;
    // Right to left, each button 6 pixels (scaled) left of the one after it.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        MoveWindow(*it, right - px(kButtonWidth), buttonTop, px(kButtonWidth), px(kButtonHeight),
                   FALSE);
        right -= px(kButtonWidth) + px(6);
    }
    bottom = buttonTop - px(6);
    if (hint_) {
        MoveWindow(hint_, m, bottom - px(16), width, px(16), FALSE);
        bottom -= px(18);
    }
    MoveWindow(summary_, m, bottom - px(kLineHeight), width, px(kLineHeight), FALSE);
    bottom -= px(kLineHeight) + px(2);
    if (legendTitle_) {
        int x = m;
        const int y = bottom - px(kRowHeight - 2);
        MoveWindow(legendTitle_, x, y, px(80), px(kRowHeight - 4), FALSE);
        x += px(84);
        for (HWND s : swatches_) {
            MoveWindow(s, x, y, px(118), px(kRowHeight - 4), FALSE);
            x += px(124);
        }
        bottom -= px(kRowHeight);
    }
    MoveWindow(list_, m, top, width, std::max(0, bottom - top), FALSE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void ListWindow::show() {
    if (!hwnd_) return;
    // ownerDisabled_ keeps a second show() from disabling the owner again and tells close() to
    // enable it.
    if (options_.modal && !ownerDisabled_) {
        EnableWindow(owner_, FALSE);
        ownerDisabled_ = true;
    }
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
}

// hwnd_ and the user data are cleared before DestroyWindow, so messages sent during destruction go
// to DefWindowProcW and a close() reached from them returns at once.
void ListWindow::close() {
    if (!hwnd_) return;
    if (ownerDisabled_) {
        // The owner first, so that it gets the activation back.
        EnableWindow(owner_, TRUE);
        ownerDisabled_ = false;
    }
    const HWND w = hwnd_;
    hwnd_ = nullptr;
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    DestroyWindow(w);
    list_ = field_ = nullptr;
}

void ListWindow::setTitle(const std::wstring& title) {
    if (hwnd_) SetWindowTextW(hwnd_, title.c_str());
}

// An out-of-range line, a negative one included (it converts to a huge size_t), is ignored; the
// flag is set before the text so the repaint after the new text picks up its colour.
void ListWindow::setLine(int line, const std::wstring& text, bool problem) {
    const auto i = static_cast<std::size_t>(line);
    if (!hwnd_ || i >= lines_.size()) return;
    problemLines_[i] = problem;
    SetWindowTextW(lines_[i], text.c_str());
}

std::wstring ListWindow::line(int line) const {
    const auto i = static_cast<std::size_t>(line);
    return hwnd_ && i < lines_.size() ? TForm1::text(lines_[i]) : std::wstring();
}

void ListWindow::setSummary(const std::wstring& text, bool problem) {
    if (!hwnd_) return;
    problemSummary_ = problem;
    SetWindowTextW(summary_, text.c_str());
    // Columns are refitted whenever the summary is set, to the rows held by then.
    fitColumns();
}

std::wstring ListWindow::summary() const {
    return hwnd_ ? TForm1::text(summary_) : std::wstring();
}

// Colours are padded with CLR_NONE, or cut, to the count of new rows, keeping colours_ parallel to
// rows_; rows are stored even after the window has closed.
void ListWindow::addRows(std::vector<std::vector<std::wstring>> rows,
                         std::vector<COLORREF> colours) {
    colours.resize(rows.size(), CLR_NONE);
    for (auto& r : rows) rows_.push_back(std::move(r));
    colours_.insert(colours_.end(), colours.begin(), colours.end());
    if (!list_) return;
    // NOSCROLL and NOINVALIDATEALL keep the scroll position while rows are appended; the
    // InvalidateRect below repaints them.
    ListView_SetItemCountEx(list_, static_cast<int>(rows_.size()),
                            LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    // In choose mode the first row is selected when nothing is, so "Выбрать" has a row to report.
    if (ListView_GetNextItem(list_, -1, LVNI_SELECTED) < 0 && !rows_.empty() && options_.choose)
        selectRow(0);
    InvalidateRect(list_, nullptr, FALSE);
}

void ListWindow::clearRows() {
    rows_.clear();
    colours_.clear();
    if (list_) ListView_SetItemCountEx(list_, 0, 0);
    if (summary_ && hwnd_) SetWindowTextW(summary_, L"");
}

// Measures the header and up to the first 200 rows of each column but the last in the list's font,
// adds 14 pixels, never narrows a column and caps at 420. Example at 96 dpi: a 300-pixel cell
// makes a 314 width. With no columns, `last` is -1 and nothing is sized.
void ListWindow::fitColumns() {
    if (!list_) return;
    const int last = static_cast<int>(options_.columns.size()) - 1;
    const std::size_t rows = std::min(rows_.size(), kFittedRows);
    const HDC dc = GetDC(list_);
    const auto old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list_, WM_GETFONT, 0, 0)));
    for (int c = 0; c < last; ++c) {
        int wanted = ListView_GetColumnWidth(list_, c);
        auto measure = [&](const std::wstring& t) {
            SIZE size{};
            GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
            wanted = std::max(wanted, static_cast<int>(size.cx) + px(14));
        };
        measure(options_.columns[static_cast<std::size_t>(c)]);
        for (std::size_t r = 0; r < rows; ++r)
            if (static_cast<std::size_t>(c) < rows_[r].size())
                measure(rows_[r][static_cast<std::size_t>(c)]);
        ListView_SetColumnWidth(list_, c, std::min(wanted, px(kMaxFittedWidth)));
    }
    SelectObject(dc, old);
    ReleaseDC(list_, dc);
    // The last column fills the remaining width, or the width of its header if that is wider.
    if (last >= 0) ListView_SetColumnWidth(list_, last, LVSCW_AUTOSIZE_USEHEADER);
}

// Empty when nothing is selected or the selected index lies past rows_.
std::optional<std::size_t> ListWindow::selectedRow() const {
    if (!list_) return std::nullopt;
    const int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
    if (i < 0 || static_cast<std::size_t>(i) >= rows_.size()) return std::nullopt;
    return static_cast<std::size_t>(i);
}

void ListWindow::selectRow(std::size_t row) {
    if (!list_ || row >= rows_.size()) return;
    // Index -1 clears selection and focus on every item first, so no other row keeps the focus.
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    const int i = static_cast<int>(row);
    ListView_SetItemState(list_, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list_, i, FALSE);
}

void ListWindow::choose() {
    const std::optional<std::size_t> row = selectedRow();
    // A copy, so the call stays valid even if the callback replaces or destroys this object.
    auto then = chosen;
    // Closed first: what the choice starts may open windows of its own.
    close();
    if (row && then) then(*row);
}

bool ListWindow::dialogMessage(MSG& msg) const {
    // Only messages for this window or its children; the rest are left to the caller.
    if (!hwnd_ || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
    // Enter on a row of the list is a double click; elsewhere the dialog's keys.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && msg.hwnd == list_) return false;
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

LRESULT CALLBACK ListWindow::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Zero until create() stores the object and again after close() clears it.
    auto* self = reinterpret_cast<ListWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    bool handled = false;
    // An error a handler lets escape is shown, and the window goes on with the next message.
    Dialogs::guarded(hwnd, [&] {
        result = self->handle(message, wParam, lParam);
        handled = true;
    });
    // A handler that did not finish yields 0 and no default handling.
    return handled ? result : 0;
}

LRESULT ListWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {px(420), px(240)};
            return 0;
        }
        case DM_GETDEFID:
            // The default button for Enter through IsDialogMessageW: the field's button when there
            // is a field, else "Выбрать" in choose mode, else "Закрыть".
            return MAKELRESULT(field_ ? kAsk : options_.choose ? kChoose : kClose, DC_HASDEFID);
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kChoose:
                    if (options_.choose) choose();
                    return 0;
                case kAsk:
                    if (asked && field_) {
                        // Trimmed at both ends; "  abc " becomes "abc", and text made only of
                        // blanks calls nothing.
                        std::wstring text = TForm1::text(field_);
                        while (!text.empty() && blank(text.back())) text.pop_back();
                        std::size_t first = 0;
                        while (first < text.size() && blank(text[first])) ++first;
                        text.erase(0, first);
                        if (!text.empty()) asked(text);
                    }
                    return 0;
                case kClose:
                    close();
                    return 0;
                default:
                    return 0;
            }
        case WM_NOTIFY: {
            LRESULT r = 0;
            if (onNotify(*reinterpret_cast<const NMHDR*>(lParam), r)) return r;
            break;
        }
        // A swatch gets black text on its legend colour and brush; other statics get dark red when
        // flagged, the system text colour otherwise, on the button-face background.
        case WM_CTLCOLORSTATIC: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            for (std::size_t i = 0; i < swatches_.size(); ++i) {
                if (control != swatches_[i]) continue;
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkColor(dc, options_.legend[i].colour);
                return reinterpret_cast<LRESULT>(brushes_[i]);
            }
            bool problem = control == summary_ && problemSummary_;
            for (std::size_t i = 0; i < lines_.size(); ++i)
                if (control == lines_[i] && problemLines_[i]) problem = true;
            SetTextColor(dc, problem ? kProblemColour : GetSysColor(COLOR_BTNTEXT));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        // Routed through close() so a disabled owner is enabled before the window is destroyed.
        case WM_CLOSE:
            close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

bool ListWindow::onNotify(const NMHDR& header, LRESULT& result) {
    if (header.hwndFrom != list_) return false;
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
            // Only text requests are served. The copy is cut to cchTextMax - 1 characters plus the
            // terminator: a 300-character cell into a 260-character buffer gives 259. Cells past a
            // short row show empty.
            if (!(info.item.mask & LVIF_TEXT) || info.item.cchTextMax <= 0) return false;
            const auto row = static_cast<std::size_t>(info.item.iItem);
            const auto column = static_cast<std::size_t>(info.item.iSubItem);
            std::wstring_view text;
            if (row < rows_.size() && column < rows_[row].size()) text = rows_[row][column];
            const std::size_t n =
                std::min(text.size(), static_cast<std::size_t>(info.item.cchTextMax - 1));
            std::copy_n(text.data(), n, info.item.pszText);
            info.item.pszText[n] = L'\0';
            result = 0;
            return true;
        }
        case NM_CUSTOMDRAW: {
            auto& draw =
                const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
            if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
                // Asks for a notification per item, where the row colours are set.
                result = CDRF_NOTIFYITEMDRAW;
                return true;
            }
            if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
                // Selected rows keep the system highlight; CDRF_NEWFONT makes the list paint with
                // the changed colours.
                if (row < colours_.size() && colours_[row] != CLR_NONE &&
                    !(ListView_GetItemState(list_, static_cast<int>(row), LVIS_SELECTED))) {
                    // The row's kind in its colour, in black whatever the system's text colour.
                    draw.clrTextBk = colours_[row];
                    draw.clrText = RGB(0, 0, 0);
                    result = CDRF_NEWFONT;
                    return true;
                }
                result = CDRF_DODEFAULT;
                return true;
            }
            return false;
        }
        case NM_DBLCLK: {
            const int item = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
            if (item >= 0 && static_cast<std::size_t>(item) < rows_.size()) {
                if (options_.choose) {
                    selectRow(static_cast<std::size_t>(item));
                    // After the notification: choosing closes the window the list is in.
                    PostMessageW(hwnd_, WM_COMMAND, kChoose, 0);
                } else if (activated) {
                    activated(static_cast<std::size_t>(item));
                }
            }
            // Double clicks outside any row are taken too and do nothing.
            return true;
        }
        case LVN_KEYDOWN: {
            // Reached because dialogMessage() leaves Enter on the list; choose mode posts like a
            // double click, otherwise `activated` is called at once.
            if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey != VK_RETURN) return false;
            if (const auto row = selectedRow()) {
                if (options_.choose)
                    PostMessageW(hwnd_, WM_COMMAND, kChoose, 0);
                else if (activated)
                    activated(*row);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vellora::win32
