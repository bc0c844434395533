// The Win32 window's history and effective-access commands, driven through their menu items,
// keys and windows as a user would, under Wine in CI.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "platform/history_database.h"
#include "view/history_commands.h"
#include "win32/list_window.h"
#include "win32/window_access.h"
#include "win32/window_fixture.h"
#include "win32/window_history.h"
#include "windows/windows_test_support.h"

namespace vellora::win32 {
namespace {

std::wstring menuText(HMENU menu, int position) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
    return text;
}

class Commands : public WindowOverTree {
  protected:
    WindowHistory& history() { return form().history(); }
    WindowAccess& access() { return form().access(); }

    void command(int id) { SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    void waitFor(const BackgroundJob& job) {
        ASSERT_TRUE(pumpUntil([&] { return !job.running(); }, 60000));
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& r : script_.shown)
            if (r.kind != Dialogs::Kind::OpenFile && r.kind != Dialogs::Kind::SaveFile)
                out.push_back(u8(fromWide(r.text)));
        return out;
    }
    void save(const std::u16string& db) {
        script_.fileAnswers = {wintest::w(db)};
        command(WindowHistory::kSave);
        waitFor(history().job());
    }
    // Answers the file dialog with db and the list of builds with its row `row` (newest first).
    void chooseBuild(int id, const std::u16string& db, std::size_t row) {
        script_.fileAnswers = {wintest::w(db)};
        command(id);
        ListWindow* list = history().buildList();
        ASSERT_TRUE(list);
        list->selectRow(row);
        SendMessageW(list->hwnd(), WM_COMMAND, MAKEWPARAM(ListWindow::kChoose, BN_CLICKED), 0);
        EXPECT_FALSE(history().buildList());
        waitFor(history().job());
    }
    // What vellora-scan.exe --history lists: each build's fields.
    std::vector<std::vector<std::string>> listedBuilds(const std::u16string& db) {
        const wintest::RunResult r =
            wintest::run(inQuotes(wintest::scanProgram()) + u" --history " + inQuotes(db));
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        std::vector<std::vector<std::string>> builds;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields;
            std::istringstream f(line);
            for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
            builds.push_back(fields);
        }
        return builds;
    }
    std::u16string db(const char* name) { return tree_.root() + u16(name); }
};

