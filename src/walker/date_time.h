#pragma once
#include <cstdint>

namespace vellora::walker {

// Days since 1899-12-30 plus the time of day as a fraction; 0 means "not set" in the criteria.
using TDateTime = double;

// A UTC file time (100 ns units since 1601-01-01) as a local date-time, shifted by the given offset
// from UTC (the one in force when the walk runs, whatever the stamp's date) and cut to whole
// milliseconds.
TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds);

// Before and After are inclusive bounds, 0 meaning none. A bound with no fraction is a date alone
// and is compared with Value's whole days; a bound with no whole days is a time of day alone and is
// compared with Value's fraction; any other bound is compared with Value itself.
bool isDateTimeInRange(TDateTime value, TDateTime before, TDateTime after);

}  // namespace vellora::walker
