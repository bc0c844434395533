/*
 * Turns file times into local day-counted date-times and checks such values against inclusive
 * bounds that may be dates, times of day or full stamps.
 */
#include "walker/date_time.h"

#include <cmath>

namespace vellora::walker {
namespace {
constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1601-01-01 to 1899-12-30.
constexpr std::int64_t kDaysTo1899 = 109'205;
}  // namespace

TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds) {
    // The offset is scaled to the file time's 100 ns units; a stamp shifted before 1601 is held at
    // 1601.
    std::int64_t local = static_cast<std::int64_t>(fileTime) + utcOffsetSeconds * 10'000'000;
    if (local < 0) local = 0;
    std::int64_t ms = local / 10'000;
    // When ms spans 109,206.5 days, days is 1 and fraction 0.5, giving 1.5.
    std::int64_t days = ms / kMsPerDay - kDaysTo1899;
    double fraction = static_cast<double>(ms % kMsPerDay) / static_cast<double>(kMsPerDay);
    // Before 1899-12-30 the day count is negative and the time of day still counts away from it.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool isDateTimeInRange(TDateTime value, TDateTime before, TDateTime after) {
    auto whole = [](double v) { return std::trunc(v); };
    auto frac = [](double v) { return v - std::trunc(v); };
    if (before != 0) {
        if (frac(before) == 0) {
            // With before 45000.0, a value of 45000.9 passes, since only its whole days count.
            if (whole(value) > before) return false;
        } else if (whole(before) == 0) {
            // With before 0.5, a value of 3.75 fails on its time of day, 0.75.
            if (frac(value) > before) return false;
        } else if (value > before) {
            return false;
        }
    }
    if (after != 0) {
        if (frac(after) == 0) {
            if (whole(value) < after) return false;
        } else if (whole(after) == 0) {
            if (frac(value) < after) return false;
        } else if (value < after) {
            return false;
        }
    }
    return true;
}

}  // namespace vellora::walker
