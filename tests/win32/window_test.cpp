// The Win32 window in process: made as the program makes it and driven through its controls'
// messages, under Wine in CI.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "results/text_compare.h"
#include "vellora_version.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/server_list.h"
#include "win32/window_build.h"
#include "win32/window_fixture.h"
#include "win32/window_shares.h"
#include "windows/windows_test_support.h"

namespace vellora::win32 {
namespace {

TEST_F(Window, StartsWithEveryControlInPlaceWithItsTextAndState) {
    struct Expected {
        HWND TForm1::*control;
        RECT place;  // at 96 dots per inch: left, top, right, bottom
        const char* text;
    };
    const Expected cases[] = {
        {&TForm1::CBServerName, {10, 29, 156, 135}, ""},
        {&TForm1::Button1, {239, 28, 340, 80}, "Получить список расшаренных папок"},
        {&TForm1::CBAdminShares, {162, 94, 327, 107}, "Отображать скрытые шары"},
        {&TForm1::EditFolder, {124, 143, 321, 164}, ""},
        {&TForm1::CBSystem, {366, 10, 598, 29}, "Пропускать системные учетные записи"},
        {&TForm1::CBUserName, {366, 34, 583, 53}, "Подставлять имена пользователей"},
        {&TForm1::CBUser, {541, 79, 712, 100}, ""},
        {&TForm1::Button2, {600, 10, 712, 62}, "Построить матрицу прав доступа"},
        {&TForm1::BtnCancel, {726, 10, 802, 40}, "Прервать"},
        {&TForm1::AdvWiiProgressBar1, {732, 53, 798, 107}, ""},
        {&TForm1::EditFilter, {468, 138, 716, 159}, ""},
        {&TForm1::sSpeedButton3, {719, 136, 743, 160}, ""},
        {&TForm1::sSpeedButton4, {746, 136, 770, 160}, ""},
        {&TForm1::Panel6,
         {181, 322, 686, 379},
         "Вы можете перетащить нужную вам для сканирования папку мышкой в окно программы."},
    };
    for (const Expected& e : cases) {
        HWND w = form().*e.control;
        const RECT r = placeOf(w);
        const RECT want{form().scale(e.place.left), form().scale(e.place.top),
                        form().scale(e.place.right), form().scale(e.place.bottom)};
        EXPECT_TRUE(EqualRect(&r, &want))
            << e.text << ": " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
        EXPECT_EQ(windowText(w), e.text);
    }
    RECT client;
    GetClientRect(form().hwnd(), &client);
    EXPECT_EQ(client.right, form().scale(TForm1::kClientWidth));
    EXPECT_EQ(client.bottom, form().scale(TForm1::kClientHeight));
    EXPECT_EQ(windowText(form().hwnd()), "Vellora (v." VELLORA_VERSION ")");

    // The states at show.
    EXPECT_FALSE(IsWindowEnabled(form().BtnCancel));
    EXPECT_TRUE(IsWindowEnabled(form().Button2));
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    EXPECT_FALSE(form().isShown(form().Label1));
    EXPECT_FALSE(form().isShown(form().Panel5));
    EXPECT_TRUE(form().isShown(form().ListView1.hwnd()));
    EXPECT_FALSE(form().isShown(form().ListView2.hwnd()));
    EXPECT_EQ(GetFocus(), form().CBServerName);
    EXPECT_EQ(SendMessageW(form().ListBox1, LB_GETCOUNT, 0, 0), 1);  // one empty entry
    EXPECT_EQ(SendMessageW(form().sSpinEdit1UpDown, UDM_GETPOS32, 0, 0), 1);
    int low = -1, high = -1;
    SendMessageW(form().sSpinEdit1UpDown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                 reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 9);
    EXPECT_EQ(statusText(form(), 0), "Статус:");
    EXPECT_EQ(statusText(form(), 1), "Текущая папка:");
    EXPECT_EQ(statusText(form(), 2), "Папок обработано:");
    // The columns, their captions and widths.
    const char* captions[] = {"Папка", "Объект доступа", "Тип доступа", "Уровень доступа",
                              "Наследование"};
    const int widths[] = {250, 230, 100, 120, 90};
    for (int c = 0; c < 5; ++c) {
        wchar_t caption[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = caption;
        column.cchTextMax = 64;
        ASSERT_TRUE(ListView_GetColumn(form().ListView1.hwnd(), c, &column));
        EXPECT_EQ(u8(fromWide(caption)), captions[c]);
        EXPECT_EQ(column.cx, form().scale(widths[c]));
    }
}

// The tall buttons' captions show whole at the buttons' sizes with the font the window found:
// inside the button, no word wider than the caption's room.
TEST_F(Window, TallButtonsShowTheirWholeCaption) {
    for (HWND button : {form().Button1, form().Button2}) {
        const HDC dc = GetDC(button);
        const auto old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
        const RECT caption = form().captionRect(button, dc);
        RECT client;
        GetClientRect(button, &client);
        const std::wstring text = TForm1::text(button);
        EXPECT_GE(caption.top, client.top) << windowText(button);
        EXPECT_LE(caption.bottom, client.bottom) << windowText(button);
        std::wistringstream words(text);
        for (std::wstring word; words >> word;) {
            SIZE size{};
            GetTextExtentPoint32W(dc, word.c_str(), static_cast<int>(word.size()), &size);
            EXPECT_LE(size.cx, caption.right - caption.left) << u8(fromWide(word));
        }
        // "Получить список" on one line: three lines at most.
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        EXPECT_LE(caption.bottom - caption.top, 3 * metrics.tmHeight) << windowText(button);
        SelectObject(dc, old);
        ReleaseDC(button, dc);
    }
}

TEST_F(Window, ControlStatesFollowTheFieldsAsTheRulesSay) {
    // Any change of the folder field disables the share button; clearing it enables it again.
    SetWindowTextW(form().EditFolder, L"C:\\");
    EXPECT_FALSE(IsWindowEnabled(form().Button1));
    SendMessageW(form().sSpeedButton6, BM_CLICK, 0, 0);
    EXPECT_EQ(windowText(form().EditFolder), "");
    EXPECT_TRUE(IsWindowEnabled(form().Button1));
    // System accounts can be skipped only while no user is looked for.
    SetWindowTextW(form().CBUser, L"alice");
    EXPECT_FALSE(IsWindowEnabled(form().CBSystem));
    SetWindowTextW(form().CBUser, L"");
    EXPECT_TRUE(IsWindowEnabled(form().CBSystem));
    // A click on the drop hint hides it.
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kPanel6, STN_CLICKED),
                 reinterpret_cast<LPARAM>(form().Panel6));
    EXPECT_FALSE(form().isShown(form().Panel6));
    // The group panel comes and goes, and the share list makes room for it.
    const RECT before = placeOf(form().ListBox1);
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kG1, 0), 0);
    EXPECT_TRUE(form().isShown(form().Panel5));
    EXPECT_TRUE(form().isShown(form().Memo1));
    const RECT with = placeOf(form().ListBox1);
    EXPECT_EQ(before.bottom - with.bottom, form().scale(260));
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kPanel5, STN_CLICKED),
                 reinterpret_cast<LPARAM>(form().Panel5));
    EXPECT_FALSE(form().isShown(form().Panel5));
}

