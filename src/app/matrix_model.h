#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "results/matrix_rows.h"
#include "scan/scan_state.h"
#include "view/failure_reasons.h"

namespace vellora::app {

// The rows of a result table, answered straight from the table's row store: a matrix row is the
// folder followed by up to four further texts ("Объект доступа", "Тип доступа", "Уровень
// доступа", "Наследование"). Short rows are normal (an access-error row has two texts); missing
// cells show empty.
class MatrixModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using Row = std::vector<std::u16string>;
    static constexpr int kColumns = results::kMatrixColumns;

    explicit MatrixModel(QObject* parent = nullptr);

    // Appends a batch of rows in one insertion (a build delivers rows folder by folder).
    void appendRows(const std::vector<Row>& rows);
    // Appends the rows of clipboard text (one row per line, texts separated by tabs).
    void appendClipboardText(const QString& text);
    void clear();
    // Puts the rows in the order of one column, stably; selection and current row follow their
    // rows.
    void sortByColumn(int column);
    // Replaces the rows by copies of the rows of `from` that hold `text`, last row first.
    void filterFrom(const MatrixModel& from, const QString& text);

    // Why a folder of the table could not be read: the tooltip of its error row. Kept until the
    // table is emptied; a filter takes the reasons along with the rows.
    void setFailureReason(const QString& folder, const QString& reason);
    // The tooltip of a row: the reason for an error row whose folder has one, else empty.
    QString failureReason(int row) const;
    // What a cell's tooltip says otherwise (the rights behind "особые разрешения", the SID behind
    // "SID не определен"), asked with the cell's row texts; a filter takes it along.
    void setCellTips(std::function<QString(const scan::MatrixRow& row, int column)> tips) {
        cellTips_ = std::move(tips);
    }

    const results::MatrixRows& rows() const { return rows_; }
    // The text of one cell; empty where a short row has none.
    QString cellText(int row, int column) const;
    // The rows of `ranges` as clipboard text.
    QString clipboardText(std::span<const results::RowRange> ranges) const;

    static QString columnTitle(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    // Rows added to the store since the last insertion are announced to the views.
    void announceAppended();

    results::MatrixRows rows_;
    view::FolderFailures failures_;
    std::function<QString(const scan::MatrixRow&, int)> cellTips_;
    // Rows the views know of: during an insertion the store is ahead of them.
    int shown_ = 0;
};

}  // namespace vellora::app
