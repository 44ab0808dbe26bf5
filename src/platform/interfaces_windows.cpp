// winsock2.h must come before the headers that include windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/interfaces.h"

namespace tarv::platform {

namespace {

std::vector<std::uint8_t> bytesOf(const void* data, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(data);
  return {first, first + size};
}

// Copies the bytes, since the SOCKET_ADDRESS points into the buffer of InterfaceAddresses, which
// is gone when that returns. A null address or another family leaves isNetwork false and ip empty.
InterfaceAddress entryOf(const SOCKET_ADDRESS& address) {
  InterfaceAddress out;
  if (address.lpSockaddr == nullptr) return out;
  switch (address.lpSockaddr->sa_family) {
    case AF_INET: {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
      out.isNetwork = true;
      out.ip = bytesOf(&v4->sin_addr, sizeof v4->sin_addr);
      break;
    }
    case AF_INET6: {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
      out.isNetwork = true;
      out.ip = bytesOf(&v6->sin6_addr, sizeof v6->sin6_addr);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

Result<std::vector<InterfaceAddress>> InterfaceAddresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size is known only by asking; it may grow between two calls,
  // so the buffer grows until one call fits. 8-byte elements keep the
  // records aligned.
  ULONG size = 16 * 1024;
  std::vector<std::uint64_t> buffer;
  // Set to an overflow so that the loop makes its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // If the list outgrows the fourth buffer too, rc is still ERROR_BUFFER_OVERFLOW and is reported
  // as an error below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // The + 1 makes up for the division rounding down: 16384 bytes give 2049 elements, so size
    // becomes 16392. After an overflow, size holds what the call said it needs, and the next round
    // grows to that.
    buffer.resize(size / sizeof(std::uint64_t) + 1);
    size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<InterfaceAddress> out;
  // No addresses at all is an empty list, not a failure.
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) {
    return Error::New("GetAdaptersAddresses: " +
                      std::system_category().message(static_cast<int>(rc)));
  }
  // The records link to each other inside buffer, so it must not be resized during the walk. An
  // adapter gives one entry for each unicast address, and none if it has none.
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      out.push_back(entryOf(unicast->Address));
    }
  }
  return out;
}

}  // namespace tarv::platform
