#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/dispatcher.h"
#include "platform/share_enumerator.h"

namespace vellora::network {

// Shown when the SMB client cannot be set up at all ("\r" starts a new line).
inline constexpr std::u16string_view kShareClientMissingMessage =
    u"Файл NETAPI32.DLL не найден!\rЗапустите команду SFC /scannow";

// The window as the share enumeration sees it: the server editor, the hidden-shares option and
// the share list. The window, the command line and the tests each implement it. Main thread only.
class ShareView {
  public:
    virtual ~ShareView() = default;

    virtual int serverLineCount() = 0;                 // lines of CBServerName
    virtual std::u16string serverLine(int index) = 0;  // 0-based, the text as it stands
    virtual bool hiddenShares() = 0;                   // CBAdminShares

    virtual void clearShareList() = 0;  // ListBox1
    virtual void appendShareEntry(const std::u16string& entry) = 0;
    virtual void markServerLineRed(int lineNumber) = 0;  // counted from 1
    virtual void setTypingColourBlack() = 0;
    virtual void showMessage(std::u16string_view text) = 0;

    // Started: Button1 and Button2 disabled, the busy indicator shown. Ended: the reverse.
    virtual void enumerationStarted() = 0;
    virtual void enumerationEnded() = 0;

    // A server could not be asked, with the system's reason (before its line turns red).
    virtual void serverFailed(int /*lineNumber*/, std::u16string_view /*server*/,
                              std::u16string_view /*reason*/) {}
    // A server answered with its shares (none, perhaps): its line no longer names a failure.
    virtual void serverAnswered(int /*lineNumber*/) {}
};

// "Получить список расшаренных папок": one worker thread per server line, strictly one after the
// other in line order. The main thread never waits: each worker hands its result to the main
// thread through the dispatcher, and the next worker starts when that result has been applied,
// so the window's own loop keeps running all the while.
class ShareEnumeration {
  public:
    ShareEnumeration(ShareView& view, std::shared_ptr<const platform::ShareEnumerator> enumerator,
                     common::Dispatcher& dispatcher);
    // Shuts down; a worker still waiting for its server is left to end on its own.
    ~ShareEnumeration();
    ShareEnumeration(const ShareEnumeration&) = delete;
    ShareEnumeration& operator=(const ShareEnumeration&) = delete;

    void enumerateShares();
    bool running() const { return running_; }

    // The window is going away: no further worker starts, and nothing the running one finds
    // reaches the view. Returns at once, whatever the running worker's server does.
    void shutdown();

  private:
    struct Link;
    struct Result;

    // Starts the worker of line index, or ends the run after the last line.
    void startWorker(int index);
    void workerDone(int index, const std::u16string& server, bool hiddenShares,
                    const std::optional<platform::ShareListing>& listing);
    void apply(int index, const std::u16string& server, bool hiddenShares,
               const std::optional<platform::ShareListing>& listing);

    ShareView& view_;
    std::shared_ptr<const platform::ShareEnumerator> enumerator_;
    std::shared_ptr<Link> link_;
    std::thread worker_;
    int lineCount_ = 0;
    bool running_ = false;
    bool shutDown_ = false;
};

}  // namespace vellora::network
