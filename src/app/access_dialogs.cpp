/*
 * Builds the two access dialogs: one lists everyone who can reach a single folder, the other shows
 * one person's access folder by folder. Every visible text comes from the view layer as UTF-16 and
 * is turned into QStrings here, and table rows are appended to a TextTableModel shown through
 * historyTable. WhoDialog opens with a "reading permissions" line and is filled in later by a
 * single setAnswer. PersonAccessDialog emits asked with the typed name and then receives its
 * results through clearRows, one addRow per folder, and setSummary.
 */
#include "app/access_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/history_dialogs.h"
#include "view/access_commands.h"
#include "view/history_commands.h"

namespace vellora::app {
namespace {

// QString::fromStdU16String takes a std::u16string, so the view is copied into one first.
QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

QStringList listOf(const std::vector<std::u16string>& texts) {
    QStringList out;
    for (const auto& t : texts) out << qs(t);
    return out;
}

// N is deduced from the size of the view's fixed column array, so the header count always matches
// that array.
template <std::size_t N>
QStringList titles(const std::array<std::u16string_view, N>& texts) {
    QStringList out;
    for (auto t : texts) out << qs(t);
    return out;
}

// Close carries the reject role, so pressing it emits rejected and the connection closes the
// dialog. Qt's default caption is replaced by the view's text.
QDialogButtonBox* closeButton(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(qs(view::kCloseButtonText));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Plain text keeps names containing < or & from being read as markup. Selection by mouse lets the
// user copy the text. The object name lets findChild locate the label.
QLabel* wrappedLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

QStringList levelTexts(const access::Verdict& v, bool onShare) {
    return listOf(view::levelTexts(v, onShare));
}

// ---- who ---------------------------------------------------------------------------------------

WhoDialog::WhoDialog(QWidget* parent, const QString& folder) : QDialog(parent) {
    setObjectName(QStringLiteral("whoDialog"));
    setWindowTitle(qs(view::kWhoTitlePrefix) + folder);
    model_ = new TextTableModel(titles(view::kWhoColumns), this);
    // The view is kept in view_ because fitColumns needs it again after the rows arrive.
    QTableView* view = historyTable(this, model_, "whoList");
    view_ = view;
    view->setColumnWidth(0, 150);
    view->setFocus();  // the keys move through the people at once
    auto* title = wrappedLabel(this, "whoFolder");
    title->setText(qs(view::kWhoFolderPrefix) + folder);
    share_ = wrappedLabel(this, "whoShare");
    // This placeholder stays until setAnswer replaces it.
    share_->setText(qs(view::kReadingPermissionsText));
    problems_ = wrappedLabel(this, "whoProblems");
    {
        QPalette p = problems_->palette();
        p.setColor(QPalette::WindowText, Qt::darkRed);
        problems_->setPalette(p);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(share_);
    layout->addWidget(view, 1);
    layout->addWidget(problems_);
    layout->addWidget(closeButton(this));
    resize(920, 380);
}

void WhoDialog::setAnswer(const access::FolderAccess& a) {
    bool refused = false;
    // whoShareText sets refused through its out-parameter, and only then is the share line
    // coloured dark red.
    share_->setText(qs(view::whoShareText(a, refused)));
    if (refused) {
        QPalette p = share_->palette();
        p.setColor(QPalette::WindowText, Qt::darkRed);
        share_->setPalette(p);
    }
    problems_->setText(qs(view::whoProblemsText(a)));
    // When the folder's descriptor could not be read, no rows are added, but the share and problem
    // lines above are still shown.
    if (!a.read) return;
    std::vector<QStringList> rows;
    // All rows are collected first and handed to the model in a single appendRows call.
    for (const auto& r : view::whoRows(a)) rows.push_back(listOf(r));
    model_->appendRows(std::move(rows));
    fitColumns(view_);
}

QString WhoDialog::shareText() const {
    return share_->text();
}

QString WhoDialog::problemsText() const {
    return problems_->text();
}

// ---- one person --------------------------------------------------------------------------------

PersonAccessDialog::PersonAccessDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("personAccessDialog"));
    setWindowTitle(qs(view::kPersonTitle));
    person_ = new QLineEdit(this);
    person_->setObjectName(QStringLiteral("personField"));
    person_->setPlaceholderText(qs(view::kPersonFieldHint));
    show_ = new QPushButton(qs(view::kShowButtonText), this);
    show_->setObjectName(QStringLiteral("personShow"));
    auto* ask = new QHBoxLayout;
    ask->addWidget(new QLabel(qs(view::kPersonFieldLabel), this));
    ask->addWidget(person_, 1);
    ask->addWidget(show_);
    connect(show_, &QPushButton::clicked, this, [this] {
        // The trimmed text is checked, so an empty or whitespace-only field emits nothing.
        if (!person_->text().trimmed().isEmpty()) emit asked(person_->text().trimmed());
    });
    // Enter in the field is the dialog's default button's, once: a second path from the field's
    // own returnPressed asked twice ("Дождитесь окончания текущего запроса.").
    show_->setDefault(true);
    // Typing may begin at once.
    person_->setFocus();

    model_ = new TextTableModel(titles(view::kPersonColumns), this);
    QTableView* view = historyTable(this, model_, "personList");
    view_ = view;
    view->setColumnWidth(0, 300);
    summary_ = wrappedLabel(this, "personSummary");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(ask);
    layout->addWidget(view, 1);
    layout->addWidget(summary_);
    layout->addWidget(closeButton(this));
    resize(820, 400);
}

// Both the table and the summary are emptied, so a new person's results never mix with the
// previous one's.
void PersonAccessDialog::clearRows() {
    model_->clear();
    summary_->clear();
}

void PersonAccessDialog::addRow(const QString& folder,
                                const std::optional<access::Verdict>& verdict) {
    // A nullopt verdict means the folder could not be read; personRowTexts turns that case into
    // its own row text.
    model_->appendRows({listOf(view::personRowTexts(folder.toStdU16String(), verdict))});
}

void PersonAccessDialog::setSummary(const QString& text) {
    summary_->setText(text);
    // Columns are fitted once, when the summary arrives after the last row, rather than on every
    // addRow.
    fitColumns(view_, 420);
}

QString PersonAccessDialog::summaryText() const {
    return summary_->text();
}

}  // namespace vellora::app
