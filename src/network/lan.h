// The machine's address on the local network: the IPv4 address under which
// other devices reach the server, for the URLs that the access information
// reports.
//
// Keeps no state; callable from any thread at once.
#pragma once

#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace tarv::network {

// The address returned when no interface has a usable one.
inline constexpr const char* kLoopbackIP = "127.0.0.1";

// Picks the first usable IPv4 address of `addresses`, in their order, as
// dotted-decimal text. Entries that are no interface network are skipped; a
// 16-byte address counts only as an IPv4-mapped address (::ffff:a.b.c.d),
// any other length is skipped; loopback addresses (127.x.x.x) are skipped.
// Returns "127.0.0.1" when none qualifies.
std::string SelectLANIP(const std::vector<platform::InterfaceAddress>& addresses);

// SelectLANIP over the interface list read afresh from the system. Never
// fails: when the list cannot be read, returns "127.0.0.1".
std::string GetLANIP();

}  // namespace tarv::network
