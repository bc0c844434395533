/*
 * Gives the local time zone's offset from UTC in seconds at the moment of the call, through one
 * process-wide clock that systemClock hands out.
 */
#include <ctime>

#include "platform/clock.h"

namespace vellora::platform {
namespace {

class PosixClock final : public Clock {
  public:
    std::int64_t utcOffsetSecondsNow() const override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Seconds east of UTC, including any daylight saving in force now: for example, 3600 at
        // UTC+1.
        return local.tm_gmtoff;
    }
};

}  // namespace

const Clock& systemClock() {
    static const PosixClock clock;
    return clock;
}

}  // namespace vellora::platform