// The items come after a separator behind the menus' own three, whose identifiers stay; the
// status bar's menu holds the history's items; the keys reach them from any control.
TEST_F(Commands, MenusAndKeysCarryTheCommands) {
    const std::vector<std::wstring> items = {
        L"Сохранить в историю…\tCtrl+S", L"Открыть сохранённую сборку…\tCtrl+O",
        L"Сравнить с сохранённой сборкой…\tCtrl+D", L"", L"Находки…\tCtrl+Shift+F"};
    auto expectHistory = [&](HMENU menu) {
        ASSERT_EQ(GetMenuItemCount(menu), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(menuText(menu, i), items[static_cast<size_t>(i)]);
        EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(WindowHistory::kSave));
        EXPECT_EQ(GetMenuItemID(menu, 4), static_cast<UINT>(WindowHistory::kFindings));
    };
    const std::pair<HMENU, std::vector<int>> menus[] = {
        {form().PopupMenu1, {TForm1::kL1, TForm1::kG1, TForm1::kN1}},
        {form().PopupMenu2, {TForm1::kMenuItem1, TForm1::kMenuItem2, TForm1::kMenuItem3}}};
    for (const auto& [menu, own] : menus) {
        ASSERT_EQ(GetMenuItemCount(menu), 8);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(GetMenuItemID(menu, i), static_cast<UINT>(own[static_cast<size_t>(i)]));
        EXPECT_EQ(GetMenuState(menu, 3, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
        EXPECT_EQ(menuText(menu, 4), L"Кто имеет доступ…");
        EXPECT_EQ(GetMenuItemID(menu, 4), static_cast<UINT>(WindowAccess::kWho));
        EXPECT_EQ(menuText(menu, 5), L"Эффективные права пользователя…");
        EXPECT_EQ(GetMenuState(menu, 6, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
        EXPECT_EQ(menuText(menu, 7), L"История сборок");
        expectHistory(GetSubMenu(menu, 7));
    }
    expectHistory(history().statusMenu());

    // Ctrl+S from the table, Ctrl+Shift+F from the folder field: both say the table is empty.
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    MSG save{form().ListView1.hwnd(), WM_KEYDOWN, 'S', 0, 0, {}};
    EXPECT_TRUE(form().preTranslate(save));
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    MSG findings{form().EditFolder, WM_KEYDOWN, 'F', 0, 0, {}};
    EXPECT_TRUE(form().preTranslate(findings));
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Таблица пуста: сохранять нечего.",
                                                 "Таблица пуста: проверять нечего."}));
}

// A build saved from the window is what vellora-scan.exe lists, and opened again it gives the
// table back, row for row.
TEST_F(Commands, SavedBuildReadsBackWithTheCommandLineAndOpensIntoTheTable) {
    build(folder_);
    const std::vector<std::string> rows = shownRows(form().ListView1.hwnd());
    ASSERT_GT(rows.size(), 3u);
    std::map<std::string, int> folders;
    for (const auto& r : rows) ++folders[r.substr(0, r.find('\t'))];
    const std::u16string file = db("audit.vellora-history");
    save(file);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0],
              "Сборка сохранена в историю под номером 1 (папок: " + std::to_string(folders.size()) +
                  ", строк: " + std::to_string(rows.size()) + ").");
    const auto listed = listedBuilds(file);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].size(), 9u);
    EXPECT_EQ(listed[0][0], "1");
    EXPECT_EQ(listed[0][3], u8(history::buildStateText(history::BuildState::Finished)));
    EXPECT_EQ(listed[0][6], std::to_string(folders.size()));
    EXPECT_EQ(listed[0][7], std::to_string(rows.size()));
    EXPECT_EQ(listed[0][8], u8(folder_));

    // A file that is no history is refused and left as it was.
    const std::u16string notes = tree_.make("notes.vellora-history", "not a database");
    script_.shown.clear();
    save(notes);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Сборка не сохранена: ", 0), 0u) << boxes()[0];
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(wintest::w(notes))), 14u);

    // Emptied, then opened from the file: the same rows, the build's own row in the list.
    form().ListView1.clear();
    script_.shown.clear();
    script_.fileAnswers = {wintest::w(file)};
    command(WindowHistory::kOpen);
    ListWindow* list = history().buildList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 1u);
    EXPECT_EQ(list->rowTexts(0)[0], L"1");
    EXPECT_EQ(list->rowTexts(0)[8], wintest::w(folder_));
    EXPECT_FALSE(IsWindowEnabled(form().hwnd()));  // the list is modal over the window
    SendMessageW(list->hwnd(), WM_COMMAND, MAKEWPARAM(ListWindow::kChoose, BN_CLICKED), 0);
    waitFor(history().job());
    EXPECT_TRUE(IsWindowEnabled(form().hwnd()));
    EXPECT_EQ(shownRows(form().ListView1.hwnd()), rows);
    EXPECT_TRUE(boxes().empty());

    // The table holds the stored build now, and says so; saving it again would only add a copy
    // with the old date, and is refused.
    script_.shown.clear();
    command(WindowHistory::kSave);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("В таблице сохранённая сборка №1 от ", 0), 0u) << boxes()[0];
}

