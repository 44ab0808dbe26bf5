// The Host rule. Input: a Host header's value. Whatever it is, the rule
// answers without fault, ignores ASCII case, lets through nothing but the
// characters of addresses, names and ports, and an IPv6 literal that it
// reads comes back the same after a round trip through its groups.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/host_rule.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool hostChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tarv::access::AllowedHosts allowed({"desk-pc", "venue.lan"}, {"scores.example"});
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  const bool ok = tarv::access::IsAllowedHost(host, allowed);

  std::string upper(host);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  require(tarv::access::IsAllowedHost(upper, allowed) == ok);
  if (ok) {
    for (char c : host) require(hostChar(c));
  }

  if (const auto v6 = tarv::access::ParseIPv6(host)) {
    std::string text;
    for (std::size_t g = 0; g < 16; g += 2) {
      char group[8];
      std::snprintf(group, sizeof group, "%s%x", g == 0 ? "" : ":", ((*v6)[g] << 8) | (*v6)[g + 1]);
      text += group;
    }
    require(tarv::access::ParseIPv6(text) == v6);
  }
  return 0;
}