// Wine has no domain: every directory query fails, as one the directory refuses does.
TEST_F(Window, DirectoryQueriesWithoutADomainSayWhyAndLeaveTheControlsUsable) {
    // The directory button empties the editor, then says the servers could not be read.
    server_list::setDocument(form().CBServerName,
                             network::ServerListDocument::fromTexts({u"typed"}));
    SendMessageW(form().sSpeedButton2, BM_CLICK, 0, 0);
    EXPECT_EQ(server_list::lineCount(form().CBServerName), 0);
    EXPECT_EQ(shownTexts(script_),
              std::vector<std::string>{"Не могу получить список серверов вашего домена!"});
    script_.shown.clear();

    // Ticking the user-name option loads the user list once: the failure is said once, the
    // indicator and the red label come down, and the option stays ticked.
    SendMessageW(form().CBUserName, BM_CLICK, 0, 0);
    EXPECT_TRUE(TForm1::ticked(form().CBUserName));
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    EXPECT_FALSE(form().isShown(form().Label1));
    EXPECT_EQ(shownTexts(script_),
              std::vector<std::string>{"Не удалось получить список пользователей вашего домена!"});
    SendMessageW(form().CBUserName, BM_CLICK, 0, 0);
    SendMessageW(form().CBUserName, BM_CLICK, 0, 0);
    EXPECT_EQ(script_.shown.size(), 1u);
    EXPECT_TRUE(form().users().entries().empty());
    EXPECT_TRUE(IsWindowEnabled(form().Button2));
}

