// Slows down a device that tries keys: after five wrong keys within a
// minute from one address, that address is refused for the rest of the
// minute (counted from its first wrong key).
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

class WrongKeyLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxWrong = 5;
  static constexpr auto kWindow = std::chrono::minutes(1);

  // How long `address` is still refused at `now`; zero when it is not.
  Clock::duration Refused(std::string_view address, Clock::time_point now);

  // Counts a wrong key from `address`. Returns true when this key reaches
  // the limit: the caller logs it, once per address and minute.
  bool Wrong(std::string_view address, Clock::time_point now);

 private:
  struct Window {
    Clock::time_point start;
    int wrong = 0;
  };
  void prune(Clock::time_point now);

  std::mutex mu_;  // guards windows_
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace tarv::access
