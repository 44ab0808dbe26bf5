#include "access/limiter.h"

namespace tarv::access {

namespace {

// Addresses kept before the table drops its ended windows.
constexpr std::size_t kPruneAt = 1024;

}  // namespace

WrongKeyLimiter::Clock::duration WrongKeyLimiter::Refused(std::string_view address,
                                                          Clock::time_point now) {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(std::string(address));
  if (it == windows_.end() || it->second.wrong < kMaxWrong) return Clock::duration::zero();
  const Clock::time_point end = it->second.start + kWindow;
  return now < end ? end - now : Clock::duration::zero();
}

bool WrongKeyLimiter::Wrong(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (windows_.size() >= kPruneAt) prune(now);
  Window& window = windows_[std::string(address)];
  if (window.wrong == 0 || now >= window.start + kWindow) window = Window{now, 0};
  ++window.wrong;
  return window.wrong == kMaxWrong;
}

void WrongKeyLimiter::prune(Clock::time_point now) {
  std::erase_if(windows_, [now](const auto& entry) { return now >= entry.second.start + kWindow; });
}

}  // namespace tarv::access