TEST_F(Window, TypingAUserTicksTheUserNameOptionAndLoadsTheListOnce) {
    SetWindowTextW(form().CBUser, L"iv");
    EXPECT_TRUE(TForm1::ticked(form().CBUserName));
    EXPECT_FALSE(IsWindowEnabled(form().CBSystem));
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    EXPECT_EQ(shownTexts(script_),
              std::vector<std::string>{"Не удалось получить список пользователей вашего домена!"});
    SetWindowTextW(form().CBUser, L"");
    EXPECT_TRUE(IsWindowEnabled(form().CBSystem));
    EXPECT_TRUE(TForm1::ticked(form().CBUserName));
    SetWindowTextW(form().CBUser, L"x");
    EXPECT_EQ(script_.shown.size(), 1u);
}

TEST_F(WindowOverTree, GroupPanelOptionIsMarkedInBothMenusAndARowClickWithoutADomainListsNoOne) {
    build(folder_);
    const HWND list = form().ListView1.hwnd();
    ASSERT_GT(ListView_GetItemCount(list), 0);
    auto marked = [&](HMENU menu, int item) {
        return (GetMenuState(menu, static_cast<UINT>(item), MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kG1, 0), 0);
    EXPECT_TRUE(form().isShown(form().Panel5));
    EXPECT_TRUE(marked(form().PopupMenu1, TForm1::kG1));
    EXPECT_TRUE(marked(form().PopupMenu2, TForm1::kMenuItem2));
    // A click on a row: the list is emptied and, with no domain to look in, stays empty; the
    // indicator comes down.
    SetWindowTextW(form().Memo1, L"left over");
    ListView_SetItemState(list, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    NMITEMACTIVATE click{};
    click.hdr = {list, static_cast<UINT_PTR>(TForm1::kListView1), static_cast<UINT>(NM_CLICK)};
    click.iItem = 0;
    SendMessageW(form().hwnd(), WM_NOTIFY, TForm1::kListView1, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(windowText(form().Memo1), "");
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    EXPECT_TRUE(script_.shown.empty());
    // The panel's header closes it and takes both marks off.
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kPanel5, STN_CLICKED),
                 reinterpret_cast<LPARAM>(form().Panel5));
    EXPECT_FALSE(form().isShown(form().Panel5));
    EXPECT_FALSE(marked(form().PopupMenu1, TForm1::kG1));
    EXPECT_FALSE(marked(form().PopupMenu2, TForm1::kMenuItem2));
}

TEST_F(Window, StatusPanelAndSeparatorFollowTheWindowWidth) {
    for (const int outer : {1024, 1200}) {
        RECT r;
        GetWindowRect(form().hwnd(), &r);
        SetWindowPos(form().hwnd(), nullptr, 0, 0, form().scale(outer), r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(form().hwnd(), &r);
        const int follow = (r.right - r.left) - form().scale(350);
        int parts[3] = {};
        SendMessageW(form().StatusBar1, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(parts));
        EXPECT_EQ(parts[1] - parts[0], follow) << outer;
        const RECT bevel = placeOf(form().Bevel2);
        EXPECT_EQ(bevel.right - bevel.left, follow) << outer;
    }
}

TEST_F(WindowOverTree, BuildFillsTheTableWithTheRowsOfTheCommandLine) {
    build(folder_);
    EXPECT_EQ(shownRows(form().ListView1.hwnd()), scanRows(folder_, 1));
    EXPECT_EQ(statusText(form(), 0), "Статус: завершено!");
    EXPECT_TRUE(IsWindowEnabled(form().Button2));
    EXPECT_FALSE(IsWindowEnabled(form().BtnCancel));
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    EXPECT_FALSE(form().isShown(form().Panel6));
    // Depth 0: every level.
    SendMessageW(form().sSpinEdit1UpDown, UDM_SETPOS32, 0, 0);
    build(folder_);
    EXPECT_EQ(shownRows(form().ListView1.hwnd()), scanRows(folder_, 0));
}

TEST_F(WindowOverTree, HeaderClickSortsStablyAndTheSelectionFollowsItsRow) {
    build(folder_);
    const std::vector<std::string> built = shownRows(form().ListView1.hwnd());
    ASSERT_GT(built.size(), 3u);
    ListView_SetItemState(form().ListView1.hwnd(), 0, LVIS_SELECTED, LVIS_SELECTED);
    // A click on the header of "Объект доступа", as the header reports it.
    HWND header = ListView_GetHeader(form().ListView1.hwnd());
    RECT item;
    Header_GetItemRect(header, 1, &item);
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(form().ListView1.sortColumn(), 1);
    const std::vector<std::string> sorted = shownRows(form().ListView1.hwnd());
    // The same rows, ordered by the column's texts; equal texts keep the build's order.
    std::vector<std::string> expected = built;
    auto account = [](const std::string& row) {
        const auto from = row.find('\t') + 1;
        return u16(row.substr(from, row.find('\t', from) - from));
    };
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        return results::compareMatrixTexts(account(a), account(b)) < 0;
    });
    EXPECT_EQ(sorted, expected);
    const auto selected = form().ListView1.firstSelectedRow();
    ASSERT_TRUE(selected);
    EXPECT_EQ(sorted[*selected], built[0]);
}

