#include "win32/window_shares.h"

#include "platform/share_enumerator.h"
#include "view/failure_reasons.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/server_list.h"

namespace vellora::win32 {

WindowShares::WindowShares(TForm1& form)
    : form_(form),
      controller_(std::make_unique<network::ShareEnumeration>(
          *this, platform::systemShareEnumerator(), form.dispatcher())) {}

WindowShares::~WindowShares() = default;

void WindowShares::windowClosing() {
    controller_->shutdown();
}

bool WindowShares::ListBox1KeyDown(WORD key) {
    const HWND list = form_.ListBox1;
    if (key == 'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        SendMessageW(list, LB_SETSEL, TRUE, -1);
        return true;
    }
    if (key == VK_DELETE) {
        // From the end, so that the entries still to remove keep their numbers.
        for (auto i = SendMessageW(list, LB_GETCOUNT, 0, 0) - 1; i >= 0; --i)
            if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0)
                SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
        return true;
    }
    return false;
}

int WindowShares::serverLineCount() {
    return server_list::lineCount(form_.CBServerName);
}

std::u16string WindowShares::serverLine(int index) {
    return server_list::lineText(form_.CBServerName, index);
}

bool WindowShares::hiddenShares() {
    return TForm1::ticked(form_.CBAdminShares);
}

void WindowShares::clearShareList() {
    SendMessageW(form_.ListBox1, LB_RESETCONTENT, 0, 0);
}

void WindowShares::appendShareEntry(const std::u16string& entry) {
    const std::wstring text(reinterpret_cast<const wchar_t*>(entry.c_str()), entry.size());
    SendMessageW(form_.ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void WindowShares::markServerLineRed(int lineNumber) {
    server_list::markServerLineRed(form_.CBServerName, lineNumber);
}

void WindowShares::setTypingColourBlack() {
    server_list::setTypingColour(form_.CBServerName, network::kBlack);
}

void WindowShares::serverFailed(int lineNumber, std::u16string_view server,
                                std::u16string_view reason) {
    // The editor keeps no data with a line: the line's text is kept with the reason, so a line
    // edited since (or moved by lines added above it) tells nothing rather than another's reason.
    failures_[lineNumber - 1] = {server_list::lineText(form_.CBServerName, lineNumber - 1),
                                 view::serverFailureText(server, reason)};
}

void WindowShares::serverAnswered(int lineNumber) {
    failures_.erase(lineNumber - 1);
    server_list::markServerLineAnswered(form_.CBServerName, lineNumber);
}

std::u16string WindowShares::lineToolTip(int index) const {
    const auto it = failures_.find(index);
    if (it == failures_.end()) return {};
    if (server_list::lineText(form_.CBServerName, index) != it->second.line) return {};
    if (!server_list::lineHasRed(form_.CBServerName, index)) return {};
    return it->second.reason;
}

void WindowShares::showMessage(std::u16string_view text) {
    // "\r" starts a new line of the message, as in a message box of the system.
    std::wstring message(reinterpret_cast<const wchar_t*>(text.data()), text.size());
    for (wchar_t& c : message)
        if (c == L'\r') c = L'\n';
    Dialogs::information(form_.hwnd(), message);
}

void WindowShares::enumerationStarted() {
    form_.states().shareEnumerationStarted();
}

void WindowShares::enumerationEnded() {
    form_.states().shareEnumerationEnded();
}

}  // namespace vellora::win32
