/*
 * Puts the history commands (save, open, compare and findings) into the Win32 window. The
 * constructor builds the menu items and accelerators, and these lead to command, which dispatches
 * to one handler per command. Each handler first refuses while a build or a history job runs, then
 * asks for a file and does its work in a BackgroundJob: a worker lambda calls the view layer,
 * batches found meanwhile are posted back to the window, and a second lambda reports afterwards.
 * The view::TableHistory member holds the facts and build state of the table, fed by
 * rememberFacts, tableCleared and buildEnded. The result windows live in buildList_, changes_ and
 * findings_, which are reset when the window closes.
 */
#include "win32/window_history.h"

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <stdexcept>

#include "common/utf.h"
#include "directory/domain_path.h"
#include "history/findings.h"
#include "platform/directory.h"
#include "platform/history_database.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"
#include "view/person_lookup.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/window_build.h"

namespace vellora::win32 {
namespace {

using platform::windows::narrow16;
using platform::windows::wide;

// Milliseconds since the system clock's epoch, the scale that localTimeText turns back into a
// date.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Passed by address to the view functions, which open stores through it; a null store becomes a
// StoreError carrying the platform's message in UTF-8, which chooseStoredBuild catches.
std::unique_ptr<history::HistoryStore> openStore(const std::u16string& path, bool create) {
    std::u16string error;
    auto store = platform::openHistoryDatabase(path, create, error);
    if (!store) throw history::StoreError(common::toUtf8(error));
    return store;
}

// The file dialogs' filter: the history's files, then every file.
std::wstring fileFilter() {
    // Each embedded L'\0' is appended as a character, so the wstring keeps it; the last one
    // together with the string's own terminator gives the double null that ends a dialog filter
    // list.
    std::wstring f = wide(view::kHistoryFilterName) + L" (" + wide(view::kHistoryFilterPattern) +
                     L")" + L'\0' + wide(view::kHistoryFilterPattern) + L'\0' +
                     wide(view::kAllFilesName) + L" (*.*)" + L'\0' + L"*.*" + L'\0';
    return f;
}

// Local time, as the Qt window writes it: 2026-12-14 07:30:00.
std::u16string localTimeText(std::int64_t ms) {
    // Moves Unix milliseconds to FILETIME's 1601 origin and scales them to 100-nanosecond ticks:
    // ms 0 becomes 11644473600000 × 10000 ticks, which is then split into its low and high 32
    // bits.
    const auto ticks = static_cast<ULONGLONG>(ms + 11644473600000LL) * 10000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME u{}, local{};
    // A time that either conversion rejects yields an empty text rather than a wrong one.
    if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local))
        return {};
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return narrow16(text);
}

// Converts the view's colour for a change kind; both the changes' rows and their legend use it.
COLORREF colourOf(history::ChangeKind kind) {
    const view::Rgb c = view::changeColour(kind);
    return RGB(c.red, c.green, c.blue);
}

// A folder of its own under the temporary folder for a comparison's scratch history, removed
// with what is in it when the comparison is done.
struct ScratchFolder {
    std::filesystem::path path;
    // Up to 1000 names are tried, each built from the process id and the tick count modulo a
    // million plus the attempt number. CreateDirectoryW fails on an existing name, which moves the
    // loop on: with pid 4120 and tick 7003, the first try is "vellora-compare-4120-7003" and the
    // next one is at least "-7004".
    ScratchFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        if (!GetTempPathW(MAX_PATH, base)) throw std::runtime_error("no temporary folder");
        for (unsigned n = 0; n < 1000; ++n) {
            const std::wstring candidate = std::wstring(base) + L"vellora-compare-" +
                                           std::to_wstring(GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(GetTickCount64() % 1000000 + n);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                path = candidate;
                return;
            }
        }
        throw std::runtime_error("no folder could be made");
    }
    ~ScratchFolder() {
        std::error_code ec;
        // Errors are kept in the error_code so the destructor never throws; a folder that cannot
        // be removed stays behind.
        std::filesystem::remove_all(path, ec);
    }
    // Copying is deleted so that only one object removes the folder; the comparison shares it
    // through a shared_ptr instead.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

std::wstring signedInUser() {
    // Empty when USERNAME is not set.
    const wchar_t* name = _wgetenv(L"USERNAME");
    return name ? name : L"";
}