TEST_F(WindowOverTree, FilterShowsTheMatchingRowsLastFirstAndRemovingItBringsTheTableBack) {
    build(folder_);
    const std::vector<std::string> all = shownRows(form().ListView1.hwnd());
    SetWindowTextW(form().EditFilter, L"a & b");
    SendMessageW(form().sSpeedButton3, BM_CLICK, 0, 0);
    EXPECT_FALSE(form().isShown(form().ListView1.hwnd()));
    EXPECT_TRUE(form().isShown(form().ListView2.hwnd()));
    std::vector<std::string> expected;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->find("a & b") != std::string::npos) expected.push_back(*it);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shownRows(form().ListView2.hwnd()), expected);
    // Nothing typed: nothing filtered.
    SendMessageW(form().sSpeedButton4, BM_CLICK, 0, 0);
    EXPECT_TRUE(form().isShown(form().ListView1.hwnd()));
    EXPECT_FALSE(form().isShown(form().ListView2.hwnd()));
    EXPECT_EQ(windowText(form().EditFilter), "");
    SendMessageW(form().sSpeedButton3, BM_CLICK, 0, 0);
    EXPECT_TRUE(form().isShown(form().ListView1.hwnd()));
    EXPECT_EQ(shownRows(form().ListView1.hwnd()), all);
}

