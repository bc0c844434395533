#pragma once
#include <QPoint>
#include <QString>

namespace vellora::app {

class ResultTable;
class TForm1;

// The result tables as the window works with them: sorting by a clicked header, opening a row's
// folder, the filter by a typed text or by the right-clicked cell, and the swap of the full and
// the filtered table. Owned by the window.
class WindowResults {
  public:
    explicit WindowResults(TForm1& form);

    void applyFilter();          // applies the filter text
    void removeFilter();         // removes the filter
    void filterByClickedCell();  // filters by the clicked cell
    void handleMousePress(Qt::MouseButton button, const QPoint& pos, const QPoint& globalPos);
    void columnClick(ResultTable& table, int column);
    // The first selected row's folder in the file manager; nothing without a selected row.
    void openFolder(ResultTable& table);

    // The text of the cell last right-clicked in the full table, empty at start.
    const QString& clickedCellText() const { return clickedCellText_; }
    // Where the last mouse press in the full table was, on screen.
    QPoint cursorPoint() const { return cursorPoint_; }

  private:
    TForm1& form_;
    QString clickedCellText_;
    QPoint cursorPoint_;
};

}  // namespace vellora::app
