// The machine's network interface addresses, as the operating system lists
// them.
//
// Read afresh on every call; nothing is kept. Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "util/error.h"

namespace tarv::platform {

struct InterfaceAddress {
  // Whether the entry is an interface network: an IP address of an
  // interface with its mask. Other kinds of entries (link-layer addresses,
  // entries without an address) have no `ip`.
  bool isNetwork = false;
  // The address in network byte order: 4 bytes for IPv4, 16 for IPv6.
  std::vector<std::uint8_t> ip;
};

// Every interface address of the machine, in the operating system's order.
// Fails with the system's error text when the list cannot be read.
Result<std::vector<InterfaceAddress>> InterfaceAddresses();

}  // namespace tarv::platform
