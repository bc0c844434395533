#include "network/share_enumeration.h"

#include <exception>
#include <utility>

#include "common/mutex.h"
#include "network/share_listing.h"

namespace vellora::network {

// What a worker shares with the main thread: the way to hand its result over, closed when the
// owner shuts down. A worker may outlive its owner (a server that does not answer holds it until
// the client's time-out), so it keeps the link alive and finds it closed.
struct ShareEnumeration::Link {
    explicit Link(common::Dispatcher& d) : dispatcher(&d) {}
    common::Mutex mutex;
    common::Dispatcher* dispatcher GUARDED_BY(mutex) = nullptr;

    bool open() {
        common::MutexLock lock(mutex);
        return dispatcher != nullptr;
    }
};

ShareEnumeration::ShareEnumeration(ShareView& view,
                                   std::shared_ptr<const platform::ShareEnumerator> enumerator,
                                   common::Dispatcher& dispatcher)
    : view_(view), enumerator_(std::move(enumerator)), link_(std::make_shared<Link>(dispatcher)) {}

ShareEnumeration::~ShareEnumeration() {
    shutdown();
}

void ShareEnumeration::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    {
        common::MutexLock lock(link_->mutex);
        link_->dispatcher = nullptr;
    }
    // Joining could wait for a server's whole time-out; the worker ends on its own and finds the
    // link closed.
    if (worker_.joinable()) worker_.detach();
    running_ = false;
}

void ShareEnumeration::enumerateShares() {
    if (running_ || shutDown_) return;
    view_.clearShareList();
    running_ = true;
    view_.enumerationStarted();
    // The number of lines is fixed now; lines added or removed during the run change nothing.
    lineCount_ = view_.serverLineCount();
    startWorker(0);
}

void ShareEnumeration::startWorker(int index) {
    for (; index < lineCount_; ++index) {
        if (shutDown_) return;
        // A line removed since the start is no longer there to ask.
        if (index >= view_.serverLineCount()) continue;
        // The worker's input is fixed when it starts.
        std::u16string server(serverNameOfLine(view_.serverLine(index)));
        const bool hidden = view_.hiddenShares();
        try {
            worker_ =
                std::thread([this, link = link_, enumerator = enumerator_, index, server, hidden] {
                    std::optional<platform::ShareListing> listing;
                    try {
                        // A line that is no server name fails like a server that cannot be
                        // asked: the SMB client would read parts of it as a user or a port.
                        if (std::u16string fault = serverNameFault(server); !fault.empty())
                            listing = platform::ShareListing{
                                platform::ShareListing::Status::Failed, {}, std::move(fault)};
                        else
                            listing = enumerator->enumerate(server);
                    } catch (...) {
                        // An unexpected error ends this server silently: no entries, no red mark.
                    }
                    common::MutexLock lock(link->mutex);
                    if (!link->dispatcher) return;
                    link->dispatcher->post(
                        [this, link, index, server, hidden, listing = std::move(listing)] {
                            if (!link->open()) return;
                            workerDone(index, server, hidden, listing);
                        });
                });
            return;  // the chain goes on in workerDone
        } catch (const std::exception&) {
            // No thread for this server (the system is out of them): it ends silently too.
        }
    }
    running_ = false;
    view_.enumerationEnded();
}

void ShareEnumeration::workerDone(int index, const std::u16string& server, bool hiddenShares,
                                  const std::optional<platform::ShareListing>& listing) {
    // The worker's hand-off was its last action.
    if (worker_.joinable()) worker_.join();
    std::exception_ptr error;
    try {
        apply(index, server, hiddenShares, listing);
    } catch (...) {
        error = std::current_exception();
    }
    // The next server is asked whatever happened to this one's results.
    startWorker(index + 1);
    if (error) std::rethrow_exception(error);
}

void ShareEnumeration::apply(int index, const std::u16string& server, bool hiddenShares,
                             const std::optional<platform::ShareListing>& listing) {
    if (!listing) return;
    using Status = platform::ShareListing::Status;
    switch (listing->status) {
        case Status::ClientUnavailable:
            view_.serverFailed(index + 1, server, listing->error);
            view_.showMessage(kShareClientMissingMessage);
            return;
        case Status::Failed:
            view_.serverFailed(index + 1, server, listing->error);
            view_.markServerLineRed(index + 1);
            return;
        case Status::Ok:
            view_.serverAnswered(index + 1);
            for (const auto& share : listing->shares) {
                view_.setTypingColourBlack();
                if (isShareListed(share.name, hiddenShares))
                    view_.appendShareEntry(shareEntry(server, share.name));
            }
            return;
    }
}

}  // namespace vellora::network
