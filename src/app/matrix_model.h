#pragma once
#include <QAbstractTableModel>
#include <string>
#include <vector>

namespace vellora::app {

// The rows of a result table: a matrix row is the folder followed by up to four further texts
// ("Объект доступа", "Тип доступа", "Уровень доступа", "Наследование"). Short rows are normal
// (an access-error row has two texts); missing cells show empty.
class MatrixModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using Row = std::vector<std::u16string>;
    static constexpr int kColumns = 5;

    explicit MatrixModel(QObject* parent = nullptr);

    // Appends a batch of rows in one insertion (a build delivers rows folder by folder).
    void appendRows(std::vector<Row> rows);
    void clear();

    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
    // The text of one cell; empty where a short row has none.
    QString cellText(int row, int column) const;

    static QString columnTitle(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<Row> rows_;
};

}  // namespace vellora::app
