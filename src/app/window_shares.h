#pragma once
#include <QObject>
#include <memory>

#include "network/share_enumeration.h"

class QKeyEvent;

namespace vellora::app {

class TForm1;

// The share enumeration as the window runs it: the server editor, the hidden-shares option and
// the share list ListBox1 seen through the enumeration's view, and the share list's keys. Owned
// by the window; the window shuts it when it closes, whatever a server does.
class WindowShares final : public QObject, public network::ShareView {
  public:
    explicit WindowShares(TForm1& form);
    ~WindowShares() override;

    network::ShareEnumeration& controller() { return *controller_; }
    // Asks servers through another enumerator (tests). Only while no enumeration runs.
    void useEnumerator(std::shared_ptr<const platform::ShareEnumerator> enumerator);

    // The window is closing: no further server is asked, nothing more reaches the controls.
    void windowClosing();

    // Ctrl+A selects every entry, Delete removes the selected ones.
    void ListBox1KeyDown(QKeyEvent* event);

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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TForm1& form_;
    std::unique_ptr<network::ShareEnumeration> controller_;
};

}  // namespace vellora::app
