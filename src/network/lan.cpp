/*
 * Turns the system's interface list into one dotted IPv4 text. GetLANIP reads the list and hands
 * it to SelectLANIP, which tries the entries in order, reduces each to four bytes and formats the
 * first that qualifies. An unreadable list and a list without a match end in the same loopback
 * text.
 */
#include "network/lan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tarv::network {

namespace {

using IPv4 = std::array<std::uint8_t, 4>;

// The IPv4 address that `ip` holds, directly or IPv4-mapped.
std::optional<IPv4> toIPv4(const std::vector<std::uint8_t>& ip) {
  constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  IPv4 v4;
  if (ip.size() == 4) {
    std::copy(ip.begin(), ip.end(), v4.begin());
    return v4;
  }
  // The length test must come first: std::equal reads twelve bytes from ip without checking where
  // it ends.
  if (ip.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.begin())) {
    std::copy(ip.begin() + 12, ip.end(), v4.begin());
    return v4;
  }
  return std::nullopt;
}

std::string dotted(const IPv4& v4) {
  std::string text;
  for (const std::uint8_t part : v4) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

}  // namespace

std::string SelectLANIP(const std::vector<platform::InterfaceAddress>& addresses) {
  for (const auto& address : addresses) {
    if (!address.isNetwork) continue;
    const std::optional<IPv4> v4 = toIPv4(address.ip);
    if (!v4 || (*v4)[0] == 127) continue;
    return dotted(*v4);
  }
  return kLoopbackIP;
}

std::string GetLANIP() {
  const auto addresses = platform::InterfaceAddresses();
  if (!addresses) return kLoopbackIP;
  return SelectLANIP(addresses.value());
}

}  // namespace tarv::network
