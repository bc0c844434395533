#pragma once
#include <cstdint>

namespace vellora::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Offset of local time from UTC in force right now, in seconds (east positive). File times are
    // converted with this one offset, whatever the date of the stamp.
    virtual std::int64_t utcOffsetSecondsNow() const = 0;
};

const Clock& systemClock();

}  // namespace vellora::platform
