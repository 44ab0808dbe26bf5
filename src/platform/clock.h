// Wall-clock time broken down in the machine's time zone or in UTC.
// Callable from any thread.
#pragma once

#include <ctime>

namespace tarv::platform {

// The broken-down local time of `t`, in the machine's time zone.
std::tm LocalTime(std::time_t t);

// The time of `local`, a broken-down time in the machine's time zone, as
// mktime reads it: fields out of range carry over, `tm_isdst` -1 lets the
// zone decide. -1 when it cannot be told.
std::time_t FromLocalTime(std::tm local);

// The broken-down UTC time of `t`.
std::tm UtcTime(std::time_t t);

// The local time zone's offset from UTC at `t`, in seconds east of UTC.
long UtcOffsetSeconds(std::time_t t);

}  // namespace tarv::platform
