#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "network/share_enumeration.h"

namespace vellora::win32 {

class TForm1;

// The share enumeration as the Win32 window runs it: the server editor, the hidden-shares option
// and the share list ListBox1 seen through the core's enumeration view. Owned by the window; the
// window shuts it when it closes, whatever a server does.
class WindowShares final : public network::ShareView {
  public:
    explicit WindowShares(TForm1& form);
    ~WindowShares() override;

    network::ShareEnumeration& controller() { return *controller_; }
    // The window is closing: no further server is asked, nothing more reaches the controls.
    void windowClosing();
    // Ctrl+A selects every entry, Delete removes the selected ones (WM_VKEYTOITEM's key); true
    // when the key was one of these.
    bool ListBox1KeyDown(WORD key);

    // ShareView
    int serverLineCount() override;
    std::u16string serverLine(int index) override;
    bool hiddenShares() override;
    void clearShareList() override;
    void appendShareEntry(const std::u16string& entry) override;
    void markServerLineRed(int lineNumber) override;
    void setTypingColourBlack() override;
    void showMessage(std::u16string_view text) override;
    void enumerationStarted() override;
    void enumerationEnded() override;
    void serverFailed(int lineNumber, std::u16string_view server,
                      std::u16string_view reason) override;
    void serverAnswered(int lineNumber) override;

    // The tooltip of server line `index` (from 0): why its server failed while the line is red
    // and still names that server; else empty.
    std::u16string lineToolTip(int index) const;

  private:
    struct Failure {
        std::u16string line;    // the line's text when its server failed
        std::u16string reason;  // as shown
    };

    TForm1& form_;
    std::unordered_map<int, Failure> failures_;  // by line, from 0
    std::unique_ptr<network::ShareEnumeration> controller_;
};

}  // namespace vellora::win32
