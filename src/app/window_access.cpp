#include "app/window_access.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <unordered_set>

#include "access/access_directory.h"
#include "access/who_has_access.h"
#include "app/access_dialogs.h"
#include "app/form1.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "common/utf.h"
#include "directory/domain_path.h"
#include "platform/folder_security.h"
#include "platform/server_security.h"
#include "platform/signed_in_user.h"

namespace vellora::app {
namespace {

QString qs(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The visible table: the filtered one while a filter is on.
ResultTable& visibleTable(TForm1& form) {
    return form.ListView2->isVisible() ? *form.ListView2 : *form.ListView1;
}

}  // namespace

std::unique_ptr<AccessServices> AccessServices::system() {
    return over(platform::makeDirectoryConnection(), platform::makeServerSecurity(),
                platform::makeFolderSecurity(),
                access::baseDnOfDomain(directory::signedInDomain(platform::systemSignedInUser())));
}

std::unique_ptr<AccessServices> AccessServices::over(
    std::unique_ptr<platform::DirectoryConnection> connection,
    std::unique_ptr<platform::ServerSecurity> servers,
    std::unique_ptr<platform::FolderSecurity> folders, std::string baseDn) {
    auto s = std::make_unique<AccessServices>();
    s->connection = std::move(connection);
    s->servers = std::move(servers);
    s->folders = std::move(folders);
    s->directory = std::make_unique<access::AccessDirectory>(*s->connection, std::move(baseDn));
    s->effective =
        std::make_unique<access::EffectiveAccess>(*s->directory, *s->servers, *s->folders);
    return s;
}

WindowAccess::WindowAccess(TForm1& form)
    : form_(form), services_(&AccessServices::system), job_(&form, form.dispatcher()) {
    who_ = new QAction(QStringLiteral("Кто имеет доступ…"), &form);
    who_->setObjectName(QStringLiteral("AccessWho"));
    person_ = new QAction(QStringLiteral("Эффективные права пользователя…"), &form);
    person_->setObjectName(QStringLiteral("AccessPerson"));
    // After the menus' own items, so none of them moves.
    for (QMenu* m : {form.PopupMenu1, form.PopupMenu2}) {
        m->addSeparator();
        m->addAction(who_);
        m->addAction(person_);
    }
    QObject::connect(who_, &QAction::triggered, &form,
                     [this] { Messages::guarded(&form_, [this] { showWhoHasAccess(); }); });
    QObject::connect(person_, &QAction::triggered, &form,
                     [this] { Messages::guarded(&form_, [this] { showPersonAccess(); }); });
}

WindowAccess::~WindowAccess() = default;

void WindowAccess::windowClosing() {
    job_.cancel();
}

void WindowAccess::showWhoHasAccess() {
    ResultTable& table = visibleTable(form_);
    const std::optional<int> row = table.firstSelectedRow();
    if (!row) {
        Messages::information(&form_, QStringLiteral("Выберите строку с папкой."));
        return;
    }
    if (job_.running()) {
        Messages::warning(&form_, QStringLiteral("Дождитесь окончания текущего запроса."));
        return;
    }
    const QString folder = table.matrix()->cellText(*row, 0);
    if (whoDialog_) whoDialog_->close();
    auto* dialog = new WhoDialog(&form_, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    whoDialog_ = dialog;
    dialog->show();
    auto answer = std::make_shared<access::FolderAccess>();
    job_.start(
        QStringLiteral("Кто имеет доступ к папке…"),
        [make = services_, folder = folder.toStdU16String(),
         answer](const BackgroundJob::Context& context) {
            auto s = make();
            *answer = access::whoHasAccess(*s->effective, *s->folders, *s->servers, folder,
                                           [&context] { return context.cancelled(); });
        },
        [this, answer] {
            if (whoDialog_) whoDialog_->setAnswer(*answer);
        });
}

void WindowAccess::showPersonAccess() {
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_,
                              QStringLiteral("Таблица пуста: сначала постройте матрицу прав."));
        return;
    }
    // The selected row's account without its domain, else what the user search field holds.
    QString person = form_.CBUser->text().trimmed();
    ResultTable& table = visibleTable(form_);
    if (auto row = table.firstSelectedRow(); row && table.matrix()->rows().textCount(*row) >= 5) {
        const QString account = table.matrix()->cellText(*row, 1);
        person = account.mid(account.lastIndexOf(QLatin1Char('\\')) + 1);
    }
    if (!personDialog_) {
        auto* dialog = new PersonAccessDialog(&form_);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        personDialog_ = dialog;
        QObject::connect(dialog, &PersonAccessDialog::asked, &form_, [this](const QString& p) {
            Messages::guarded(&form_, [&] { askPersonAccess(p); });
        });
    }
    personDialog_->personField()->setText(person);
    personDialog_->show();
    personDialog_->raise();
    if (!person.isEmpty()) askPersonAccess(person);
}

void WindowAccess::askPersonAccess(const QString& person) {
    if (!personDialog_) return;
    if (job_.running()) {
        Messages::warning(&form_, QStringLiteral("Дождитесь окончания текущего запроса."));
        return;
    }
    // The folders of the table, each once, in the order they first appear.
    auto folders = std::make_shared<std::vector<std::u16string>>();
    {
        const auto& rows = form_.ListView1->matrix()->rows();
        std::unordered_set<std::u16string_view> seen;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (seen.insert(rows.text(r, 0)).second) folders->emplace_back(rows.text(r, 0));
    }
    personDialog_->clearRows();
    personDialog_->setWindowTitle(QStringLiteral("Эффективные права пользователя: ") + person);
    auto outcome = std::make_shared<QString>();
    job_.start(
        QStringLiteral("Эффективные права пользователя…"),
        [this, make = services_, name = person.toStdU16String(), folders,
         outcome](const BackgroundJob::Context& context) {
            auto s = make();
            std::string error;
            auto account = s->directory->findPerson(name, error);
            if (!account) {
                *outcome = error.empty()
                               ? QStringLiteral("В домене нет пользователя «%1».").arg(qs(name))
                               : QStringLiteral("Не удалось обратиться к каталогу: ") +
                                     QString::fromStdString(error);
                return;
            }
            auto token = s->effective->domainToken(*account, error);
            if (!token) {
                *outcome = QStringLiteral("Не удалось прочитать группы пользователя %1: %2")
                               .arg(qs(account->logon), QString::fromStdString(error));
                return;
            }
            long long done = 0, failed = 0;
            for (const auto& folder : *folders) {
                if (context.cancelled()) return;
                auto verdict = access::personAccess(*s->effective, *s->folders, *token, folder);
                if (!verdict) ++failed;
                context.post([this, f = qs(folder), verdict] {
                    if (personDialog_) personDialog_->addRow(f, verdict);
                });
                context.progress(++done, static_cast<long long>(folders->size()));
            }
            *outcome =
                QStringLiteral("Пользователь %1: папок %2").arg(qs(account->logon)).arg(done);
            if (failed) *outcome += QStringLiteral(", не прочитано: %1").arg(failed);
            *outcome += QLatin1Char('.');
        },
        [this, outcome] {
            if (personDialog_) personDialog_->setSummary(*outcome);
        });
}

}  // namespace vellora::app
