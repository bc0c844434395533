#include <windows.h>

#include "platform/clock.h"

namespace vellora::platform {
namespace {

// The offset the system's conversion of a file time to local time applies now.
class WindowsClock final : public Clock {
  public:
    std::int64_t utcOffsetSecondsNow() const override {
        FILETIME now, local;
        GetSystemTimeAsFileTime(&now);
        if (!FileTimeToLocalFileTime(&now, &local)) return 0;
        auto value = [](const FILETIME& t) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                             t.dwLowDateTime);
        };
        const std::int64_t delta = value(local) - value(now);
        // Whole minutes: the two readings of the clock are one instant.
        return (delta + (delta >= 0 ? 300'000'000 : -300'000'000)) / 600'000'000 * 60;
    }
};

}  // namespace

const Clock& systemClock() {
    static const WindowsClock clock;
    return clock;
}

}  // namespace vellora::platform