// Since the saved build a folder appeared and one vanished: the comparison lists both in their
// kinds' colours, as the list view paints them, and sums them up.
TEST_F(Commands, ComparisonMarksRowsByKind) {
    build(folder_);
    const std::u16string file = db("audit.vellora-history");
    save(file);
    tree_.make("new\\");
    std::filesystem::remove(std::filesystem::path(wintest::w(tree_.root() + u"a & b")));
    build(folder_);
    script_.shown.clear();
    chooseBuild(WindowHistory::kCompare, file, 0);
    ListWindow* changes = history().changes();
    ASSERT_TRUE(changes);
    EXPECT_EQ(fromWide(TForm1::text(changes->hwnd())), u"Сравнение со сборкой №1 (" + file + u")");
    ASSERT_EQ(changes->rowCount(), 2u);
    using K = history::ChangeKind;
    std::map<std::wstring, std::wstring> folderOfKind;
    for (std::size_t r = 0; r < changes->rowCount(); ++r)
        folderOfKind[changes->rowTexts(r)[0]] = changes->rowTexts(r)[1];
    EXPECT_EQ(folderOfKind[wintest::w(history::changeKindText(K::FolderAppeared))],
              wintest::w(tree_.root() + u"new\\"));
    EXPECT_EQ(folderOfKind[wintest::w(history::changeKindText(K::FolderVanished))],
              wintest::w(tree_.root() + u"a & b\\"));
    EXPECT_EQ(u8(fromWide(changes->summary())),
              "Добавлено строк: 0, удалено: 0, изменено: 0; папок появилось: 1, исчезло: 1.");
    EXPECT_TRUE(boxes().empty());

    // Each row painted in its kind's colour (NM_CUSTOMDRAW), the selected one left to the system.
    const HWND list = changes->list();
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    RECT client;
    GetClientRect(list, &client);
    const HDC screen = GetDC(list);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    const auto old = SelectObject(dc, bitmap);
    SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    for (std::size_t r = 0; r < changes->rowCount(); ++r) {
        RECT row;
        ListView_GetItemRect(list, static_cast<int>(r), &row, LVIR_BOUNDS);
        const view::Rgb want = view::changeColour(
            changes->rowTexts(r)[0] == wintest::w(history::changeKindText(K::FolderAppeared))
                ? K::FolderAppeared
                : K::FolderVanished);
        // Right of the texts: a folder's change has its kind and its folder only.
        EXPECT_EQ(GetPixel(dc, std::min(row.right, client.right) - 4, (row.top + row.bottom) / 2),
                  RGB(want.red, want.green, want.blue))
            << r;
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(list, screen);

    // The table against itself: nothing.
    save(file);
    script_.shown.clear();
    chooseBuild(WindowHistory::kCompare, file, 0);
    ASSERT_TRUE(history().changes());
    EXPECT_EQ(history().changes()->rowCount(), 0u);
    EXPECT_EQ(u8(fromWide(history().changes()->summary())), "Различий нет.");
}

// A folder everyone may write to is a finding; a double click on it brings the full table back
// (the filter goes) with that folder's rows selected.
TEST_F(Commands, FindingsListTheTableAndJumpToAFoldersRows) {
    const std::u16string open = tree_.root() + u"b";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(wintest::w(open).c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    build(folder_);
    const std::wstring folder = wintest::w(open + u"\\");
    SetWindowTextW(form().EditFilter, L"SYSTEM");
    SendMessageW(form().sSpeedButton3, BM_CLICK, 0, 0);
    ASSERT_TRUE(form().isShown(form().ListView2.hwnd()));

    command(WindowHistory::kFindings);
    ListWindow* findings = history().findings();
    ASSERT_TRUE(findings);
    int openWrite = -1;
    for (std::size_t r = 0; r < findings->rowCount(); ++r)
        if (findings->rowTexts(r)[0] == L"OPEN_WRITE" && findings->rowTexts(r)[1] == folder)
            openWrite = static_cast<int>(r);
    ASSERT_GE(openWrite, 0);
    EXPECT_EQ(fromWide(findings->summary()),
              u"Найдено: " + u16(std::to_string(findings->rowCount())) + u".");

    NMITEMACTIVATE click{};
    click.hdr = {findings->list(), ListWindow::kList, static_cast<UINT>(NM_DBLCLK)};
    click.iItem = openWrite;
    SendMessageW(findings->hwnd(), WM_NOTIFY, ListWindow::kList, reinterpret_cast<LPARAM>(&click));
    EXPECT_FALSE(form().isShown(form().ListView2.hwnd()));
    const HWND list = form().ListView1.hwnd();
    int selected = 0;
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(list, i, LVNI_SELECTED)) {
        ++selected;
        EXPECT_EQ(
            form().ListView1.rows().text(static_cast<std::size_t>(i), 0),
            std::u16string_view(reinterpret_cast<const char16_t*>(folder.data()), folder.size()));
    }
    EXPECT_GT(selected, 0);
    const std::vector<std::string> shown = shownRows(list);
    EXPECT_EQ(selected, std::count_if(shown.begin(), shown.end(), [&](const std::string& r) {
                  return r.rfind(u8(fromWide(folder)) + "\t", 0) == 0;
              }));
}

// Closing the window while a large table is being copied or saved ends the job; the history is
// left usable, with the build marked as not whole if it got in at all.
TEST_F(Commands, ClosingDuringASaveEndsItCleanly) {
    std::vector<scan::MatrixRow> rows;
    for (int i = 0; i < 200000; ++i)
        rows.push_back({u"C:\\big\\" + u16(std::to_string(i / 4)) + u"\\",
                        u"VLAB\\user" + u16(std::to_string(i % 4)), u"Разрешено", u"Чтение",
                        u"Да"});
    form().ListView1.appendRows(rows);
    const std::u16string file = db("big.vellora-history");
    script_.fileAnswers = {wintest::w(file)};
    command(WindowHistory::kSave);
    ASSERT_TRUE(history().job().running());
    ASSERT_TRUE(history().job().box());
    EXPECT_FALSE(IsWindowEnabled(form().hwnd()));
    PostMessageW(form().hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(form().hwnd()); }, 30000));
    close();
    EXPECT_TRUE(boxes().empty());
    if (!std::filesystem::exists(std::filesystem::path(wintest::w(file)))) return;
    std::u16string error;
    auto store = platform::openHistoryDatabase(file, false, error);
    ASSERT_TRUE(store) << u8(error);
    for (const auto& b : store->builds())
        EXPECT_TRUE(b.state != history::BuildState::Finished || b.folderCount == 50000);
}

