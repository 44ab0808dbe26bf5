// The Host rule: which names a request's "Host" header may carry.
//
// A page on another site whose name is pointed at this machine (DNS
// rebinding) reaches the server with its own name in "Host"; the rule lets
// through only IP address literals, localhost and names below it, this
// machine's own names and the names the operator lists in
// `server.allowedHosts`. Pure functions over text, and a name list made once
// at start and only read afterwards: callable from any thread, and the check
// neither allocates nor locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_name.h"

namespace tarv::access {

// The names that a Host may carry besides IP literals and localhost: this
// machine's host name alone, with ".local" and with its DNS domain, and the
// configured names. Kept in lower case; compared without regard to case.
class AllowedHosts {
 public:
  AllowedHosts() = default;
  AllowedHosts(const platform::MachineName& machine, const std::vector<std::string>& configured);

  bool Contains(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  void add(std::string_view name);
  std::vector<std::string> names_;
};

// Whether `host`, the value of a "Host" header, is allowed: an IPv4 literal
// in dotted-decimal form or a bracketed IPv6 literal, "localhost" or a name
// ending in ".localhost", or a name of `allowed`; each optionally followed by
// ":" and a port from 1 to 65535, and a name by one final dot. An empty
// value, a bad port, a bare IPv6 address and anything else is refused.
bool IsAllowedHost(std::string_view host, const AllowedHosts& allowed);

// Whether `name` is a host name as DNS writes it: labels of letters, digits,
// "-" and "_" between single dots, at most 253 characters. No port, no
// brackets, no final dot.
bool IsHostName(std::string_view name);

// The address of an IPv4 dotted-decimal literal ("192.168.1.20").
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text);
// The address of an IPv6 literal without brackets ("fe80::1",
// "::ffff:10.0.0.1"); a zone ("%eth0") is not part of it.
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text);

}  // namespace tarv::access
