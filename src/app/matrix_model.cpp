#include "app/matrix_model.h"

namespace vellora::app {

MatrixModel::MatrixModel(QObject* parent) : QAbstractTableModel(parent) {}

void MatrixModel::appendRows(std::vector<Row> rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.reserve(rows_.size() + rows.size());
    for (auto& r : rows) {
        // A row never carries more cells than the table has columns.
        if (r.size() > kColumns) r.resize(kColumns);
        rows_.push_back(std::move(r));
    }
    endInsertRows();
}

void MatrixModel::clear() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    endResetModel();
}

QString MatrixModel::cellText(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return {};
    const Row& r = rows_[static_cast<size_t>(row)];
    if (static_cast<size_t>(column) >= r.size()) return {};
    const std::u16string& text = r[static_cast<size_t>(column)];
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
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
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MatrixModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MatrixModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return cellText(index.row(), index.column());
}

QVariant MatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return columnTitle(section);
}

}  // namespace vellora::app
