#include "app/access_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "access/access_words.h"
#include "app/history_dialogs.h"

namespace vellora::app {
namespace {

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

QString levelOr(const std::optional<std::uint32_t>& granted, std::u16string_view absent) {
    return granted ? qs(access::effectiveLevelText(*granted)) : qs(absent);
}

QDialogButtonBox* closeButton(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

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
    return {levelOr(v.network, u"неизвестно"),
            onShare ? levelOr(v.share, access::kShareRefusedText) : QStringLiteral("-"),
            qs(access::effectiveLevelText(v.folder))};
}

// ---- who ---------------------------------------------------------------------------------------

WhoDialog::WhoDialog(QWidget* parent, const QString& folder) : QDialog(parent) {
    setObjectName(QStringLiteral("whoDialog"));
    setWindowTitle(QStringLiteral("Кто имеет доступ: ") + folder);
    model_ =
        new TextTableModel({QStringLiteral("Пользователь"), QStringLiteral("Эффективный доступ"),
                            QStringLiteral("По общему ресурсу"), QStringLiteral("По папке"),
                            QStringLiteral("Записи, давшие или отнявшие доступ")},
                           this);
    QTableView* view = historyTable(this, model_, "whoList");
    view_ = view;
    view->setColumnWidth(0, 150);
    auto* title = wrappedLabel(this, "whoFolder");
    title->setText(QStringLiteral("Папка: ") + folder);
    share_ = wrappedLabel(this, "whoShare");
    share_->setText(QStringLiteral("Чтение разрешений…"));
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
    if (!a.share) {
        share_->setText(QStringLiteral("Папка не на общем ресурсе: доступ определяет только она."));
    } else if (a.share->status == platform::ShareSecurity::Status::Ok) {
        share_->setText(QStringLiteral("Разрешения общего ресурса прочитаны."));
    } else {
        // Unknown share permissions are no "no restriction": every effective level stays open.
        share_->setText(QStringLiteral("Общий ресурс: ") + qs(access::kShareRefusedText) +
                        (a.share->error.empty()
                             ? QString()
                             : QStringLiteral(" (") + qs(a.share->error) + QLatin1Char(')')) +
                        QStringLiteral(". Эффективный доступ по сети неизвестен."));
        QPalette p = share_->palette();
        p.setColor(QPalette::WindowText, Qt::darkRed);
        share_->setPalette(p);
    }
    std::vector<QStringList> rows;
    if (!a.read) {
        problems_->setText(QStringLiteral("Не удалось прочитать разрешения папки."));
        return;
    }
    for (const auto& p : a.people) {
        if (p.wholeGroup) {
            rows.push_back({qs(p.account), QStringLiteral("(группа целиком)")});
            continue;
        }
        QStringList texts{qs(p.account)};
        texts << levelTexts(p.verdict, a.share.has_value()) << qs(p.entries);
        rows.push_back(texts);
    }
    model_->appendRows(std::move(rows));
    fitColumns(view_);
    QStringList problems;
    for (const auto& p : a.problems) problems << qs(p.text);
    problems_->setText(problems.join(QLatin1Char('\n')));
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
    setWindowTitle(QStringLiteral("Эффективные права пользователя"));
    person_ = new QLineEdit(this);
    person_->setObjectName(QStringLiteral("personField"));
    person_->setPlaceholderText(QStringLiteral("имя входа или отображаемое имя"));
    show_ = new QPushButton(QStringLiteral("Показать"), this);
    show_->setObjectName(QStringLiteral("personShow"));
    show_->setDefault(true);
    auto* ask = new QHBoxLayout;
    ask->addWidget(new QLabel(QStringLiteral("Пользователь:"), this));
    ask->addWidget(person_, 1);
    ask->addWidget(show_);
    connect(show_, &QPushButton::clicked, this, [this] {
        if (!person_->text().trimmed().isEmpty()) emit asked(person_->text().trimmed());
    });
    connect(person_, &QLineEdit::returnPressed, show_, &QPushButton::click);

    model_ = new TextTableModel({QStringLiteral("Папка"), QStringLiteral("Эффективный доступ"),
                                 QStringLiteral("По общему ресурсу"), QStringLiteral("По папке")},
                                this);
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

void PersonAccessDialog::clearRows() {
    model_->clear();
    summary_->clear();
}

void PersonAccessDialog::addRow(const QString& folder,
                                const std::optional<access::Verdict>& verdict) {
    QStringList texts{folder};
    if (!verdict) {
        texts << QStringLiteral("ошибка") << QStringLiteral("ошибка") << QStringLiteral("ошибка");
    } else {
        texts << levelTexts(*verdict,
                            access::serverAndShareOf(folder.toStdU16String()).has_value());
    }
    model_->appendRows({texts});
}

void PersonAccessDialog::setSummary(const QString& text) {
    summary_->setText(text);
    fitColumns(view_, 420);
}

QString PersonAccessDialog::summaryText() const {
    return summary_->text();
}

}  // namespace vellora::app
