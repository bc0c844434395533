/*
 * Adds two effective-access commands to both result tables' context menus and runs their questions
 * through one BackgroundJob. "Who has access" opens a fresh dialog for the selected folder and
 * hands it the answer when the job ends; "person access" reuses one dialog, clears it, and adds a
 * row as each folder's verdict arrives. The services are built inside the job from the factory in
 * services_, so each question gets its own set. While a job runs, a second question is refused
 * with a warning, and windowClosing cancels the job. The dialogs are held by QPointer, so results
 * for a dialog the user has closed are dropped.
 */
#include "app/window_access.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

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

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

// The visible table: the filtered one while a filter is on.
ResultTable& visibleTable(TForm1& form) {
    return form.ListView2->isVisible() ? *form.ListView2 : *form.ListView1;
}

}  // namespace

std::unique_ptr<AccessServices> systemAccessServices() {
    return AccessServices::over(
        platform::makeDirectoryConnection(), platform::makeServerSecurity(),
        platform::makeFolderSecurity(),
        access::baseDnOfDomain(directory::signedInDomain(platform::systemSignedInUser())));
}

WindowAccess::WindowAccess(TForm1& form)
    : form_(form), services_(&systemAccessServices), job_(&form, form.dispatcher()) {
    who_ = new QAction(qs(view::kWhoCommandText), &form);
    who_->setObjectName(QStringLiteral("AccessWho"));
    person_ = new QAction(qs(view::kPersonCommandText), &form);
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
        Messages::information(&form_, qs(view::kChooseFolderRowText));
        return;
    }
    // Checked before the old dialog is closed, so a refused question leaves the open dialog and
    // its pending answer as they are.
    if (job_.running()) {
        Messages::warning(&form_, qs(view::kWaitForQueryText));
        return;
    }
    const QString folder = table.matrix()->cellText(*row, 0);
    // Only one who dialog at a time; whoDialog_ then points at the new one, which is where this
    // job's answer goes.
    if (whoDialog_) whoDialog_->close();
    auto* dialog = new WhoDialog(&form_, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    whoDialog_ = dialog;
    dialog->show();
    // Shared by the worker, which writes it, and the completion, which reads it; the shared_ptr
    // keeps it alive for both.
    auto answer = std::make_shared<access::FolderAccess>();
    job_.start(
        qs(view::kWhoLabel),
        [make = services_, folder = folder.toStdU16String(),
         answer](const BackgroundJob::Context& context) {
            auto s = make();
            *answer = access::whoHasAccess(*s->effective, *s->folders, *s->servers, folder,
                                           [&context] { return context.cancelled(); });
        },
        [this, answer] {
            // Null if the user closed the dialog while the job ran.
            if (whoDialog_) whoDialog_->setAnswer(*answer);
        });
}

void WindowAccess::showPersonAccess() {
    // The folders to ask come from the full table, so that table must have rows, even when a
    // filtered table is the one shown.
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, qs(view::kBuildFirstText));
        return;
    }
    // The selected row's account without its domain, else what the user search field holds.
    ResultTable& table = visibleTable(form_);
    std::optional<std::size_t> row;
    if (auto r = table.firstSelectedRow()) row = static_cast<std::size_t>(*r);
    const QString person =
        qs(view::personOfRow(table.matrix()->rows(), row, form_.CBUser->text().toStdU16String()));
    // The dialog is made once and reused while it is open, so asked is connected only once.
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
    // An empty person only opens the dialog, without asking.
    if (!person.isEmpty()) askPersonAccess(person);
}

void WindowAccess::askPersonAccess(const QString& person) {
    // Nothing to fill when the dialog has been closed.
    if (!personDialog_) return;
    if (job_.running()) {
        Messages::warning(&form_, qs(view::kWaitForQueryText));
        return;
    }
    // The folders of the table, each once, in the order they first appear.
    auto folders = std::make_shared<std::vector<std::u16string>>(
        view::tableFolderList(form_.ListView1->matrix()->rows()));
    // Cleared before the job starts, so rows from an earlier person do not mix with the new ones.
    personDialog_->clearRows();
    personDialog_->setWindowTitle(qs(view::kPersonTitlePrefix) + person);
    auto outcome = std::make_shared<QString>();
    job_.start(
        qs(view::kPersonLabel),
        [this, make = services_, name = person.toStdU16String(), folders,
         outcome](const BackgroundJob::Context& context) {
            auto s = make();
            *outcome = qs(view::askPersonAccess(
                *s, name, *folders, [&context] { return context.cancelled(); },
                [&](const std::u16string& folder, const std::optional<access::Verdict>& verdict) {
                    // Each verdict goes through context.post, and the row is added only if the
                    // dialog still exists when the posted call runs.
                    context.post([this, f = qs(folder), verdict] {
                        if (personDialog_) personDialog_->addRow(f, verdict);
                    });
                },
                [&](long long done, long long total) { context.progress(done, total); }));
        },
        [this, outcome] {
            // The summary comes last, after every posted row.
            if (personDialog_) personDialog_->setSummary(*outcome);
        });
}

}  // namespace vellora::app