std::wstring computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, size holds the name's length without its null, so the string takes exactly the
    // name.
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

}  // namespace

WindowHistory::WindowHistory(TForm1& form) : form_(form), job_(form.hwnd(), form.dispatcher()) {
    // Both tables' tooltips read the facts behind the rows.
    for (ResultList* list : {&form.ListView1, &form.ListView2})
        list->setRowTips([this](const scan::MatrixRow& row) { return table_.cellTip(row, -1); });
    // After the menus' own items, so none of them moves.
    for (HMENU m : {form.PopupMenu1, form.PopupMenu2}) {
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        HMENU sub = CreatePopupMenu();
        fillMenu(sub);
        // The submenu's handle goes in as the item's identifier under MF_POPUP, so it belongs to
        // the table's menu; only statusMenu_ is destroyed in the destructor.
        AppendMenuW(m, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                    wide(view::kHistoryMenuText).c_str());
    }
    // The status bar has no menu of its own: a right-click there reaches the history even with
    // an empty table, where the tables' menus do not open.
    statusMenu_ = CreatePopupMenu();
    fillMenu(statusMenu_);
    ACCEL keys[] = {
        {FVIRTKEY | FCONTROL, 'S', kSave},
        {FVIRTKEY | FCONTROL, 'O', kOpen},
        {FVIRTKEY | FCONTROL, 'D', kCompare},
        {FVIRTKEY | FCONTROL | FSHIFT, 'F', kFindings},
    };
    // The keys carry the same identifiers as the menu items, so a key press reaches command just
    // as a click does; if creation fails, the handle stays null and the destructor skips it.
    accelerators_ = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
}

WindowHistory::~WindowHistory() {
    // The job's lambdas capture this, so the job is cancelled before anything else of the object
    // goes.
    job_.cancel();
    if (statusMenu_) DestroyMenu(statusMenu_);
    if (accelerators_) DestroyAcceleratorTable(accelerators_);
}

void WindowHistory::fillMenu(HMENU menu) const {
    // The text after the tab is only the shortcut's label in the menu; the keys themselves come
    // from the accelerator table.
    AppendMenuW(menu, MF_STRING, kSave, (wide(view::kSaveCommandText) + L"\tCtrl+S").c_str());
    AppendMenuW(menu, MF_STRING, kOpen, (wide(view::kOpenCommandText) + L"\tCtrl+O").c_str());
    AppendMenuW(menu, MF_STRING, kCompare, (wide(view::kCompareCommandText) + L"\tCtrl+D").c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kFindings,
                (wide(view::kFindingsCommandText) + L"\tCtrl+Shift+F").c_str());
}

bool WindowHistory::command(int id) {
    // The identifiers follow kSave = 300, so 302 is kCompare; any other id returns false and is
    // left to the window.
    switch (id) {
        case kSave:
            saveToHistory();
            return true;
        case kOpen:
            openStoredBuild();
            return true;
        case kCompare:
            compareWithStoredBuild();
            return true;
        case kFindings:
            showFindings();
            return true;
        default:
            return false;
    }
}

bool WindowHistory::dialogMessage(MSG& msg) const {
    // Only open windows are asked, because closed ones come back null, and the first window that
    // takes the message ends the search.
    for (ListWindow* w : {buildList(), changes(), findings()})
        if (w && w->dialogMessage(msg)) return true;
    return false;
}

void WindowHistory::rememberFacts(const std::vector<scan::MatrixRow>& rows,
                                  const std::vector<scan::RowFacts>& facts) {
    table_.rememberFacts(rows, facts);
}

void WindowHistory::tableCleared() {
    table_.tableCleared(nowMs());
}

void WindowHistory::buildEnded() {
    table_.buildEnded(nowMs());
}

void WindowHistory::windowClosing() {
    job_.cancel();
    // Resetting the pointers destroys the three list windows, whether or not they are still open.
    for (auto* w : {&buildList_, &changes_, &findings_}) w->reset();
}

bool WindowHistory::refuseWhileBusy() {
    // The build is checked first, so when a build and a job both run, the build's warning is the
    // one shown.
    if (form_.build().controller().building()) {
        Dialogs::warning(form_.hwnd(), wide(view::kWaitForBuildText));
        return true;
    }
    if (job_.running()) {
        Dialogs::warning(form_.hwnd(), wide(view::kWaitForHistoryText));
        return true;
    }
    return false;
}

