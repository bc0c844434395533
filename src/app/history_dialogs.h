#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QStringList>
#include <optional>
#include <vector>

#include "history/findings.h"
#include "history/history_store.h"

class QLabel;
class QTableView;

namespace vellora::app {

// Rows of texts with a background colour each, for the history's dialogs: a plain list that
// grows in batches, so a large comparison fills its view without an item object per cell.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TextTableModel(QStringList titles, QObject* parent = nullptr);

    void appendRows(std::vector<QStringList> rows, std::vector<QColor> colours = {});
    void clear();
    const QStringList& rowTexts(int row) const { return rows_[static_cast<size_t>(row)]; }
    QColor rowColour(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    QStringList titles_;
    std::vector<QStringList> rows_;
    std::vector<QColor> colours_;
};

// A table view set up as the history's dialogs show their lists: whole rows, fixed row height.
QTableView* historyTable(QWidget* parent, TextTableModel* model, const char* name);

// Widens each column but the last to its title and its texts (up to maxWidth); a long list is
// measured by its first rows only.
void fitColumns(QTableView* view, int maxWidth = 360);

// The builds of a history, one a row as `vellora-scan --history` lists them; the user picks one.
class BuildListDialog : public QDialog {
    Q_OBJECT
  public:
    BuildListDialog(QWidget* parent, const QString& title,
                    const std::vector<history::BuildInfo>& builds);
    // The build of the selected row.
    std::optional<std::int64_t> chosenBuild() const;
    QTableView* view() const { return view_; }

    // The texts of a build's row: number, start, end, state, user, computer, folders, rows,
    // roots.
    static QStringList rowOf(const history::BuildInfo& build);

  private:
    std::vector<std::int64_t> ids_;
    QTableView* view_;
};

// The differences between a stored build and the table, coloured by kind, with a legend.
class ChangesDialog : public QDialog {
    Q_OBJECT
  public:
    ChangesDialog(QWidget* parent, const QString& title);
    void addChanges(const std::vector<history::Change>& changes);
    // Says how the comparison ended under the list.
    void setSummary(const QString& text);
    TextTableModel* model() const { return model_; }
    QTableView* view() const { return view_; }

    static QColor colourOf(history::ChangeKind kind);

  private:
    TextTableModel* model_;
    QTableView* view_;
    QLabel* summary_;
};

// What the finding rules flagged; a double click on a row shows that folder's rows in the full
// table.
class FindingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FindingsDialog(QWidget* parent);
    void addFindings(const std::vector<history::Finding>& findings);
    void setSummary(const QString& text);
    TextTableModel* model() const { return model_; }
    QTableView* view() const { return view_; }

  signals:
    void folderChosen(const QString& folder);

  private:
    TextTableModel* model_;
    QTableView* view_;
    QLabel* summary_;
};

}  // namespace vellora::app
