#pragma once
// The window of a walk's reports between the walker and the owner thread: the reports in the
// walk's order, the folder descriptors among them that workers read ahead, and when the owner is
// told that the oldest ones are ready. Not thread-safe by itself: ReadAhead holds it under its
// lock, and lets the lock go for the reads and for telling the owner.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/walk_report.h"

namespace vellora::scan {

class DescriptorWindow {
  public:
    using Clock = std::chrono::steady_clock;

    // Owner tells: when `batch` reports are ready from the oldest on, or the oldest has waited
    // `batchWait`, or the walk is idle.
    DescriptorWindow(std::size_t batch, std::chrono::milliseconds batchWait)
        : batch_(batch), batchWait_(batchWait) {}

    // A walk begins: `ready` tells the owner (see tellOwner).
    void begin(std::function<void()> ready);
    // Drops every report not yet taken; reads under way find their slot gone (finishRead).
    void clear();

    // The reports join the window; those `readAhead` picks wait for a worker, the others are ready
    // at once. Whether any waits for a worker.
    bool add(std::vector<WalkReport>& reports, Clock::time_point now,
             const std::function<bool(const WalkReport&)>& readAhead);

    // A descriptor a worker reads next: its place and the folder.
    struct Read {
        std::uint64_t number;
        std::u16string path;
    };
    bool anyToRead() const { return waiting_ > 0; }
    std::optional<Read> startRead();
    // The read of `number` ended; it was started in this walk (the caller checks its generation).
    void finishRead(std::uint64_t number, std::optional<platform::FolderRead> read,
                    Clock::time_point now);

    // The owner's callback when it is to be told now that the oldest report is ready, by the batch
    // rules: then it counts as told until take() finds none, so exactly one thread tells. The
    // caller calls it after letting its lock go.
    std::function<void()> tellOwner(Clock::time_point now, bool walkIdle);
    bool told() const { return told_; }
    // Ready reports held back for a batch (a worker watches the clock for them).
    bool holdingReady() const;

    // The ready reports from the oldest on, in order; none clears `told`.
    std::vector<WalkReport> take();

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }

  private:
    struct Slot {
        enum class State { Waiting, Reading, Ready };
        WalkReport report;
        State state = State::Waiting;
        Clock::time_point at;  // when it was handed on, then when it became ready
    };

    const std::size_t batch_;
    const std::chrono::milliseconds batchWait_;
    std::function<void()> ready_;
    bool told_ = false;  // the owner was told the oldest report is ready and has not found none

    // Reports from the oldest not yet taken; first_ numbers the front one, nextRead_ the first
    // whose reading has not begun.
    std::deque<Slot> slots_;
    std::uint64_t first_ = 0;
    std::uint64_t nextRead_ = 0;
    std::size_t waiting_ = 0;  // reports whose reading has not begun
};

}  // namespace vellora::scan
