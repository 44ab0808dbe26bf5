/*
 * Counts wrong keys in one fixed window per device and source. Refused only reads the table; the
 * counts change in Wrong. Both find their entry through keyOf and judge a window by the caller's
 * `now`.
 */
#include "access/limiter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "access/host_rule.h"

namespace tarv::access {

namespace {

// Addresses kept before the table drops its ended windows.
constexpr std::size_t kPruneAt = 1024;

bool isV4Mapped(const std::array<std::uint8_t, 16>& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

}  // namespace

std::string DeviceOf(std::string_view address) {
  if (ParseIPv4(address)) return std::string(address);
  std::string_view bare = address;
  if (const auto percent = bare.find('%'); percent != std::string_view::npos) {
    bare = bare.substr(0, percent);
  }
  const std::optional<std::array<std::uint8_t, 16>> ip = ParseIPv6(bare);
  if (!ip) return std::string(address);
  const auto& b = *ip;
  char text[48];
  if (isV4Mapped(b)) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return text;
  }
  // The four groups of the prefix, each without leading zeros; trailing
  // zero groups are left to the "::".
  int groups = 4;
  while (groups > 0 && b[2 * (groups - 1)] == 0 && b[2 * groups - 1] == 0) --groups;
  std::string out;
  for (int g = 0; g < groups; ++g) {
    std::snprintf(text, sizeof text, "%x:", (b[2 * g] << 8) | b[2 * g + 1]);
    out += text;
  }
  // "fe80::1" keeps one group, so "fe80:" becomes "fe80::/64"; "::1" keeps none, and the lone ":"
  // makes it "::/64".
  return (out.empty() ? ":" : out) + ":/64";
}

std::string WrongKeyLimiter::keyOf(std::string_view address, Source source) {
  std::string key = DeviceOf(address);
  // The suffix gives the same device a second entry with a count of its own.
  if (source == Source::kOtherSite) key += " other-site";
  return key;
}

WrongKeyLimiter::Clock::duration WrongKeyLimiter::Refused(std::string_view address, Source source,
                                                          Clock::time_point now) {
  const std::string key = keyOf(address, source);
  std::lock_guard lock(mu_);
  const auto it = windows_.find(key);
  if (it == windows_.end() || it->second.wrong < kMaxWrong) return Clock::duration::zero();
  const Clock::time_point end = it->second.start + kWindow;
  return now < end ? end - now : Clock::duration::zero();
}

bool WrongKeyLimiter::Wrong(std::string_view address, Source source, Clock::time_point now) {
  std::string key = keyOf(address, source);
  std::lock_guard lock(mu_);
  // Pruning comes before the lookup, so it cannot erase the entry that `window` refers to. Running
  // windows stay, so it ends no refusal early.
  if (windows_.size() >= kPruneAt) prune(now);
  Window& window = windows_[std::move(key)];
  // A new entry has `wrong` at 0 and starts now, as does an ended one. Later wrong keys leave
  // `start` alone and do not prolong the refusal.
  if (window.wrong == 0 || now >= window.start + kWindow) window = Window{now, 0};
  ++window.wrong;
  // Equality rather than ">=": the sixth wrong key in a window returns false, so the limit is
  // reported once.
  return window.wrong == kMaxWrong;
}

void WrongKeyLimiter::prune(Clock::time_point now) {
  std::erase_if(windows_, [now](const auto& entry) { return now >= entry.second.start + kWindow; });
}

}  // namespace tarv::access
