#include "platform/clock.h"

namespace tarv::platform {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

std::time_t FromLocalTime(std::tm local) { return std::mktime(&local); }

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  ::gmtime_s(&out, &t);
  return out;
}

long UtcOffsetSeconds(std::time_t t) {
  // The local broken-down time read back as if it were UTC differs from `t`
  // by exactly the offset.
  std::tm local = LocalTime(t);
  return static_cast<long>(::_mkgmtime(&local) - t);
}

}  // namespace tarv::platform