// "Отмена" in the progress box stops a save before anything is written; the same table is then
// saved whole.
TEST_F(Commands, CancelInTheProgressBoxStopsTheSave) {
    std::vector<scan::MatrixRow> rows;
    for (int i = 0; i < 200000; ++i)
        rows.push_back({u"C:\\big\\" + u16(std::to_string(i / 4)) + u"\\",
                        u"VLAB\\user" + u16(std::to_string(i % 4)), u"Разрешено", u"Чтение",
                        u"Да"});
    form().ListView1.appendRows(rows);
    const std::u16string file = db("big.vellora-history");
    script_.fileAnswers = {wintest::w(file)};
    command(WindowHistory::kSave);
    const HWND box = history().job().box();
    ASSERT_TRUE(box);
    EXPECT_EQ(u8(fromWide(TForm1::text(box))), "Подождите");
    SendMessageW(GetDlgItem(box, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_FALSE(history().job().running());
    EXPECT_FALSE(IsWindow(box));
    EXPECT_TRUE(IsWindowEnabled(form().hwnd()));
    EXPECT_TRUE(boxes().empty());
    save(file);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Сборка сохранена в историю под номером 1 "
                                                 "(папок: 50000, строк: 200000)."}));
}

// Wine has no domain: the questions fail as they do where the directory does not answer, with
// the Qt window's texts, and the window stays usable. Who may reach a local folder is read from
// its descriptor: the large groups are named whole, and what the directory could not say is
// listed as a problem.
TEST_F(Commands, AccessQuestionsWithoutADomain) {
    command(WindowAccess::kWho);
    command(WindowAccess::kPerson);
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{"Выберите строку с папкой.",
                                        "Таблица пуста: сначала постройте матрицу прав."}));
    script_.shown.clear();

    build(folder_);
    const HWND list = form().ListView1.hwnd();
    ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    const std::u16string folder(form().ListView1.rows().text(0, 0));
    command(WindowAccess::kWho);
    ListWindow* who = access().whoWindow();
    ASSERT_TRUE(who);
    EXPECT_EQ(fromWide(TForm1::text(who->hwnd())), u"Кто имеет доступ: " + folder);
    EXPECT_EQ(fromWide(who->line(0)), u"Папка: " + folder);
    waitFor(access().job());
    for (const auto& b : boxes()) ADD_FAILURE() << b;
    EXPECT_EQ(u8(fromWide(who->line(1))),
              "Папка не на общем ресурсе: доступ определяет только она.");
    // Everyone as a whole, with its levels beside it.
    bool everyone = false;
    const std::wstring whole = L" (группа целиком)";
    for (std::size_t r = 0; r < who->rowCount(); ++r) {
        const auto texts = who->rowTexts(r);
        if (texts.size() > 2 && texts[0].size() > whole.size() &&
            texts[0].compare(texts[0].size() - whole.size(), whole.size(), whole) == 0)
            everyone = true;
    }
    EXPECT_TRUE(everyone);
    // The accounts the directory would have named, each with why it could not.
    std::wistringstream problems(who->summary());
    int problemLines = 0;
    for (std::wstring line; std::getline(problems, line); ++problemLines)
        EXPECT_EQ(line.rfind(L"S-1-5-", 0), 0u) << u8(fromWide(line));
    EXPECT_GT(problemLines, 0);

    // The person asked about is the selected row's account without its domain.
    const std::u16string account(form().ListView1.rows().text(0, 1));
    command(WindowAccess::kPerson);
    ListWindow* person = access().personWindow();
    ASSERT_TRUE(person);
    EXPECT_EQ(fromWide(TForm1::text(person->field())),
              account.substr(
                  account.rfind(u'\\') == std::u16string::npos ? 0 : account.rfind(u'\\') + 1));
    waitFor(access().job());
    const std::string summary = u8(fromWide(person->summary()));
    EXPECT_EQ(summary.rfind("Не удалось обратиться к каталогу: ", 0), 0u) << summary;
    EXPECT_EQ(person->rowCount(), 0u);
    EXPECT_TRUE(IsWindowEnabled(form().hwnd()));
    for (const auto& b : boxes()) ADD_FAILURE() << b;
}

