/*
 * Decides whether a URL points at the overlay page of this very server. ThisMachineNow gathers the
 * port, names and network addresses the server can be reached by, and LoadsOverlay splits the URL
 * with placeOf and compares port, host and path with them. A URL that cannot be split counts as
 * not loading the overlay.
 */
#include "broadcast/overlay_url.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "access/host_rule.h"
#include "platform/host_name.h"
#include "platform/interfaces.h"
#include "util/lower_case.h"

namespace tarv::broadcast {

namespace {

struct Place {
  std::string host;  // lower case, brackets and a final dot taken off
  int port = 0;
  // From the first slash, question mark or hash on, so it includes the query. It points into the
  // URL given to placeOf and is valid only as long as that text.
  std::string_view path;
};

std::optional<Place> placeOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = text::ToLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  Place place;
  place.path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Drops a user name and password before the host; the last @ is the one that separates them.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets enclose an IPv6 address, whose own colons must not be taken for the port's:
  // [::1]:8080 gives the host ::1 and the port 8080.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  place.host = text::ToLower(host);
  if (port.empty()) {
    place.port = scheme == "https" ? 443 : 80;
  } else {
    const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), place.port);
    // The whole text has to be a number that fits an int, so 80x is refused.
    if (ec != std::errc() || p != port.data() + port.size()) return std::nullopt;
  }
  return place;
}

// Expects the host as placeOf leaves it, in lower case, since names are compared exactly.
// Addresses are compared as bytes, so different spellings of one IPv6 address match.
bool isThisMachine(const std::string& host, const ThisMachine& machine) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::vector<std::uint8_t> bytes;
  if (const auto v4 = access::ParseIPv4(host)) {
    if ((*v4)[0] == 127) return true;
    bytes.assign(v4->begin(), v4->end());
  } else if (const auto v6 = access::ParseIPv6(host)) {
    bytes.assign(v6->begin(), v6->end());
    static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(bytes.begin(), bytes.end(), std::begin(kLoopback))) return true;
  } else {
    return std::find(machine.names.begin(), machine.names.end(), host) != machine.names.end();
  }
  return std::find(machine.addresses.begin(), machine.addresses.end(), bytes) !=
         machine.addresses.end();
}

}  // namespace

ThisMachine ThisMachineNow(int port) {
  ThisMachine machine;
  machine.port = port;
  machine.names = access::AllowedHosts(platform::ThisMachineName(), {}).names();
  // If the interfaces cannot be read, the list stays empty, and loopback addresses and names still
  // match.
  if (auto addresses = platform::InterfaceAddresses()) {
    for (const platform::InterfaceAddress& address : addresses.value()) {
      if (address.isNetwork) machine.addresses.push_back(address.ip);
    }
  }
  return machine;
}

bool LoadsOverlay(std::string_view url, const ThisMachine& machine) {
  const auto place = placeOf(url);
  if (!place || place->port != machine.port || !isThisMachine(place->host, machine)) return false;
  constexpr std::string_view kOverlay = "/overlay";
  if (!place->path.starts_with(kOverlay)) return false;
  const std::string_view after = place->path.substr(kOverlay.size());
  // The prefix must end at a boundary: /overlay, /overlay/a and /overlay?x=1 match, /overlays does
  // not.
  return after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#';
}

}  // namespace tarv::broadcast
