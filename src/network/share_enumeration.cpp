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
    // Joining could wait for a server's whole time-out; the workers end on their own and find
    // the link closed.
    for (auto& [index, worker] : workers_)
        if (worker.joinable()) worker.detach();
    workers_.clear();
    done_.clear();
    running_ = false;
}

void ShareEnumeration::enumerateShares() {
    if (running_ || shutDown_) return;
    view_.clearShareList();
    running_ = true;
    view_.enumerationStarted();
    // The number of lines is fixed now; lines added or removed during the run change nothing.
    lineCount_ = view_.serverLineCount();
    nextStart_ = 0;
    nextApply_ = 0;
    advance();
}

void ShareEnumeration::advance() {
    // A view call that runs the event loop (a message box) may hand on another worker's outcome
    // meanwhile: it waits in done_, and the loop below applies it in its turn.
    if (applying_) return;
    applying_ = true;
    std::exception_ptr error;
    for (bool moved = true; moved && !shutDown_;) {
        moved = false;
        for (auto it = done_.find(nextApply_); !shutDown_ && it != done_.end();
             it = done_.find(nextApply_)) {
            const Outcome next = std::move(it->second);
            done_.erase(it);
            const int at = nextApply_++;
            try {
                apply(at, next);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            moved = true;
        }
        // The next servers are asked whatever happened to the results before them.
        while (!shutDown_ && nextStart_ < lineCount_ &&
               static_cast<int>(workers_.size()) < concurrent_) {
            startWorker(nextStart_++);
            moved = true;
        }
    }
    applying_ = false;
    if (!shutDown_ && running_ && nextApply_ >= lineCount_ && workers_.empty()) {
        running_ = false;
        view_.enumerationEnded();
    }
    if (error) std::rethrow_exception(error);
}

void ShareEnumeration::startWorker(int index) {
    // A line removed since the start is no longer there to ask.
    if (index >= view_.serverLineCount()) {
        done_.emplace(index, Outcome{});
        return;
    }
    // The worker's input is fixed when it starts.
    std::u16string server(serverNameOfLine(view_.serverLine(index)));
    const bool hidden = view_.hiddenShares();
    try {
        workers_.emplace(
            index,
            std::thread([this, link = link_, enumerator = enumerator_, index, server, hidden] {
                Outcome outcome{server, hidden, std::nullopt};
                try {
                    // A line that is no server name fails like a server that cannot be asked:
                    // the SMB client would read parts of it as a user or a port.
                    if (std::u16string fault = serverNameFault(server); !fault.empty())
                        outcome.listing = platform::ShareListing{
                            platform::ShareListing::Status::Failed, {}, std::move(fault)};
                    else
                        outcome.listing = enumerator->enumerate(server);
                } catch (...) {
                    // An unexpected error ends this server silently: no entries, no red mark.
                }
                common::MutexLock lock(link->mutex);
                if (!link->dispatcher) return;
                link->dispatcher->post([this, link, index, outcome = std::move(outcome)]() mutable {
                    if (!link->open()) return;
                    workerDone(index, std::move(outcome));
                });
            }));
    } catch (const std::exception&) {
        // No thread for this server (the system is out of them): it ends silently too.
        done_.emplace(index, Outcome{});
    }
}

void ShareEnumeration::workerDone(int index, Outcome outcome) {
    // The worker's hand-off was its last action.
    if (auto it = workers_.find(index); it != workers_.end()) {
        if (it->second.joinable()) it->second.join();
        workers_.erase(it);
    }
    done_.emplace(index, std::move(outcome));
    advance();
}

void ShareEnumeration::apply(int index, const Outcome& outcome) {
    const auto& listing = outcome.listing;
    const auto& server = outcome.server;
    const bool hiddenShares = outcome.hiddenShares;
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