TEST_F(WindowOverTree, CsvExportWritesTheFileTheCommandLineWrites) {
    build(folder_);
    const std::u16string mine = tree_.root() + u"окно.csv", theirs = tree_.root() + u"scan.csv";
    script_.fileAnswers.push_back(wintest::w(mine));
    SendMessageW(form().BtnSaveToCSV, BM_CLICK, 0, 0);
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(script_.shown[0].kind, Dialogs::Kind::SaveFile);
    EXPECT_EQ(u8(fromWide(script_.shown[0].text)), "Выгрузка в CSV");
    EXPECT_EQ(u8(fromWide(script_.shown[1].text)), "Выгрузка завершена!");
    const wintest::RunResult r =
        wintest::run(inQuotes(wintest::scanProgram()) + u" --depth 1 " + u"--no-rows --csv " +
                     inQuotes(theirs) + u" " + inQuotes(folder_));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto bytes = [](const std::u16string& path) {
        std::ifstream in(std::filesystem::path(wintest::w(path)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_GT(bytes(mine).size(), 2u);
    EXPECT_EQ(bytes(mine), bytes(theirs));
    // Cancelled: nothing written, nothing said.
    script_.shown.clear();
    script_.fileAnswers.push_back(L"");
    SendMessageW(form().BtnSaveToCSV, BM_CLICK, 0, 0);
    EXPECT_EQ(script_.shown.size(), 1u);
}

TEST_F(WindowOverTree, ClipboardKeysCopyCutAndPasteRows) {
    build(folder_);
    const std::vector<std::string> all = shownRows(form().ListView1.hwnd());
    HWND list = form().ListView1.hwnd();
    auto withKey = [&](int modifier, WORD key) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[modifier] = 0x80;
        SetKeyboardState(keys);
        SendMessageW(list, WM_KEYDOWN, key, 0);
        keys[modifier] = 0;
        SetKeyboardState(keys);
    };
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    withKey(VK_CONTROL, 'C');
    ASSERT_TRUE(OpenClipboard(form().hwnd()));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(data);
    const std::string copied = u8(fromWide(static_cast<const wchar_t*>(GlobalLock(data))));
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(copied, all[1] + "\r\n");
    withKey(VK_CONTROL, 'X');  // every row, and the table empties
    EXPECT_EQ(ListView_GetItemCount(list), 0);
    withKey(VK_CONTROL, 'V');
    EXPECT_EQ(shownRows(list), all);
}

// A failed folder's rows tell why over them (the list view's info tip), in the full table and
// in the filter's, and only the error rows do.
TEST_F(WindowOverTree, FailedFolderRowsTellWhyAndOtherRowsDoNot) {
    build(folder_);
    const std::u16string root = tree_.root();
    // The rows a folder the build could not read gets, as the build gives them and its reason.
    const std::vector<scan::MatrixRow> failed = {
        {root + u"gone\\", u"ошибка", u"ошибка", u"ошибка", u"ошибка"},
        {root + u"mute\\", u"ошибка доступа к папке"}};
    form().build().appendRows(failed);
    form().build().folderFailed(root + u"gone\\", u"Отказано в доступе.");
    form().build().folderFailed(root + u"mute\\", u"");
    SendMessageW(form().hwnd(), TForm1::kFlushMessage, 0, 0);
    auto tipOf = [&](ResultList& table, int item) {
        wchar_t buffer[256] = L"item text";
        NMLVGETINFOTIPW tip{};
        tip.hdr = {table.hwnd(), 0, static_cast<UINT>(LVN_GETINFOTIPW)};
        tip.pszText = buffer;
        tip.cchTextMax = 256;
        tip.iItem = item;
        LRESULT result = 0;
        table.notify(tip.hdr, result);
        return u8(fromWide(buffer));
    };
    const int count = ListView_GetItemCount(form().ListView1.hwnd());
    ASSERT_GE(count, 3);
    EXPECT_EQ(tipOf(form().ListView1, count - 2), "Отказано в доступе.");
    EXPECT_EQ(tipOf(form().ListView1, count - 1),
              "Папку не удалось прочитать, причина неизвестна.");
    EXPECT_EQ(tipOf(form().ListView1, 0), "item text");
    SetWindowTextW(form().EditFilter, L"gone");
    SendMessageW(form().sSpeedButton3, BM_CLICK, 0, 0);
    ASSERT_EQ(ListView_GetItemCount(form().ListView2.hwnd()), 1);
    EXPECT_EQ(tipOf(form().ListView2, 0), "Отказано в доступе.");
}

// "Открыть папку в проводнике" and a double click hand a row's folder to the file manager once
// it is known to be a folder; a row naming a file or a relative path gets a message instead.
TEST_F(WindowOverTree, OpenFolderHandsOnlyFoldersToTheFileManager) {
    build(folder_);
    const HWND list = form().ListView1.hwnd();
    auto selectOnly = [&](int item) {
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
    };
    selectOnly(0);
    SendMessageW(form().hwnd(), WM_COMMAND, MAKEWPARAM(TForm1::kN1, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return !script_.explored.empty(); }, 10000));
    EXPECT_EQ(u8(fromWide(script_.explored[0])),
              u8(std::u16string(form().ListView1.rows().text(0, 0))));

    // Rows pasted in: a file, and a path that is not a full one.
    const std::u16string file = tree_.make("a\\note.txt", "x");
    form().build().appendRows({{file, u"x"}, {u"relative\\folder\\", u"x"}});
    SendMessageW(form().hwnd(), TForm1::kFlushMessage, 0, 0);
    const int count = ListView_GetItemCount(list);
    NMITEMACTIVATE twice{};
    twice.hdr = {list, static_cast<UINT_PTR>(TForm1::kListView1), static_cast<UINT>(NM_DBLCLK)};
    for (const int item : {count - 2, count - 1}) {
        selectOnly(item);
        SendMessageW(form().hwnd(), WM_NOTIFY, TForm1::kListView1,
                     reinterpret_cast<LPARAM>(&twice));
    }
    ASSERT_TRUE(pumpUntil([&] { return script_.shown.size() == 2; }, 10000));
    EXPECT_EQ(script_.explored.size(), 1u);
    // The answers come back in either order; the reason is the system's for the file.
    std::vector<std::string> texts = shownTexts(script_);
    std::sort(texts.begin(), texts.end());
    const std::string opened = "Не удалось открыть папку «";
    EXPECT_EQ(texts[0].rfind(opened + u8(file) + "»: ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].substr(texts[0].size() - 2), "..") << texts[0];
    EXPECT_EQ(texts[1], opened + "relative\\folder\\»: это не полный путь к папке.");
}

// Selected rows of the full table are painted light blue, others in the list's own colour, as
// the control paints itself (into a bitmap: the tests draw nowhere).
TEST_F(WindowOverTree, SelectedRowsOfTheFullTableArePaintedLightBlue) {
    build(folder_);
    const HWND list = form().ListView1.hwnd();
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    RECT client;
    GetClientRect(list, &client);
    const HDC screen = GetDC(list);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    const auto old = SelectObject(dc, bitmap);
    SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    auto colourOfRow = [&](int item) {
        RECT row;
        ListView_GetItemRect(list, item, &row, LVIR_BOUNDS);
        // Right of the last column's short text ("Нет"), inside the row.
        return GetPixel(dc, row.right - 4, (row.top + row.bottom) / 2);
    };
    EXPECT_EQ(colourOfRow(1), ResultList::kSelectedRowColour);
    EXPECT_EQ(colourOfRow(0), GetSysColor(COLOR_WINDOW));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(list, screen);
}

TEST_F(Window, ClosingDuringABuildEndsItPromptly) {
    wintest::TempTree tree;
    for (int i = 0; i < 400; ++i)
        tree.make("d" + std::to_string(i % 20) + "\\" + std::to_string(i) + "\\");
    const std::u16string folder = tree.root().substr(0, tree.root().size() - 1);
    SendMessageW(form().sSpinEdit1UpDown, UDM_SETPOS32, 0, 0);
    SetWindowTextW(form().EditFolder, wintest::w(folder).c_str());
    SendMessageW(form().Button2, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return form().build().controller().building(); }, 10000));
    EXPECT_FALSE(IsWindowEnabled(form().Button2));
    EXPECT_TRUE(IsWindowEnabled(form().BtnCancel));
    // The close comes through the window's queue while the walk hands folders over.
    PostMessageW(form().hwnd(), WM_CLOSE, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(form().hwnd()); }, 30000));
    close();  // the walk is ended and its thread joined here
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty("close_ms", static_cast<int>(took.count()));
}

