/*
 * Holds the matrix rows in a results row store and shows them to Qt views, announcing appended
 * rows in batches. shown_ is the row count that views see; it catches up with rows_ only in
 * announceAppended, clear and filterFrom. A filtered model is refilled from another model through
 * filterFrom, which also takes that model's failure reasons and tip callback. Tooltips come first
 * from the failure reason of the row's folder, then from cellTips_. Sorting reorders rows_ in
 * place and moves persistent indexes to the rows' new positions.
 */
#include "app/matrix_model.h"

#include <limits>
#include <stdexcept>

#include "results/clipboard_rows.h"
#include "results/row_filter.h"
#include "scan/access_text.h"

namespace vellora::app {
namespace {

// Borrows the QString's UTF-16 buffer without copying; it stays valid only while that string lives
// unchanged.
std::u16string_view view(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

MatrixModel::MatrixModel(QObject* parent) : QAbstractTableModel(parent) {}

// Only the new range is announced: with shown_ 10 and 15 rows stored, rows 10 to 14 are inserted.
// When nothing is new it returns without announcing an empty range.
void MatrixModel::announceAppended() {
    const std::size_t total = rows_.size();
    if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        // A view counts rows in an int; what it cannot show is not kept.
        throw std::length_error("в таблице не может быть больше 2 147 483 647 строк");
    }
    if (static_cast<int>(total) == shown_) return;
    beginInsertRows({}, shown_, static_cast<int>(total) - 1);
    shown_ = static_cast<int>(total);
    endInsertRows();
}

void MatrixModel::appendRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) rows_.append(r);
    announceAppended();
}

void MatrixModel::appendClipboardText(const QString& text) {
    results::appendClipboardRows(rows_, view(text));
    announceAppended();
}

// The failure reasons go with the rows; the tip callback stays.
void MatrixModel::clear() {
    beginResetModel();
    rows_.clear();
    failures_.clear();
    shown_ = 0;
    endResetModel();
}

// order[p] is the old index of the row now at p. Its inverse maps old rows to new ones: order
// {2,0,1} gives newPosition {1,2,0}, so an index on old row 0 moves to row 1. The mapping is
// skipped when no persistent index exists.
void MatrixModel::sortByColumn(int column) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    const std::vector<std::uint32_t> order = rows_.sortByColumn(column);
    if (!before.isEmpty()) {
        std::vector<std::uint32_t> newPosition(order.size());
        for (std::size_t p = 0; p < order.size(); ++p)
            newPosition[order[p]] = static_cast<std::uint32_t>(p);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& i : before)
            after.append(
                index(static_cast<int>(newPosition[static_cast<size_t>(i.row())]), i.column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Replaces this model's rows with the rows of from that match the text. Failure reasons and tips
// are copied so that tooltips work in the filtered table too.
void MatrixModel::filterFrom(const MatrixModel& from, const QString& text) {
    beginResetModel();
    results::filterRows(from.rows_, view(text), rows_);
    failures_ = from.failures_;
    cellTips_ = from.cellTips_;
    shown_ = static_cast<int>(rows_.size());
    endResetModel();
}

// Rows stored but not yet announced are treated as out of range, as are bad columns.
QString MatrixModel::cellText(int row, int column) const {
    if (row < 0 || row >= shown_ || column < 0 || column >= kColumns) return {};
    const std::u16string_view text = rows_.text(static_cast<size_t>(row), column);
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

void MatrixModel::setFailureReason(const QString& folder, const QString& reason) {
    failures_.set(view(folder), view(reason));
}

QString MatrixModel::failureReason(int row) const {
    if (row < 0 || row >= shown_) return {};
    return QString::fromStdU16String(failures_.reasonOf(rows_, static_cast<size_t>(row)));
}

// The length is measured first, so the string is allocated once and then filled in place.
QString MatrixModel::clipboardText(std::span<const results::RowRange> ranges) const {
    // Written straight into the clipboard's string: a million rows are a quarter of a gigabyte.
    QString text(static_cast<qsizetype>(results::clipboardTextLength(rows_, ranges)),
                 Qt::Uninitialized);
    results::writeClipboardText(rows_, ranges, reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QString MatrixModel::columnTitle(int column) {
    switch (column) {
        case 0:
            return QStringLiteral("Папка");
        case 1:
            return QStringLiteral("Объект доступа");
        case 2:
            return QStringLiteral("Тип доступа");
        case 3:
            return QStringLiteral("Уровень доступа");
        case 4:
            return QStringLiteral("Наследование");
        default:
            return {};
    }
}

int MatrixModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int MatrixModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MatrixModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    // A failure reason wins over the cell tip. Otherwise the tip callback gets the row's texts and
    // the column; an empty tip means no tooltip.
    if (role == Qt::ToolTipRole) {
        const QString reason = failureReason(index.row());
        if (!reason.isEmpty()) return reason;
        if (cellTips_ && index.row() < shown_) {
            scan::MatrixRow row;
            const auto r = static_cast<std::size_t>(index.row());
            for (int c = 0; c < rows_.textCount(r); ++c) row.emplace_back(rows_.text(r, c));
            const QString tip = cellTips_(row, index.column());
            if (!tip.isEmpty()) return tip;
        }
    }
    return {};
}

QVariant MatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return columnTitle(section);
}

}  // namespace vellora::app
