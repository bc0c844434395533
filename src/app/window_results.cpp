#include "app/window_results.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/folder_opener.h"
#include "app/form1.h"
#include "app/result_table.h"

namespace vellora::app {

WindowResults::WindowResults(TForm1& form) : form_(form) {}

void WindowResults::applyFilter() {
    // Used as typed: blanks at either end are part of the text.
    const QString text = form_.EditFilter->text();
    if (text.isEmpty()) return;
    form_.ListView2->setSortColumn(-1);
    form_.ListView2->matrix()->filterFrom(*form_.ListView1->matrix(), text);
    form_.states().filterApplied();
}

void WindowResults::removeFilter() {
    form_.states().filterRemoved();
    form_.EditFilter->clear();
}

void WindowResults::filterByClickedCell() {
    form_.EditFilter->setText(clickedCellText_);
    applyFilter();
}

void WindowResults::handleMousePress(Qt::MouseButton button, const QPoint& pos,
                                     const QPoint& globalPos) {
    cursorPoint_ = globalPos;
    // The cell under the pointer, wherever the columns have been scrolled or dragged to; nothing
    // right of the last column or below the last row.
    const QModelIndex cell = form_.ListView1->indexAt(pos);
    if (!cell.isValid() || button != Qt::RightButton) return;
    const MatrixModel& matrix = *form_.ListView1->matrix();
    // A short row has no text in its missing cells, not even an empty one; every row has a folder.
    const int texts = matrix.rows().textCount(static_cast<size_t>(cell.row()));
    if (cell.column() > 0 && cell.column() >= texts) return;
    clickedCellText_ = matrix.cellText(cell.row(), cell.column());
    QString caption = QStringLiteral("Фильтр по \"") + clickedCellText_ + QLatin1Char('"');
    // A menu reads "&" as the mark of a shortcut letter; the caption shows the text as it is.
    form_.L1->setText(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
    form_.PopupMenu1->popup(cursorPoint_);
}

void WindowResults::columnClick(ResultTable& table, int column) {
    table.setSortColumn(column);
    table.sortRows();
}

void WindowResults::openFolder(ResultTable& table) {
    const std::optional<int> row = table.firstSelectedRow();
    if (!row) return;
    FolderOpener::open(&form_, table.matrix()->cellText(*row, 0));
}

}  // namespace vellora::app