// A share's folders are read off the window's thread (a server may not answer for the whole SMB
// time-out). Wine reaches no server: the root fails as an unreachable one does, with the rows the
// command line gives, and the window is ready again.
TEST_F(Window, BuildOverAShareGivesTheRowsOfTheCommandLineAndTheWindowIsReadyAgain) {
    const std::u16string share = u"\\\\nosuch-server\\share";
    const auto start = std::chrono::steady_clock::now();
    build(share);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty("build_ms", static_cast<int>(took.count()));
    // The command line fails the same build (exit status 1) with the same rows.
    const std::vector<std::string> rows = scanRows(share, 1, 1);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(shownRows(form().ListView1.hwnd()), rows);
    EXPECT_EQ(statusText(form(), 0).rfind("Статус: завершено не полностью!", 0), 0u)
        << statusText(form(), 0);
    EXPECT_TRUE(IsWindowEnabled(form().Button2));
    EXPECT_FALSE(IsWindowEnabled(form().BtnCancel));
}

TEST_F(Window, ShareEnumerationOfAServerThatGivesNoSharesMarksItsLineRed) {
    // Wine has no share enumeration: every server fails, as one that cannot be reached does.
    server_list::setDocument(form().CBServerName,
                             network::ServerListDocument::fromTexts({u"srv-a", u"srv-b"}));
    SendMessageW(form().Button1, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(form().Button1));
    EXPECT_FALSE(IsWindowEnabled(form().Button2));
    ASSERT_TRUE(pumpUntil([&] { return IsWindowEnabled(form().Button1) != FALSE; }));
    EXPECT_TRUE(IsWindowEnabled(form().Button2));
    EXPECT_FALSE(form().isShown(form().AdvWiiProgressBar1));
    const network::ServerListDocument doc = server_list::documentOf(form().CBServerName);
    ASSERT_EQ(doc.lines.size(), 2u);
    for (const auto& line : doc.lines) {
        ASSERT_EQ(line.runs.size(), 1u);
        EXPECT_EQ(line.runs[0].colour, network::kRed);
    }
    // Each red line tells why, after its server's name; the tip goes with the line's text.
    for (const auto& [index, name] : {std::pair{0, std::string("srv-a: ")}, {1, "srv-b: "}}) {
        const std::string tip = u8(form().shares().lineToolTip(index));
        EXPECT_EQ(tip.substr(0, name.size()), name);
        EXPECT_GT(tip.size(), name.size());
    }
    // The tip's line under the pointer, as the tooltip asks for it.
    POINTL second{};
    SendMessageW(form().CBServerName, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&second),
                 SendMessageW(form().CBServerName, EM_LINEINDEX, 1, 0));
    EXPECT_EQ(server_list::lineAt(form().CBServerName, {second.x + 2, second.y + 2}), 1);
    EXPECT_EQ(server_list::lineAt(form().CBServerName, {2, second.y + form().scale(60)}), -1);
    server_list::setDocument(form().CBServerName,
                             network::ServerListDocument::fromTexts({u"srv-c", u"srv-b"}));
    EXPECT_EQ(form().shares().lineToolTip(0), u"");  // another server now: no tip
    EXPECT_EQ(form().shares().lineToolTip(1), u"");  // black again: no tip
    EXPECT_EQ(SendMessageW(form().ListBox1, LB_GETCOUNT, 0, 0), 0);
    // The share list's keys: Ctrl+A selects every entry, Delete removes the selected ones.
    for (const wchar_t* entry : {L"\\\\s\\a", L"\\\\s\\b"})
        SendMessageW(form().ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    SendMessageW(form().ListBox1, LB_SETSEL, TRUE, 1);
    SendMessageW(form().ListBox1, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(SendMessageW(form().ListBox1, LB_GETCOUNT, 0, 0), 1);
}

// Lines with colours as the lists of either window hold them: several colours in a line, an empty
// line between, Cyrillic, and a character outside the Cyrillic code page.
network::ServerListDocument colouredList() {
    network::ServerListDocument doc;
    doc.lines.resize(5);
    doc.lines[0].append(u"srv-01", network::kBlack);
    doc.lines[1].append(u"сервер-2", network::kRed);
    doc.lines[3].append(u"ab", network::kBlack);
    doc.lines[3].append(u"cd", network::kRed);
    doc.lines[3].append(u"ef", 0x0000FF);
    doc.lines[4].append(u"漢-host", network::kRed);
    return doc;
}

TEST_F(Window, ServerListGoesThroughTheRichEditAsTheCoreReadsAndWritesIt) {
    const network::ServerListDocument doc = colouredList();
    server_list::setDocument(form().CBServerName, doc);
    EXPECT_EQ(server_list::documentOf(form().CBServerName), doc);
    // Typed text after red text is red; emptied, the editor types in black again.
    SetWindowTextW(form().CBServerName, L"");
    SendMessageW(form().CBServerName, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"new"));
    EXPECT_EQ(server_list::documentOf(form().CBServerName),
              network::ServerListDocument::fromTexts({u"new"}));
}

