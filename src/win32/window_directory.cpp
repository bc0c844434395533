/*
 * Connects the core's directory handlers to the window's controls. WindowDirectory owns the
 * directory connection and serves as the view for the domain server list and the user-names
 * loader. It turns their calls into changes to CBServerName, CBUser, CBUserName and the form's
 * state calls. WindowGroupPanel does the same for group membership: it writes member lines into
 * Memo1 and reads the focused row of either table, with look-ups on the DirectoryServices given at
 * construction. Queries run on the window's thread, so paintNow forces a repaint before one
 * blocks.
 */
#include "win32/window_directory.h"

#include <windows.h>

#include <commctrl.h>

#include "network/server_list_document.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/server_list.h"

namespace vellora::win32 {
namespace {

// wchar_t and char16_t are both 16-bit on Windows, so the units are copied unchanged.
std::wstring wide(std::u16string_view text) {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

// The indicator and the label are painted before the query holds the window.
void paintNow(HWND window) {
    // RDW_UPDATENOW paints now instead of waiting for the loop, which a blocking query would
    // delay. RDW_ALLCHILDREN includes the controls.
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace

// Member order matters: connection_ must exist before services_ points at it, and names_ is built
// on services_.
WindowDirectory::WindowDirectory(TForm1& form)
    : form_(form),
      connection_(platform::makeDirectoryConnection()),
      services_{connection_.get(), &platform::systemSignedInUser(), &platform::systemTextService()},
      names_(form.users(), services_) {}

WindowDirectory::~WindowDirectory() = default;

void WindowDirectory::closeConnection() {
    connection_->close();
}

void WindowDirectory::listDomainServers() {
    directory::fillServerListFromDirectory(*this, services_);
}

void WindowDirectory::loadWhenTicked() {
    names_.loadWhenTicked(*this);
}

void WindowDirectory::tickAndLoad() {
    names_.tickAndLoad(*this);
}

void WindowDirectory::clearServerList() {
    server_list::setDocument(form_.CBServerName, {});
    server_list::setTypingColour(form_.CBServerName, network::kBlack);
}

void WindowDirectory::appendServerNames(const std::vector<std::u16string>& names) {
    // Nothing is written for an empty batch.
    if (names.empty()) return;
    network::ServerListDocument doc = server_list::documentOf(form_.CBServerName);
    // The document is read back from the control first, so earlier entries stay and each new name
    // is added after them in black.
    for (const auto& name : names) doc.lines.emplace_back().append(name, network::kBlack);
    server_list::setDocument(form_.CBServerName, doc);
}

void WindowDirectory::setServerNames(const std::vector<std::u16string>& names) {
    // Unlike appendServerNames, this replaces the whole list.
    server_list::setDocument(form_.CBServerName, network::ServerListDocument::fromTexts(names));
    server_list::setTypingColour(form_.CBServerName, network::kBlack);
}

void WindowDirectory::showMessage(std::u16string_view text) {
    // "\r" starts a new line of the message, as in a message box of the system.
    std::wstring message = wide(text);
    for (wchar_t& c : message)
        if (c == L'\r') c = L'\n';
    Dialogs::information(form_.hwnd(), message);
}

bool WindowDirectory::userNameTicked() {
    return TForm1::ticked(form_.CBUserName);
}

void WindowDirectory::loadingStarted() {
    form_.states().userListLoading();
    paintNow(form_.hwnd());
}

void WindowDirectory::loadingEnded() {
    form_.states().userListLoaded();
}

std::u16string WindowDirectory::userText() {
    const std::wstring text = TForm1::text(form_.CBUser);
    // This is the same 16-bit reinterpretation as wide, the other way round.
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

void WindowDirectory::setSkipSystemEnabled(bool enabled) {
    form_.states().cbUserChanged(enabled);
}

void WindowDirectory::tickUserName() {
    // A tick set by a message runs no click handler: the caller loads the list itself.
    SendMessageW(form_.CBUserName, BM_SETCHECK, BST_CHECKED, 0);
}

WindowGroupPanel::WindowGroupPanel(TForm1& form, const directory::DirectoryServices& services)
    : form_(form), panel_(services) {}

void WindowGroupPanel::setGroupOption(bool on) {
    on_ = on;
    // One mark is applied to both menus' items. on_ is stored first so groupOptionOn() answers the
    // new state.
    const UINT mark = MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED);
    CheckMenuItem(form_.PopupMenu1, TForm1::kG1, mark);
    CheckMenuItem(form_.PopupMenu2, TForm1::kMenuItem2, mark);
    form_.states().groupPanelShown(on);
}

void WindowGroupPanel::clearMembers() {
    SetWindowTextW(form_.Memo1, L"");
}

void WindowGroupPanel::appendMemberLine(std::u16string_view line) {
    // At the end, on a line of its own.
    const HWND memo = form_.Memo1;
    const int end = GetWindowTextLengthW(memo);
    // The empty selection at the end makes EM_REPLACESEL append.
    SendMessageW(memo, EM_SETSEL, end, end);
    // The line break goes only between lines. In an empty memo, where end is 0, the first line
    // gets no leading break.
    std::wstring text = end ? L"\r\n" : L"";
    text += wide(line);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void WindowGroupPanel::showBusy() {
    form_.states().groupLookupStarted();
}

void WindowGroupPanel::hideBusy() {
    form_.states().groupLookupEnded();
}

void WindowGroupPanel::processPendingEvents() {
    // Only a repaint: no messages are dispatched, so input waits until the look-up ends.
    paintNow(form_.hwnd());
}

std::optional<std::u16string> WindowGroupPanel::focusedAccessObject(bool fullTable) {
    const ResultList& table = fullTable ? form_.ListView1 : form_.ListView2;
    // The focused item is used, not the selection; starting from -1 finds the first focused one.
    const int focused = ListView_GetNextItem(table.hwnd(), -1, LVNI_FOCUSED);
    // A result of -1, meaning no focus, or an index beyond the row data gives no object.
    if (focused < 0 || static_cast<std::size_t>(focused) >= table.rows().size())
        return std::nullopt;
    // Column 1 of a row holds the access object.
    return std::u16string(table.rows().text(static_cast<std::size_t>(focused), 1));
}

}  // namespace vellora::win32