history::BuildInfo WindowHistory::tableInfo() const {
    // The settings come from the form's controls at the time of the call, together with the user
    // and computer names; table_ combines them with the last build's cancelled and incomplete
    // flags and the current time.
    view::TableSettings settings;
    settings.signedInUser =
        view::builderName(platform::systemSignedInUser(), narrow16(signedInUser()));
    settings.computer = narrow16(computerName());
    settings.folder = narrow16(TForm1::text(form_.EditFolder));
    settings.entries = form_.build().shareEntries();
    settings.depth = form_.build().depth();
    settings.user = narrow16(TForm1::text(form_.CBUser));
    settings.skipSystem = TForm1::ticked(form_.CBSystem);
    settings.displayNames = TForm1::ticked(form_.CBUserName);
    const auto& c = form_.build().controller();
    return table_.info(settings, table_.state(c.lastBuildCancelled(), c.lastBuildIncomplete()),
                       nowMs());
}

std::vector<history::FolderRecord> WindowHistory::tableFolders(
    const std::function<bool()>& stopped) const {
    const ResultList& table = form_.ListView1;
    // Each row's failure reason is fetched through the callback by row index; stopped lets a job's
    // cancellation cut the copy short.
    return table_.folders(
        table.rows(), [&](std::size_t r) { return table.failures().reasonOf(table.rows(), r); },
        stopped);
}

