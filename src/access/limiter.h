// Slows down a device that tries keys: after five wrong keys within a
// minute from one device, that device is refused for the rest of the minute
// (counted from its first wrong key).
//
// A device is an IPv4 address, or an IPv6 address's /64 prefix: a device
// takes any address of its network's /64 and changes it over time, so a
// single IPv6 address would give it a fresh budget at will. Requests that a
// page of another site made (see Source) are counted apart from the
// device's own, so that a page open in a paired device's browser cannot
// lock that device out, while a script that only claims to be such a page
// is held back as any other.
//
// Any thread may call any member; a mutex guards the table. Only requests
// that show a key reach it, never the ordinary path of this machine.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarv::access {

// The device that the address text (as Request::remoteAddress holds it)
// stands for: an IPv4 address as it is, an IPv4-mapped IPv6 address in its
// IPv4 form, any other IPv6 address as its /64 ("2001:db8:0:7::/64", a zone
// dropped). Text that is no address stands for itself.
std::string DeviceOf(std::string_view address);

// Who asked: the device itself (its user, or a program on it), or a page of
// another site open in its browser.
enum class Source { kDevice, kOtherSite };

class WrongKeyLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxWrong = 5;
  static constexpr auto kWindow = std::chrono::minutes(1);

  // How long the device at `address` is still refused for requests from
  // `source` at `now`; zero when it is not.
  Clock::duration Refused(std::string_view address, Source source, Clock::time_point now);

  // Counts a wrong key from `source` on the device at `address`. Returns
  // true when this key reaches the limit: the caller logs it, once per
  // device, source and minute.
  bool Wrong(std::string_view address, Source source, Clock::time_point now);

 private:
  struct Window {
    Clock::time_point start;
    int wrong = 0;
  };
  static std::string keyOf(std::string_view address, Source source);
  void prune(Clock::time_point now);

  std::mutex mu_;  // guards windows_
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace tarv::access
