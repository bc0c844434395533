/*
 * Backs the virtual result table with the row store rows_. The control holds only a count, set
 * through ListView_SetItemCountEx, and asks for each cell's text through LVN_GETDISPINFOW, which
 * notify answers from the store. Rows come in through appendRows and pasteRows and leave through
 * clear or cutAllRows; each of these changes the store first and then gives the control the new
 * count. Selection lives in the control, so sortRows reads it as ranges before reordering the
 * store and writes it back at each row's new index. Clipboard commands come from the owner or from
 * LVN_KEYDOWN, and pass through setClipboardText and clipboardText as UTF-16 text.
 */
#include "win32/result_list.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "results/clipboard_rows.h"
#include "results/export_rows.h"

namespace vellora::win32 {
namespace {

// Reinterprets UTF-16 as wchar_t, which is the same 16-bit code unit on Windows; the pointer lives
// only as long as the viewed text, and a view has no guaranteed terminator, so callers pass the
// size along.
const wchar_t* wide(std::u16string_view text) {
    return reinterpret_cast<const wchar_t*>(text.data());
}

// The high bit of GetKeyState is set while the key is down, as of the message now being handled.
bool keyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

// The clipboard holds one text at a time; setting it empties it of anything else.
void setClipboardText(HWND owner, const results::MatrixRows& rows,
                      std::span<const results::RowRange> ranges) {
    // The length is measured first so that one block holds the whole text plus its terminator;
    // writeClipboardText fills the block in place and returns where the terminator goes.
    const std::size_t length = results::clipboardTextLength(rows, ranges);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(char16_t));
    if (!memory) throw std::runtime_error("Недостаточно памяти для буфера обмена");
    auto* text = static_cast<char16_t*>(GlobalLock(memory));
    char16_t* end = results::writeClipboardText(rows, ranges, text);
    *end = u'\0';
    GlobalUnlock(memory);
    // If the clipboard cannot be opened, the block is freed and the copy is dropped without a
    // message.
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // Once SetClipboardData succeeds the system owns the block, so the block is freed only when
    // that call fails.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    CloseClipboard();
}

// Copies the clipboard's text up to its first null while it is locked; the result is empty when
// the clipboard cannot be opened or holds no Unicode text.
std::u16string clipboardText(HWND owner) {
    std::u16string text;
    if (!OpenClipboard(owner)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const char16_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

}  // namespace

// The control asks for texts rather than storing them (LVS_OWNERDATA); each column's width is
// taken from kColumnWidths and passed through scale together with the parent window.
void ResultList::create(HWND parent, int id, int (*scale)(HWND, int)) {
    scale_ = scale;
    hwnd_ = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0,
        0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        GetModuleHandleW(nullptr), nullptr);
    ListView_SetExtendedListViewStyle(
        hwnd_, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
    for (int c = 0; c < results::kMatrixColumns; ++c) {
        // The caption is copied into a wstring because LVCOLUMNW's pszText is a non-const pointer.
        std::wstring caption(wide(results::kColumnCaptions[static_cast<size_t>(c)]),
                             results::kColumnCaptions[static_cast<size_t>(c)].size());
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        column.cx = scale_(parent, kColumnWidths[static_cast<size_t>(c)]);
        column.pszText = caption.data();
        column.iSubItem = c;
        ListView_InsertColumn(hwnd_, c, &column);
    }
}

// LVSICF_NOSCROLL keeps the scroll position and LVSICF_NOINVALIDATEALL stops the control from
// invalidating everything itself; the single InvalidateRect then repaints without erasing the
// background first.
void ResultList::announceCount() {
    ListView_SetItemCountEx(hwnd_, static_cast<int>(rows_.size()),
                            LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void ResultList::appendRows(const std::vector<scan::MatrixRow>& rows) {
    for (const scan::MatrixRow& row : rows) rows_.append(std::span<const std::u16string>(row));
    announceCount();
}

void ResultList::clear() {
    // Selection and focus are cleared before the store empties, so no selected index remains past
    // the new count of zero.
    ListView_SetItemState(hwnd_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    rows_.clear();
    failures_.clear();
    ListView_SetItemCountEx(hwnd_, 0, 0);
}

// Unlike announceCount, the count is set without flags, so the control may scroll and repaint, and
// the first row is brought into view.
void ResultList::reset() {
    ListView_SetItemState(hwnd_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(hwnd_, static_cast<int>(rows_.size()), 0);
    if (!rows_.empty()) ListView_EnsureVisible(hwnd_, 0, FALSE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void ResultList::sortRows() {
    // A sort column of -1, or any other out-of-range column, leaves the table as it is.
    if (sortColumn_ < 0 || sortColumn_ >= results::kMatrixColumns) return;
    const std::vector<results::RowRange> selected = selectedRowRanges();
    const int focused = ListView_GetNextItem(hwnd_, -1, LVNI_FOCUSED);
    // order[p] is the old index of the row now at position p. For example, with order = {2, 0, 1},
    // old row 2 moves to the top, so if it was selected, item 0 is the one selected afterwards.
    const std::vector<std::uint32_t> order = rows_.sortByColumn(sortColumn_);
    // The selection follows its rows to their new places.
    std::vector<char> wasSelected(order.size(), 0);
    // The ranges are half-open [first, last); they are expanded here into one flag per old row.
    for (const auto& r : selected)
        for (std::size_t i = r.first; i < r.last; ++i) wasSelected[i] = 1;
    // An index of -1 clears the state of every item before the new states are set.
    ListView_SetItemState(hwnd_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (std::size_t p = 0; p < order.size(); ++p) {
        UINT state = wasSelected[order[p]] ? LVIS_SELECTED : 0;
        if (focused >= 0 && order[p] == static_cast<std::uint32_t>(focused)) state |= LVIS_FOCUSED;
        if (state) ListView_SetItemState(hwnd_, static_cast<int>(p), state, state);
    }
    InvalidateRect(hwnd_, nullptr, FALSE);
}

// Walks the selected items in ascending order and merges neighbours into ranges: items 3, 4, 5 and
// 8 give [3,6) and [8,9).
std::vector<results::RowRange> ResultList::selectedRowRanges() const {
    std::vector<results::RowRange> ranges;
    for (int i = ListView_GetNextItem(hwnd_, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(hwnd_, i, LVNI_SELECTED)) {
        const auto row = static_cast<std::size_t>(i);
        if (!ranges.empty() && ranges.back().last == row)
            ranges.back().last = row + 1;
        else
            ranges.push_back({row, row + 1});
    }
    return ranges;
}

std::optional<std::size_t> ResultList::firstSelectedRow() const {
    const int i = ListView_GetNextItem(hwnd_, -1, LVNI_SELECTED);
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

std::array<int, results::kMatrixColumns> ResultList::shownColumns() const {
    std::array<int, results::kMatrixColumns> shown{};
    // When the control cannot report its column order, the defined order 0, 1, 2 and so on is
    // used.
    if (!ListView_GetColumnOrderArray(hwnd_, results::kMatrixColumns, shown.data()))
        for (int c = 0; c < results::kMatrixColumns; ++c) shown[static_cast<size_t>(c)] = c;
    return shown;
}

void ResultList::copySelectedRows() {
    const std::vector<results::RowRange> ranges = selectedRowRanges();
    setClipboardText(hwnd_, rows_, ranges);
}

void ResultList::cutAllRows() {
    // One range covers every row; the rows are on the clipboard before clear empties the store and
    // its failures.
    const results::RowRange all[] = {{0, rows_.size()}};
    setClipboardText(hwnd_, rows_, all);
    clear();
}

void ResultList::pasteRows() {
    // Rows parsed from the clipboard's text are appended at the end, and the view keeps its place
    // as it does in appendRows.
    results::appendClipboardRows(rows_, clipboardText(hwnd_));
    announceCount();
}

bool ResultList::notify(const NMHDR& header, LRESULT& result) {
    // Header notifications come from the header child, not from the list itself, so they are
    // matched first.
    if (header.hwndFrom == ListView_GetHeader(hwnd_)) {
        if (header.code == HDN_ITEMCHANGINGW || header.code == HDN_ITEMCHANGINGA) {
            const auto& change = reinterpret_cast<const NMHEADERW&>(header);
            // Only a width change of column 0 that falls below the scaled minimum is refused;
            // returning TRUE from HDN_ITEMCHANGING cancels the change.
            if (change.iItem == 0 && change.pitem && (change.pitem->mask & HDI_WIDTH) &&
                change.pitem->cxy < scale_(GetParent(hwnd_), firstColumnMinimum_)) {
                result = TRUE;  // refused
                return true;
            }
        }
        return false;
    }
    if (header.hwndFrom != hwnd_) return false;
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
            // Only text requests are answered, and a buffer with no room for even the terminator
            // is left to the control.
            if (!(info.item.mask & LVIF_TEXT) || info.item.cchTextMax <= 0) return false;
            const auto row = static_cast<std::size_t>(info.item.iItem);
            const int column = info.item.iSubItem;
            std::u16string_view text;
            // A row or column out of range leaves the text empty, so the cell shows blank.
            if (row < rows_.size() && column >= 0 && column < results::kMatrixColumns)
                text = rows_.text(row, column);
            // The text is cut to fit the control's buffer: with cchTextMax at 260, at most 259
            // characters are copied and the last slot gets the terminator.
            const std::size_t n =
                std::min(text.size(), static_cast<std::size_t>(info.item.cchTextMax - 1));
            std::copy_n(wide(text), n, info.item.pszText);
            info.item.pszText[n] = L'\0';
            result = 0;
            return true;
        }
        case LVN_GETINFOTIPW: {
            // A failed folder's row tells why, a row of special rights or an unknown SID what
            // they are; any other row keeps the control's own tip.
            auto& tip =
                const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
            if (tip.iItem < 0 || !tip.pszText || tip.cchTextMax <= 0) return false;
            const auto item = static_cast<std::size_t>(tip.iItem);
            // A failure reason takes precedence; the row-tip callback is asked only when there is
            // none, and it gets a copy of the row's texts as a MatrixRow.
            std::u16string reason = failures_.reasonOf(rows_, item);
            if (reason.empty() && rowTips_ && item < rows_.size()) {
                scan::MatrixRow row;
                for (int c = 0; c < rows_.textCount(item); ++c)
                    row.emplace_back(rows_.text(item, c));
                reason = rowTips_(row);
            }
            if (reason.empty()) return false;
            const std::size_t n =
                std::min(reason.size(), static_cast<std::size_t>(tip.cchTextMax - 1));
            std::copy_n(wide(reason), n, tip.pszText);
            tip.pszText[n] = L'\0';
            result = 0;
            return true;
        }
        case NM_CUSTOMDRAW: {
            if (!rowColours_) return false;
            auto& draw =
                const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
            // At prepaint the handler asks for per-item notifications; without CDRF_NOTIFYITEMDRAW
            // no CDDS_ITEMPREPAINT would follow.
            if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
                result = CDRF_NOTIFYITEMDRAW;
                return true;
            }
            if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                const int item = static_cast<int>(draw.nmcd.dwItemSpec);
                const UINT state = ListView_GetItemState(hwnd_, item, LVIS_SELECTED | LVIS_FOCUSED);
                if (state) {
                    // Painted by us in light blue with the row's own text colour, not in the
                    // system's highlight.
                    draw.nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
                    // CDRF_NEWFONT makes the control paint with the clrText and clrTextBk set
                    // here; the state bits cleared above keep its own highlight from covering
                    // them.
                    draw.clrTextBk = kSelectedRowColour;
                    draw.clrText = GetSysColor(COLOR_WINDOWTEXT);
                    result = CDRF_NEWFONT;
                    return true;
                }
                result = CDRF_DODEFAULT;
                return true;
            }
            return false;
        }
        case LVN_KEYDOWN: {
            const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
            const bool ctrl = keyDown(VK_CONTROL), shift = keyDown(VK_SHIFT);
            void (ResultList::*command)() = nullptr;
            // Each key combination maps to one member. Ctrl and Shift must not both be down, so
            // Ctrl+Shift+C does nothing here.
            if ((ctrl && !shift && key.wVKey == 'C') || (ctrl && !shift && key.wVKey == VK_INSERT))
                command = &ResultList::copySelectedRows;
            else if ((ctrl && !shift && key.wVKey == 'X') ||
                     (shift && !ctrl && key.wVKey == VK_DELETE))
                command = &ResultList::cutAllRows;
            else if ((ctrl && !shift && key.wVKey == 'V') ||
                     (shift && !ctrl && key.wVKey == VK_INSERT))
                command = &ResultList::pasteRows;
            // A key that matches no command is left to the control's default handling.
            if (!command) return false;
            (this->*command)();
            result = 0;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vellora::win32