void WindowHistory::showFolderRows(const std::u16string& folder) {
    if (form_.isShown(form_.ListView2.hwnd())) form_.MenuItem1Click();  // the filter goes
    const HWND list = form_.ListView1.hwnd();
    const results::MatrixRows& rows = form_.ListView1.rows();
    // Index -1 clears the selection and focus of every item, so that only the folder's rows end up
    // selected.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    int first = -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Column 0 holds the folder, and rows must match its text exactly.
        if (rows.text(r, 0) != folder) continue;
        const int i = static_cast<int>(r);
        // Only the first match takes the focus as well as the selection.
        if (first < 0) {
            first = i;
            ListView_SetItemState(list, i, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        } else {
            ListView_SetItemState(list, i, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    // When no row names the folder, nothing is scrolled or focused.
    if (first < 0) return;
    // The first row at the top: to the end first, then back to it.
    ListView_EnsureVisible(list, ListView_GetItemCount(list) - 1, FALSE);
    ListView_EnsureVisible(list, first, FALSE);
    // The request usually comes from the findings window, so the main window is brought forward
    // and its list focused for the selection to show.
    SetForegroundWindow(form_.hwnd());
    SetFocus(list);
}

void WindowHistory::chooseStoredBuild(
    std::u16string_view title,
    std::function<void(const std::u16string& path, std::int64_t id)> chosen) {
    const auto path =
        Dialogs::openFile(form_.hwnd(), wide(title), fileFilter(), wide(view::kHistoryExtension));
    // A cancelled dialog ends the command without a word.
    if (!path) return;
    std::vector<history::BuildInfo> builds;
    try {
        // A file that cannot be read shows the current error, and no list is made.
        builds = view::storedBuilds(&openStore, narrow16(*path));
    } catch (const history::StoreError&) {
        Dialogs::currentError(form_.hwnd());
        return;
    }
    if (builds.empty()) {
        Dialogs::information(form_.hwnd(), wide(view::kNoStoredBuildsText));
        return;
    }
    ListWindow::Options o;
    o.title = wide(title);
    o.columns = wideTexts(view::kBuildColumns);
    o.widths = {40, 130, 130, 90, 110, 110, 60, 60, 200};
    o.lines = 1;
    o.choose = true;
    o.modal = true;
    o.width = 760;
    o.height = 320;
    buildList_ = std::make_unique<ListWindow>(form_.hwnd(), std::move(o));
    buildList_->setLine(0, wide(view::kBuildListLabel));
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::int64_t> ids;
    // Newest first: the build one usually wants is the last one.
    for (auto it = builds.rbegin(); it != builds.rend(); ++it) {
        rows.push_back(wideTexts(view::buildRowTexts(*it, &localTimeText)));
        ids.push_back(it->id);
    }
    buildList_->addRows(std::move(rows));
    buildList_->setSummary(L"");
    // The row of a choice indexes ids, which are in the same newest-first order as the rows. For
    // example, builds with ids 4, 5 and 6 show as 6, 5, 4, so row 0 gives id 6. ids.at throws
    // rather than reading past the end.
    buildList_->chosen = [this, ids, path = narrow16(*path), chosen](std::size_t row) {
        Dialogs::guarded(form_.hwnd(), [&] { chosen(path, ids.at(row)); });
    };
    buildList_->show();
}

void WindowHistory::saveToHistory() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1.rows().size() == 0) {
        Dialogs::information(form_.hwnd(), wide(view::kNothingToSaveText));
        return;
    }
    // saveRefusal returns a reason as text; empty means the save may go ahead.
    if (const auto why = table_.saveRefusal(&localTimeText); !why.empty()) {
        Dialogs::information(form_.hwnd(), wide(why));
        return;
    }
    const auto path = Dialogs::saveFile(form_.hwnd(), wide(view::kSaveTitle), fileFilter(),
                                        wide(view::kHistoryExtension), /*confirmOverwrite=*/false);
    if (!path) return;
    auto info = tableInfo();
    // The result passes from the worker lambda to the completion lambda through a shared optional;
    // if it stays empty, the completion shows nothing.
    auto saved = std::make_shared<std::optional<view::SavedBuild>>();
    job_.start(
        wide(view::kSavingLabel),
        [this, path = narrow16(*path), info, saved](const BackgroundJob::Context& context) {
            // The table is copied here, under the job's box, and freed here too.
            *saved = view::saveBuild(
                &openStore, path, info,
                [&] { return tableFolders([&] { return context.cancelled(); }); },
                {[&] { return context.cancelled(); },
                 [&](long long done, long long total) { context.progress(done, total); }});
        },
        [this, saved] {
            if (*saved) Dialogs::information(form_.hwnd(), wide(view::savedText(**saved)));
        });
}

void WindowHistory::openStoredBuild() {
    if (refuseWhileBusy()) return;
    chooseStoredBuild(view::kOpenTitle, [this](const std::u16string& path, std::int64_t id) {
        // Checked again when a build is chosen, since the choice comes after the command itself.
        if (refuseWhileBusy()) return;
        if (form_.isShown(form_.ListView2.hwnd())) form_.MenuItem1Click();
        // The table is emptied first, so the loaded rows replace what was shown rather than adding
        // to it.
        form_.build().clearRows();
        auto info = std::make_shared<std::optional<history::BuildInfo>>();
        job_.start(
            wide(view::kLoadingLabel),
            [this, path, id, info](const BackgroundJob::Context& context) {
                *info = view::loadBuild(
                    &openStore, path, id,
                    {[&] { return context.cancelled(); },
                     [&](long long done, long long total) { context.progress(done, total); }},
                    [&](view::LoadedRows&& batch) {
                        // Batches arrive on the worker's side; each one is moved into a posted
                        // task, so the facts, the table and its failure reasons are updated on the
                        // window's side.
                        context.post([this, batch = std::move(batch)] {
                            rememberFacts(batch.rows, batch.facts);
                            form_.ListView1.appendRows(batch.rows);
                            for (const auto& [folder, reason] : batch.failures)
                                form_.ListView1.failures().set(folder, reason);
                        });
                    });
            },
            [this, info] {
                if (!*info) return;
                // Only a build that loaded marks the table as holding a stored build and puts that
                // build's status in the status bar.
                table_.buildLoaded(**info);
                const std::wstring status = wide(table_.storedBuildStatus(&localTimeText));
                SendMessageW(form_.StatusBar1, SB_SETTEXTW, 0,
                             reinterpret_cast<LPARAM>(status.c_str()));
            });
    });
}

void WindowHistory::compareWithStoredBuild() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1.rows().size() == 0) {
        Dialogs::information(form_.hwnd(), wide(view::kNothingToCompareText));
        return;
    }
    chooseStoredBuild(view::kCompareTitle, [this](const std::u16string& path, std::int64_t id) {
        if (refuseWhileBusy()) return;
        // The table's info is taken here, on the window's thread, before the scratch folder and
        // the window are made.
        auto current = tableInfo();
        // The chosen build and the table are put side by side in a history of their own, which
        // goes when the comparison ends.
        std::shared_ptr<ScratchFolder> scratch;
        try {
            scratch = std::make_shared<ScratchFolder>();
        } catch (const std::exception& e) {
            // A folder that cannot be made becomes a runtime_error whose message starts with the
            // view's text.
            throw std::runtime_error(common::toUtf8(view::kNoScratchText) + e.what());
        }
        ListWindow::Options o;
        o.title = wide(view::comparisonTitle(id, path));
        o.columns = wideTexts(view::kChangeColumns);
        o.widths = {130, 200, 150, 90, 110, 90, 120, 140, 120};
        o.legendTitle = wide(view::kLegendText);
        for (history::ChangeKind kind : view::kLegendKinds)
            o.legend.push_back({wide(history::changeKindText(kind)), colourOf(kind)});
        o.width = 1120;
        o.height = 420;
        // The window exists before the job starts, so batches have a place to go; once the user
        // closes it, changes() returns null and later batches are dropped.
        changes_ = std::make_unique<ListWindow>(form_.hwnd(), std::move(o));
        auto counts = std::make_shared<std::optional<view::ChangeCounts>>();
        job_.start(
            wide(view::kComparingLabel),
            [this, path, id, current, scratch, counts](const BackgroundJob::Context& context) {
                *counts = view::compareWithStored(
                    &openStore, path, id, (scratch->path / L"compare.db").u16string(), current,
                    [&] { return tableFolders([&] { return context.cancelled(); }); },
                    {[&] { return context.cancelled(); },
                     [&](long long done, long long total) { context.progress(done, total); }},
                    [&](std::vector<history::Change>&& batch) {
                        context.post([this, batch = std::move(batch)] {
                            ListWindow* w = changes();
                            if (!w) return;
                            std::vector<std::vector<std::wstring>> rows;
                            std::vector<COLORREF> colours;
                            // One colour is collected per row, in the same order, so addRows can
                            // pair them.
                            rows.reserve(batch.size());
                            for (const auto& c : batch) {
                                rows.push_back(wideTexts(history::changeTexts(c)));
                                colours.push_back(colourOf(c.kind));
                            }
                            w->addRows(std::move(rows), std::move(colours));
                        });
                    });
            },
            [this, counts] {
                // The summary is set only when the window is still open and counts were produced.
                if (ListWindow* w = changes(); w && *counts)
                    w->setSummary(wide(view::comparisonSummary(**counts)));
            });
        changes_->show();
    });
}

