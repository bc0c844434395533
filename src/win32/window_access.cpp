/*
 * Adds two effective-access commands to both tables' popup menus and runs each query as a
 * BackgroundJob, so the directory and the servers are asked off the window's thread.
 * Who-has-access takes the selected row's folder from the visible table, opens a fresh ListWindow
 * and fills it when the job completes. Person access keeps one ListWindow open and reruns for each
 * person asked, adding a row as each folder's verdict is posted back. Both commands share the
 * single job_, so a second query while one runs is refused with a warning. windowClosing and the
 * destructor cancel that job.
 */
#include "win32/window_access.h"

#include "access/access_directory.h"
#include "directory/domain_path.h"
#include "platform/directory.h"
#include "platform/folder_security.h"
#include "platform/server_security.h"
#include "platform/signed_in_user.h"
#include "win32/dialogs.h"
#include "win32/form1.h"

namespace vellora::win32 {
namespace {

using platform::windows::narrow16;
using platform::windows::wide;

// The visible table: the filtered one while a filter is on.
ResultList& visibleTable(TForm1& form) {
    // ListView2 counts as visible only while its window is shown; otherwise the full table
    // ListView1 is used.
    return form.isShown(form.ListView2.hwnd()) ? form.ListView2 : form.ListView1;
}

}  // namespace

std::unique_ptr<view::AccessServices> systemAccessServices() {
    // The signed-in user's domain is resolved each time this runs. Each job calls it on its
    // worker, so every query gets its own set of services.
    return view::AccessServices::over(
        platform::makeDirectoryConnection(), platform::makeServerSecurity(),
        platform::makeFolderSecurity(),
        access::baseDnOfDomain(directory::signedInDomain(platform::systemSignedInUser())));
}

WindowAccess::WindowAccess(TForm1& form)
    : form_(form), services_(&systemAccessServices), job_(form.hwnd(), form.dispatcher()) {
    // After the menus' own items, so none of them moves.
    for (HMENU m : {form.PopupMenu1, form.PopupMenu2}) {
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        // kPerson is 311, one past kWho; command() recognises exactly these two identifiers.
        AppendMenuW(m, MF_STRING, kWho, wide(view::kWhoCommandText).c_str());
        AppendMenuW(m, MF_STRING, kPerson, wide(view::kPersonCommandText).c_str());
    }
}

WindowAccess::~WindowAccess() {
    // The completion callbacks capture this, so the job is cancelled before the members they touch
    // go away.
    job_.cancel();
}

bool WindowAccess::command(int id) {
    if (id == kWho) {
        showWhoHasAccess();
        return true;
    }
    if (id == kPerson) {
        showPersonAccess();
        return true;
    }
    // False lets the window's own menu handling take the identifier.
    return false;
}

bool WindowAccess::dialogMessage(MSG& msg) const {
    // A closed window comes back as null from open() and is skipped; the first window that takes
    // the message ends the search.
    for (ListWindow* w : {whoWindow(), personWindow()})
        if (w && w->dialogMessage(msg)) return true;
    return false;
}

void WindowAccess::windowClosing() {
    // The job is cancelled before the windows are reset. A completion arriving later then finds
    // whoWindow() and personWindow() null and writes nothing.
    job_.cancel();
    who_.reset();
    person_.reset();
}

void WindowAccess::showWhoHasAccess() {
    ResultList& table = visibleTable(form_);
    const std::optional<std::size_t> row = table.firstSelectedRow();
    // No selection, or an index past the row data, stops here. The selection is checked before the
    // running job so the user learns to pick a row first.
    if (!row || *row >= table.rows().size()) {
        Dialogs::information(form_.hwnd(), wide(view::kChooseFolderRowText));
        return;
    }
    if (job_.running()) {
        Dialogs::warning(form_.hwnd(), wide(view::kWaitForQueryText));
        return;
    }
    // Column 0 of a row holds the folder path.
    const std::u16string folder(table.rows().text(*row, 0));
    ListWindow::Options o;
    o.title = wide(std::u16string(view::kWhoTitlePrefix) + folder);
    o.columns = wideTexts(view::kWhoColumns);
    o.widths = {150, 130, 130, 110, 300};
    o.lines = 2;
    o.width = 920;
    o.height = 380;
    // Assigning who_ destroys any earlier who window, so each query gets a fresh one. No job can
    // still be writing to it, because of the running check above.
    who_ = std::make_unique<ListWindow>(form_.hwnd(), std::move(o));
    who_->setLine(0, wide(std::u16string(view::kWhoFolderPrefix) + folder));
    who_->setLine(1, wide(view::kReadingPermissionsText));
    who_->show();
    // The worker writes the answer and the completion reads it; the shared pointer keeps it alive
    // between the two threads.
    auto answer = std::make_shared<access::FolderAccess>();
    job_.start(
        wide(view::kWhoLabel),
        [make = services_, folder, answer](const BackgroundJob::Context& context) {
            // make is a copy of services_ taken at start, so a later setServices does not change a
            // running job.
            auto s = make();
            *answer = access::whoHasAccess(*s->effective, *s->folders, *s->servers, folder,
                                           [&context] { return context.cancelled(); });
        },
        [this, answer] {
            ListWindow* w = whoWindow();
            // The user may have closed the window before the job ended; the answer is then
            // dropped.
            if (!w) return;
            bool refused = false;
            const std::u16string share = view::whoShareText(*answer, refused);
            w->setLine(1, wide(share), refused);
            std::vector<std::vector<std::wstring>> rows;
            for (const auto& r : view::whoRows(*answer)) rows.push_back(wideTexts(r));
            w->addRows(std::move(rows));
            // What could not be read, under the list in the colour of a problem.
            w->setSummary(wide(view::whoProblemsText(*answer)), true);
        });
}

void WindowAccess::showPersonAccess() {
    // This is checked against the full table even while a filter is on.
    if (form_.ListView1.rows().size() == 0) {
        Dialogs::information(form_.hwnd(), wide(view::kBuildFirstText));
        return;
    }
    ResultList& table = visibleTable(form_);
    const std::u16string person = view::personOfRow(table.rows(), table.firstSelectedRow(),
                                                    narrow16(TForm1::text(form_.CBUser)));
    // An open window is reused. One that was closed is replaced with a new one.
    if (!personWindow()) {
        ListWindow::Options o;
        o.title = wide(view::kPersonTitle);
        o.columns = wideTexts(view::kPersonColumns);
        o.widths = {300, 150, 150, 150};
        o.fieldLabel = wide(view::kPersonFieldLabel);
        o.fieldHint = wide(view::kPersonFieldHint);
        o.askText = wide(view::kShowButtonText);
        o.width = 820;
        o.height = 400;
        person_ = std::make_unique<ListWindow>(form_.hwnd(), std::move(o));
        person_->asked = [this](const std::wstring& p) {
            Dialogs::guarded(form_.hwnd(), [&] { askPersonAccess(narrow16(p)); });
        };
    }
    SetWindowTextW(person_->field(), wide(person).c_str());
    person_->show();
    // An empty person only opens the window for typing, without a query.
    if (!person.empty()) askPersonAccess(person);
}

void WindowAccess::askPersonAccess(const std::u16string& person) {
    ListWindow* w = personWindow();
    if (!w) return;
    if (job_.running()) {
        Dialogs::warning(form_.hwnd(), wide(view::kWaitForQueryText));
        return;
    }
    // The folder list is taken from the full table here on the window's thread, since the worker
    // must not touch controls.
    auto folders = std::make_shared<std::vector<std::u16string>>(
        view::tableFolderList(form_.ListView1.rows()));
    // The previous person's rows are cleared before the new job starts.
    w->clearRows();
    w->setTitle(wide(std::u16string(view::kPersonTitlePrefix) + person));
    auto outcome = std::make_shared<std::u16string>();
    job_.start(
        wide(view::kPersonLabel),
        [this, make = services_, person, folders, outcome](const BackgroundJob::Context& context) {
            auto s = make();
            *outcome = view::askPersonAccess(
                *s, person, *folders, [&context] { return context.cancelled(); },
                [&](const std::u16string& folder, const std::optional<access::Verdict>& verdict) {
                    // The row texts are built on the worker. The posted call checks personWindow()
                    // again because the window may close in the meantime.
                    context.post([this, texts = view::personRowTexts(folder, verdict)] {
                        if (ListWindow* w = personWindow()) w->addRows({wideTexts(texts)});
                    });
                },
                [&](long long done, long long total) { context.progress(done, total); });
        },
        [this, outcome] {
            // The summary arrives only after every per-folder row has been posted.
            if (ListWindow* w = personWindow()) w->setSummary(wide(*outcome));
        });
}

}  // namespace vellora::win32
