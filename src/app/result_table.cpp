#include "app/result_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/messages.h"

namespace vellora::app {
namespace {

// Selected rows and the focused row on a light blue ground; the text keeps its colour and font.
class RowColourDelegate : public QStyledItemDelegate {
  public:
    explicit RowColourDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const bool focused =
            view_->currentIndex().isValid() && view_->currentIndex().row() == index.row();
        if ((opt.state & QStyle::State_Selected) || focused) {
            opt.state &= ~QStyle::State_Selected;
            opt.backgroundBrush = QColor(ResultTable::kSelectedRowColour);
        }
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

  private:
    QAbstractItemView* view_;
};

bool isKey(const QKeyEvent* e, int key, Qt::KeyboardModifiers modifiers) {
    return e->key() == key && (e->modifiers() & ~Qt::KeypadModifier) == modifiers;
}

}  // namespace

ResultTable::ResultTable(QWidget* parent) : QTableView(parent), model_(new MatrixModel(this)) {
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideRight);
    setSortingEnabled(false);  // sorted by the window's handlers, with no mark in the header
    verticalHeader()->hide();
    // Rows as compact as a report list, one line of the window font, all of one height.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(10);
    for (int c = 0; c < MatrixModel::kColumns; ++c) header->resizeSection(c, kColumnWidths[c]);
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (logical == 0 && newSize < firstColumnMinimum_)
            horizontalHeader()->resizeSection(0, firstColumnMinimum_);
    });
}

void ResultTable::setFirstColumnMinimum(int width) {
    firstColumnMinimum_ = width;
    if (horizontalHeader()->sectionSize(0) < width) horizontalHeader()->resizeSection(0, width);
}

void ResultTable::sortRows() {
    model_->sortByColumn(sortColumn_);
}

void ResultTable::setRowColours(bool on) {
    QAbstractItemDelegate* old = itemDelegate();
    setItemDelegate(on ? static_cast<QAbstractItemDelegate*>(new RowColourDelegate(this))
                       : new QStyledItemDelegate(this));
    if (old && old->parent() == this) old->deleteLater();
    // The focused row is painted as such: repaint the rows it leaves and enters.
    disconnect(selectionModel(), &QItemSelectionModel::currentRowChanged, viewport(), nullptr);
    if (on)
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, viewport(),
                [this] { viewport()->update(); });
}

std::vector<results::RowRange> ResultTable::selectedRowRanges() const {
    std::vector<results::RowRange> ranges;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        ranges.push_back({static_cast<size_t>(r.top()), static_cast<size_t>(r.bottom()) + 1});
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Cells of one row may be selected as separate ranges: each row once.
    std::vector<results::RowRange> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().last)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    return merged;
}

std::optional<int> ResultTable::firstSelectedRow() const {
    std::optional<int> first;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        if (!first || r.top() < *first) first = r.top();
    return first;
}

void ResultTable::copySelectedRows() {
    QApplication::clipboard()->setText(model_->clipboardText(selectedRowRanges()));
}

void ResultTable::cutAllRows() {
    const results::RowRange all[] = {{0, model_->rows().size()}};
    QApplication::clipboard()->setText(model_->clipboardText(all));
    model_->clear();
}

void ResultTable::pasteRows() {
    model_->appendClipboardText(QApplication::clipboard()->text());
}

void ResultTable::keyPressEvent(QKeyEvent* event) {
    void (ResultTable::*command)() = nullptr;
    if (isKey(event, Qt::Key_C, Qt::ControlModifier) ||
        isKey(event, Qt::Key_Insert, Qt::ControlModifier))
        command = &ResultTable::copySelectedRows;
    else if (isKey(event, Qt::Key_X, Qt::ControlModifier) ||
             isKey(event, Qt::Key_Delete, Qt::ShiftModifier))
        command = &ResultTable::cutAllRows;
    else if (isKey(event, Qt::Key_V, Qt::ControlModifier) ||
             isKey(event, Qt::Key_Insert, Qt::ShiftModifier))
        command = &ResultTable::pasteRows;
    if (!command) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Like a handler: an error (a clipboard too big for memory) is shown, not passed on.
    Messages::guarded(this, [&] { (this->*command)(); });
    event->accept();
}

void ResultTable::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    leftPressed_ = event->button() == Qt::LeftButton;
    // Empty space below or beside the rows: nothing stays selected, and no row stays focused
    // either (what a click there means for the rest of the window).
    if (leftPressed_ && event->modifiers() == Qt::NoModifier &&
        !indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    emit mousePressed(event->button(), event->modifiers(), event->position().toPoint(),
                      event->globalPosition().toPoint());
}

void ResultTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // The release that ends a double click is no second click.
    leftPressed_ = false;
    if (event->button() == Qt::LeftButton) emit mouseDoubleClicked();
}

void ResultTable::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !leftPressed_) return;
    leftPressed_ = false;
    // A release outside the table (a drag out of it) is no click.
    if (viewport()->rect().contains(event->position().toPoint())) emit leftClicked();
}

}  // namespace vellora::app
