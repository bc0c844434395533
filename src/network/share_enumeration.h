#pragma once
#include <map>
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
//
// A script's audit of many servers may ask several at once (setConcurrentServers): their results
// are still applied in line order, so the view sees the very calls of one server at a time, and a
// server that does not answer holds back only the applying of the lines after it.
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

    // How many servers are asked at once (1 unless set; at least 1). Each worker still takes its
    // line's text when it starts; with more than one, later lines are read before earlier ones
    // are applied.
    void setConcurrentServers(int count) { concurrent_ = count < 1 ? 1 : count; }

    // The window is going away: no further worker starts, and nothing the running one finds
    // reaches the view. Returns at once, whatever the running worker's server does.
    void shutdown();

  private:
    struct Link;

    // A line's outcome, waiting for the lines before it to be applied. No listing: nothing to
    // apply (the line was removed, no thread could ask, or an unexpected error).
    struct Outcome {
        std::u16string server;
        bool hiddenShares = false;
        std::optional<platform::ShareListing> listing;
    };

    // Applies the outcomes that are next in line order, starts workers up to the number allowed,
    // and ends the run once every line is applied.
    void advance();
    // Starts the worker of line `index`, or keeps its outcome when it needs none.
    void startWorker(int index);
    void workerDone(int index, Outcome outcome);
    void apply(int index, const Outcome& outcome);

    ShareView& view_;
    std::shared_ptr<const platform::ShareEnumerator> enumerator_;
    std::shared_ptr<Link> link_;
    std::map<int, std::thread> workers_;  // by line index
    std::map<int, Outcome> done_;         // by line index, not applied yet
    int concurrent_ = 1;
    int lineCount_ = 0;
    int nextStart_ = 0;
    int nextApply_ = 0;
    bool applying_ = false;
    bool running_ = false;
    bool shutDown_ = false;
};

}  // namespace vellora::network
