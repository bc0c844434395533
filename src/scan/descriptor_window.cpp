/*
 * Holds walk reports in arrival order while their descriptors are read ahead, numbering the slots
 * from first_. add queues the reports, marking those that need a read as Waiting; startRead claims
 * the next Waiting slot and finishRead marks it Ready. tellOwner hands out the ready callback once
 * a ready run builds up, and take removes only the ready front, so a slow read holds back every
 * later report.
 */
#include "scan/descriptor_window.h"

#include <algorithm>

namespace vellora::scan {

void DescriptorWindow::begin(std::function<void()> ready) {
    clear();
    ready_ = std::move(ready);
}

void DescriptorWindow::clear() {
    // Dropped slots still advance first_, so the numbers startRead gives out never match those of
    // later slots.
    first_ += slots_.size();
    slots_.clear();
    nextRead_ = first_;
    waiting_ = 0;
    told_ = false;
}

bool DescriptorWindow::add(std::vector<WalkReport>& reports, Clock::time_point now,
                           const std::function<bool(const WalkReport&)>& readAhead) {
    bool anyRead = false;
    for (WalkReport& report : reports) {
        const bool read = readAhead(report);
        Slot& slot = slots_.emplace_back();
        slot.report = std::move(report);
        slot.at = now;
        if (read) {
            ++waiting_;
            anyRead = true;
        } else {
            slot.state = Slot::State::Ready;
        }
    }
    return anyRead;
}

std::optional<DescriptorWindow::Read> DescriptorWindow::startRead() {
    if (waiting_ == 0) return std::nullopt;
    // Reports that needed no read may have been taken before the readers came to them.
    nextRead_ = std::max(nextRead_, first_);
    while (slots_[nextRead_ - first_].state != Slot::State::Waiting) ++nextRead_;
    Slot& slot = slots_[nextRead_ - first_];
    slot.state = Slot::State::Reading;
    --waiting_;
    return Read{nextRead_++, slot.report.path};
}

void DescriptorWindow::finishRead(std::uint64_t number, std::optional<platform::FolderRead> read,
                                  Clock::time_point now) {
    // A slot being read is never taken (it is not ready), so it is still in the window.
    Slot& done = slots_[number - first_];
    done.report.read = std::move(read);
    done.state = Slot::State::Ready;
    done.at = now;
}

std::function<void()> DescriptorWindow::tellOwner(Clock::time_point now, bool walkIdle) {
    if (told_ || !ready_ || slots_.empty() || slots_.front().state != Slot::State::Ready)
        return nullptr;
    std::size_t run = 0;
    for (const Slot& slot : slots_) {
        // run counts the ready front up to batch_. With batch_ 4 and slots Ready, Ready, Waiting,
        // run is 2, so only an idle walk or batchWait_ passing on the front slot tells the owner.
        if (slot.state != Slot::State::Ready || ++run >= batch_) break;
    }
    if (run < batch_ && !walkIdle && now - slots_.front().at < batchWait_) return nullptr;
    told_ = true;
    return ready_;
}

bool DescriptorWindow::holdingReady() const {
    return !told_ && !slots_.empty() && slots_.front().state == Slot::State::Ready;
}

std::vector<WalkReport> DescriptorWindow::take() {
    std::vector<WalkReport> out;
    while (!slots_.empty() && slots_.front().state == Slot::State::Ready) {
        out.push_back(std::move(slots_.front().report));
        slots_.pop_front();
        ++first_;
    }
    // Only an empty take clears told_, so after a non-empty one the owner is not told again until
    // a later take comes back empty.
    if (out.empty()) told_ = false;
    return out;
}

}  // namespace vellora::scan
