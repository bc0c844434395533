#pragma once
#include <QTableView>

#include "app/matrix_model.h"

namespace vellora::app {

// A result table: the matrix rows in report form, whole rows selected, several at a time, columns
// reordered by dragging their headers. The view owns its model.
class ResultTable : public QTableView {
    Q_OBJECT
  public:
    explicit ResultTable(QWidget* parent = nullptr);

    MatrixModel* matrix() const { return model_; }

    static constexpr int kColumnWidths[MatrixModel::kColumns] = {250, 230, 100, 120, 90};

    // The first column cannot be made narrower than this (0: no limit of its own).
    void setFirstColumnMinimum(int width);
    int firstColumnMinimum() const { return firstColumnMinimum_; }

  private:
    MatrixModel* model_;
    int firstColumnMinimum_ = 0;
};

}  // namespace vellora::app
