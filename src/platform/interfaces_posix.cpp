/*
 * Walks the linked list that getifaddrs allocates and copies each node's address bytes out, so
 * that the result stays valid once the list is freed. A node without an address, or of a family
 * other than IPv4 and IPv6, still gives an entry, with isNetwork false and ip empty.
 */
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/interfaces.h"

namespace tarv::platform {

namespace {

std::vector<std::uint8_t> bytesOf(const void* data, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(data);
  return {first, first + size};
}

InterfaceAddress entryOf(const ifaddrs& entry) {
  InterfaceAddress out;
  if (entry.ifa_addr == nullptr) return out;
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
      out.isNetwork = true;
      out.ip = bytesOf(&v4->sin_addr, sizeof v4->sin_addr);
      break;
    }
    case AF_INET6: {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
      out.isNetwork = true;
      out.ip = bytesOf(&v6->sin6_addr, sizeof v6->sin6_addr);
      break;
    }
    default:  // link-layer and other families
      break;
  }
  return out;
}

}  // namespace

Result<std::vector<InterfaceAddress>> InterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Error::New("getifaddrs: " + std::generic_category().message(errno));
  }
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    out.push_back(entryOf(*entry));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tarv::platform