TEST(WindowServerListFile, ListWrittenByEitherWindowOpensInTheOtherWithItsLinesAndColours) {
    wintest::TempTree tree;
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    SetCurrentDirectoryW(wintest::w(tree.root()).c_str());
    Dialogs::Script script;
    Dialogs::setScript(&script);
    const network::ServerListDocument doc = colouredList();
    const std::string written = network::writeRtfServerList(doc);  // as the Linux window writes
    tree.make("serverlist.txt", written);
    auto fileBytes = [&] {
        std::ifstream in(std::filesystem::path(wintest::w(tree.root() + u"serverlist.txt")),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    {
        TForm1 form(TForm1::Options{.quitOnDestroy = false});
        form.show(SW_SHOWNOACTIVATE);
        EXPECT_EQ(server_list::documentOf(form.CBServerName), doc);
        SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    }
    // Unchanged, it is written back byte for byte.
    EXPECT_EQ(fileBytes(), written);
    {
        TForm1 form(TForm1::Options{.quitOnDestroy = false});
        form.show(SW_SHOWNOACTIVATE);
        SendMessageW(form.CBServerName, EM_SETSEL, 0, 0);
        SendMessageW(form.CBServerName, EM_REPLACESEL, FALSE,
                     reinterpret_cast<LPARAM>(L"первый\r"));
        SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    }
    network::ServerListDocument changed = doc;
    changed.lines.insert(changed.lines.begin(), network::ServerLine{});
    changed.lines[0].append(u"первый", network::kBlack);
    EXPECT_EQ(network::readServerList(fileBytes()), changed);
    EXPECT_TRUE(script.shown.empty());
    // A list that is not whole is kept as it is, and the window says so.
    tree.make("serverlist.txt", written.substr(0, written.rfind('}')));
    {
        TForm1 form(TForm1::Options{.quitOnDestroy = false});
        form.show(SW_SHOWNOACTIVATE);
        SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    }
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].kind, Dialogs::Kind::Warning);
    EXPECT_NE(u8(fromWide(script.shown[0].text)).find("прочитан не целиком"), std::string::npos);
    EXPECT_EQ(fileBytes(), written.substr(0, written.rfind('}')));
    Dialogs::setScript(nullptr);
    SetCurrentDirectoryW(before);
}

