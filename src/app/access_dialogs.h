#pragma once
#include <QDialog>

#include "access/who_has_access.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vellora::app {

class TextTableModel;

// "Кто имеет доступ": the people with access to one folder, their effective level over the
// network, the levels from the share and from the folder, and the entries that gave or took it.
class WhoDialog : public QDialog {
    Q_OBJECT
  public:
    WhoDialog(QWidget* parent, const QString& folder);
    void setAnswer(const access::FolderAccess& answer);
    TextTableModel* model() const { return model_; }
    QString shareText() const;
    QString problemsText() const;

  private:
    TextTableModel* model_;
    QTableView* view_;
    QLabel* share_;
    QLabel* problems_;
};

// "Эффективные права пользователя": one row per folder of the table for one person.
class PersonAccessDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PersonAccessDialog(QWidget* parent);
    QLineEdit* personField() const { return person_; }
    QPushButton* showButton() const { return show_; }
    TextTableModel* model() const { return model_; }
    void clearRows();
    void addRow(const QString& folder, const std::optional<access::Verdict>& verdict);
    void setSummary(const QString& text);
    QString summaryText() const;

  signals:
    void asked(const QString& person);

  private:
    QLineEdit* person_;
    QPushButton* show_;
    TextTableModel* model_;
    QTableView* view_;
    QLabel* summary_;
};

// The texts of a verdict: effective over the network, from the share, from the folder.
QStringList levelTexts(const access::Verdict& verdict, bool onShare);

}  // namespace vellora::app
