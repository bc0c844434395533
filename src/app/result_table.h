#pragma once
#include <QTableView>
#include <optional>
#include <vector>

#include "app/matrix_model.h"

namespace vellora::app {

// A result table: the matrix rows in report form, whole rows selected, several at a time, columns
// reordered by dragging their headers, rows of one fixed height (so a million rows scroll without
// being measured). The view owns its model and its row store. It has its own clipboard keys:
// Ctrl+C / Ctrl+Insert copy the selected rows, Ctrl+X / Shift+Delete copy every row and empty the
// table, Ctrl+V / Shift+Insert append the rows of the clipboard's text.
class ResultTable : public QTableView {
    Q_OBJECT
  public:
    explicit ResultTable(QWidget* parent = nullptr);

    MatrixModel* matrix() const { return model_; }

    static constexpr int kColumnWidths[MatrixModel::kColumns] = {250, 230, 100, 120, 90};
    // The light blue of selected and focused rows where the table colours them.
    static constexpr QRgb kSelectedRowColour = qRgb(166, 202, 240);

    // The first column cannot be made narrower than this (0: no limit of its own).
    void setFirstColumnMinimum(int width);
    int firstColumnMinimum() const { return firstColumnMinimum_; }

    // The column the table was last sorted by, 0 to 4; -1: none.
    int sortColumn() const { return sortColumn_; }
    void setSortColumn(int column) { sortColumn_ = column; }
    // Sorts the whole table by its sort column, ascending; equal rows keep their order.
    void sortRows();

    // Selected and focused rows painted light blue, with the text colour and font they have;
    // off: the style's own selection colours.
    void setRowColours(bool on);

    // The selected rows as ranges, in table order.
    std::vector<results::RowRange> selectedRowRanges() const;
    // The first selected row in table order, if any.
    std::optional<int> firstSelectedRow() const;

    // The clipboard keys' work.
    void copySelectedRows();
    void cutAllRows();
    void pasteRows();

  signals:
    // A mouse button was pressed in the table: at `pos` in the viewport, `globalPos` on screen.
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos,
                      const QPoint& globalPos);
    // A double click anywhere in the table, on a row or not.
    void mouseDoubleClicked();
    // A click of the left button anywhere in the table's rows area, on a row or not (a click on
    // empty space leaves no row focused or selected).
    void leftClicked();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    MatrixModel* model_;
    int firstColumnMinimum_ = 0;
    int sortColumn_ = -1;
    bool leftPressed_ = false;  // the left button went down in the rows area: its release clicks
};

}  // namespace vellora::app