TEST_F(Window, ImportReplacesTheListAndCountsItsLines) {
    wintest::TempTree tree;
    const std::u16string list = tree.make("list.txt", "host1\r\nхост2\r\n");
    script_.fileAnswers.push_back(wintest::w(list));
    SendMessageW(form().sSpeedButton1, BM_CLICK, 0, 0);
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(u8(fromWide(script_.shown[0].text)), "Получить список серверов из текстового файла");
    EXPECT_EQ(u8(fromWide(script_.shown[1].text)), "Готово!\nКоличество добавленных серверов: 2");
    EXPECT_EQ(server_list::documentOf(form().CBServerName).texts(),
              (std::vector<std::u16string>{u"host1", u"хост2"}));
    // A file that is not there: the error, and the list stays.
    script_.shown.clear();
    script_.fileAnswers.push_back(wintest::w(tree.root() + u"none.txt"));
    SendMessageW(form().sSpeedButton1, BM_CLICK, 0, 0);
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(script_.shown[1].kind, Dialogs::Kind::Error);
    EXPECT_EQ(server_list::documentOf(form().CBServerName).texts().size(), 2u);
}

// Not a test: the window with a matrix in it, for a screenshot (scripts/screenshot-windows runs it
// under Xvfb). Writes the file named by VELLORA_SHOT_READY once the window is filled and stays up
// until the file named by VELLORA_SHOT_DONE appears.
TEST(WindowScreenshot, DISABLED_Show) {
    char ready[MAX_PATH] = {}, done[MAX_PATH] = {};
    GetEnvironmentVariableA("VELLORA_SHOT_READY", ready, MAX_PATH);
    GetEnvironmentVariableA("VELLORA_SHOT_DONE", done, MAX_PATH);
    wintest::TempTree tree;
    for (const char* folder : {"Бухгалтерия\\Отчёты\\", "Бухгалтерия\\Архив\\", "Общая\\",
                               "Проекты\\2026\\", "Проекты\\Договоры\\", "Склад\\"})
        tree.make(folder);
    TForm1 form(TForm1::Options{.quitOnDestroy = false, .keepServerList = false});
    network::ServerListDocument servers = network::ServerListDocument::fromTexts(
        {u"fs01", u"fs02.corp.example", u"backup-srv", u"dc1"});
    servers.lines[2] = {};
    servers.lines[2].append(u"backup-srv", network::kRed);
    server_list::setDocument(form.CBServerName, servers);
    form.show(SW_SHOWNORMAL);
    SendMessageW(form.sSpinEdit1UpDown, UDM_SETPOS32, 0, 0);
    SetWindowTextW(form.EditFolder,
                   wintest::w(tree.root().substr(0, tree.root().size() - 1)).c_str());
    SendMessageW(form.Button2, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !form.build().controller().building(); }));
    SendMessageW(form.hwnd(), TForm1::kFlushMessage, 0, 0);
    ListView_SetItemState(form.ListView1.hwnd(), 4, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    SetFocus(form.ListView1.hwnd());
    pumpUntil([] { return false; }, 1000);
    // The client area on the screen, as ImageMagick's geometry: WxH+X+Y.
    RECT client;
    GetClientRect(form.hwnd(), &client);
    MapWindowPoints(form.hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    if (*ready)
        std::ofstream(ready) << client.right - client.left << 'x' << client.bottom - client.top
                             << '+' << client.left << '+' << client.top << '\n';
    pumpUntil([&] { return !*done || GetFileAttributesA(done) != INVALID_FILE_ATTRIBUTES; }, 60000);
    SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
}

}  // namespace
}  // namespace vellora::win32
