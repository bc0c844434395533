#include "app/result_table.h"

#include <QHeaderView>

namespace vellora::app {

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
    verticalHeader()->hide();
    // Rows as compact as a report list: one line of the window font.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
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

}  // namespace vellora::app
