#pragma once
#include <windows.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results/matrix_rows.h"
#include "scan/scan_state.h"
#include "view/failure_reasons.h"

namespace vellora::win32 {

// A result table: a virtual list view in report mode (LVS_OWNERDATA) that shows the rows of its
// own row store, so a million rows cost the store's memory and nothing per item in the control.
// Whole-row and multiple selection, columns reordered by dragging their headers, and the table's
// clipboard keys: Ctrl+C / Ctrl+Insert copy the selected rows, Ctrl+X / Shift+Delete copy every
// row and empty the table, Ctrl+V / Shift+Insert append the rows of the clipboard's text.
class ResultList {
  public:
    static constexpr std::array<int, results::kMatrixColumns> kColumnWidths = {250, 230, 100, 120,
                                                                               90};
    // The light blue of selected and focused rows where the table colours them.
    static constexpr COLORREF kSelectedRowColour = RGB(166, 202, 240);

    ResultList() = default;
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;

    // Makes the control, hidden, at no size (the window lays it out).
    void create(HWND parent, int id, int (*scale)(HWND, int));
    HWND hwnd() const { return hwnd_; }

    // The first column cannot be made narrower than this (0: no limit of its own).
    void setFirstColumnMinimum(int width) { firstColumnMinimum_ = width; }
    // Selected and focused rows painted light blue; off: the system's own selection colours.
    void setRowColours(bool on) { rowColours_ = on; }

    // Why the failed folders of the table could not be read: shown as the tooltip of their error
    // rows (LVN_GETINFOTIP). Kept until the table is emptied; a filter takes them along.
    view::FolderFailures& failures() { return failures_; }
    const view::FolderFailures& failures() const { return failures_; }
    // What a row's tooltip says otherwise (the rights behind "особые разрешения", the SID behind
    // "SID не определен"), asked with the row's texts.
    void setRowTips(std::function<std::u16string(const scan::MatrixRow& row)> tips) {
        rowTips_ = std::move(tips);
    }

    const results::MatrixRows& rows() const { return rows_; }
    results::MatrixRows& rows() { return rows_; }
    // Appends rows at the end; the view keeps its scroll position and selection.
    void appendRows(const std::vector<scan::MatrixRow>& rows);
    void clear();
    // The store was replaced as a whole (a filter): the view starts again from its top.
    void reset();

    // The column the table was last sorted by, 0 to 4; -1: none.
    int sortColumn() const { return sortColumn_; }
    void setSortColumn(int column) { sortColumn_ = column; }
    // Sorts the whole table by its sort column, ascending; equal rows keep their order, and the
    // selected rows stay selected.
    void sortRows();

    // The selected rows as ranges, in table order.
    std::vector<results::RowRange> selectedRowRanges() const;
    std::optional<std::size_t> firstSelectedRow() const;
    // The defined column shown at each position (the headers may have been dragged).
    std::array<int, results::kMatrixColumns> shownColumns() const;

    void copySelectedRows();
    void cutAllRows();
    void pasteRows();

    // The list view's notifications that the table answers itself (item texts, painting, keys,
    // the first column's minimum width); true when `result` is the answer.
    bool notify(const NMHDR& header, LRESULT& result);

  private:
    void announceCount();

    HWND hwnd_ = nullptr;
    results::MatrixRows rows_;
    view::FolderFailures failures_;
    std::function<std::u16string(const scan::MatrixRow&)> rowTips_;
    int sortColumn_ = -1;
    int firstColumnMinimum_ = 0;
    bool rowColours_ = false;
    int (*scale_)(HWND, int) = nullptr;
    std::wstring textBuffer_;  // the text of the last item asked for
};

}  // namespace vellora::win32
