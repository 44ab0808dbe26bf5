#include <winsock2.h>

#include "platform/send_file.h"

namespace tarv::platform {

SendResult SendSome(std::intptr_t socket, const char* data, std::size_t size, bool) {
  const int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n >= 0) return {static_cast<std::size_t>(n), false, false};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {0, true, false};
  return {0, false, true};
}

// Not used here (kCanSendFile is false): files are read and sent.
SendResult SendFileSome(std::intptr_t, const ReadOnlyFile&, std::uint64_t, std::uint64_t) {
  return {0, false, true};
}

}  // namespace tarv::platform
