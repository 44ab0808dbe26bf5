/*
 * Wraps the C library's time conversions, with the reentrant calls filling local structs.
 */
#include "platform/clock.h"

namespace tarv::platform {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

// mktime normalizes its argument in place, here only the copy.
std::time_t FromLocalTime(std::tm local) { return std::mktime(&local); }

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  ::gmtime_r(&t, &out);
  return out;
}

long UtcOffsetSeconds(std::time_t t) { return LocalTime(t).tm_gmtoff; }

}  // namespace tarv::platform