// Not a test: the comparison's window over the window, for scripts/screenshot-windows (Compare).
TEST(WindowScreenshot, DISABLED_Compare) {
    char ready[MAX_PATH] = {}, done[MAX_PATH] = {};
    GetEnvironmentVariableA("VELLORA_SHOT_READY", ready, MAX_PATH);
    GetEnvironmentVariableA("VELLORA_SHOT_DONE", done, MAX_PATH);
    Dialogs::Script script;
    Dialogs::setScript(&script);
    wintest::TempTree tree;
    for (const char* folder : {"Бухгалтерия\\", "Общая\\", "Проекты\\", "Склад\\"})
        tree.make(folder);
    const std::u16string root = tree.root().substr(0, tree.root().size() - 1);
    TForm1 form(TForm1::Options{.quitOnDestroy = false, .keepServerList = false});
    form.show(SW_SHOWNORMAL);
    auto build = [&] {
        SetWindowTextW(form.EditFolder, wintest::w(root).c_str());
        SendMessageW(form.Button2, BM_CLICK, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return !form.build().controller().building(); }));
        SendMessageW(form.hwnd(), TForm1::kFlushMessage, 0, 0);
    };
    build();
    const std::u16string file = tree.root() + u"audit.vellora-history";
    script.fileAnswers = {wintest::w(file)};
    SendMessageW(form.hwnd(), WM_COMMAND, WindowHistory::kSave, 0);
    ASSERT_TRUE(pumpUntil([&] { return !form.history().job().running(); }));
    // Since then: the shared folder's entries changed, a folder went, another came.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;WD)(A;OICI;0x1200a9;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    SetFileSecurityW(wintest::w(tree.root() + u"Общая").c_str(), DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    std::filesystem::remove(std::filesystem::path(wintest::w(tree.root() + u"Склад")));
    tree.make("Договоры\\");
    build();
    script.fileAnswers = {wintest::w(file)};
    SendMessageW(form.hwnd(), WM_COMMAND, WindowHistory::kCompare, 0);
    ASSERT_TRUE(form.history().buildList());
    form.history().buildList()->choose();
    ASSERT_TRUE(pumpUntil([&] { return !form.history().job().running(); }));
    ListWindow* changes = form.history().changes();
    ASSERT_TRUE(changes);
    SetWindowPos(changes->hwnd(), HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    pumpUntil([] { return false; }, 1000);
    // Its client area on the screen, as ImageMagick's geometry: WxH+X+Y.
    RECT client;
    GetClientRect(changes->hwnd(), &client);
    MapWindowPoints(changes->hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    if (*ready)
        std::ofstream(ready) << client.right - client.left << 'x' << client.bottom - client.top
                             << '+' << client.left << '+' << client.top << '\n';
    pumpUntil([&] { return !*done || GetFileAttributesA(done) != INVALID_FILE_ATTRIBUTES; }, 60000);
    SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    Dialogs::setScript(nullptr);
}

}  // namespace
}  // namespace vellora::win32