void WindowHistory::showFindings() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1.rows().size() == 0) {
        Dialogs::information(form_.hwnd(), wide(view::kNothingToCheckText));
        return;
    }
    std::vector<history::FolderRecord> folders;
    {
        // A table of a million rows takes seconds to copy on this thread: the pointer says so.
        const HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // Restoring in a destructor puts the previous cursor back even when tableFolders throws.
        struct RestoreCursor {
            HCURSOR cursor;
            ~RestoreCursor() { SetCursor(cursor); }
        } restoreCursor{before};
        // Called without a stop callback, so the copy always runs to its end.
        folders = tableFolders();
    }
    // Findings are worked out on the window's thread; the directory connection is passed as a
    // factory rather than opened here.
    const std::vector<history::Finding> found = view::tableFindings(
        std::move(folders),
        view::personQuery(form_.users(), platform::systemTextService(),
                          directory::signedInDomain(platform::systemSignedInUser()),
                          [] { return platform::makeDirectoryConnection(); }));
    ListWindow::Options o;
    o.title = wide(view::kFindingsTitle);
    o.columns = wideTexts(view::kFindingColumns);
    o.widths = {120, 260, 170, 300};
    o.hint = wide(view::kFindingsHint);
    o.width = 860;
    o.height = 380;
    findings_ = std::make_unique<ListWindow>(form_.hwnd(), std::move(o));
    std::vector<std::vector<std::wstring>> rows;
    for (const auto& f : found) rows.push_back(wideTexts(view::findingTexts(f)));
    findings_->addRows(std::move(rows));
    findings_->setSummary(wide(view::findingsSummary(found.size())));
    findings_->activated = [this](std::size_t row) {
        ListWindow* w = findings();
        // Column 1 holds the folder; rows past the end or with fewer than two texts are ignored,
        // as is a click after the window has closed.
        if (!w || row >= w->rowCount() || w->rowTexts(row).size() < 2) return;
        showFolderRows(narrow16(w->rowTexts(row)[1]));
    };
    findings_->show();
}

}  // namespace vellora::win32
