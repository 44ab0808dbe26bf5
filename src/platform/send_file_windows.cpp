#include <winsock2.h>
// After winsock2.h:
#include <mswsock.h>
#include <versionhelpers.h>

#include "platform/send_file.h"

namespace tarv::platform {

SendResult SendSome(std::intptr_t socket, const char* data, std::size_t size, bool) {
  const int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n >= 0) return {static_cast<std::size_t>(n), false, false};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {0, true, false};
  return {0, false, true};
}

// Not used here (kCanSendFile is false): StartTransmitFile sends files.
SendResult SendFileSome(std::intptr_t, const ReadOnlyFile&, std::uint64_t, std::uint64_t) {
  return {0, false, true};
}

bool TransmitFileUnlimited() {
  static const bool server = IsWindowsServer();
  return server;
}

unsigned long StartTransmitFile(std::intptr_t socket, const ReadOnlyFile& file,
                                std::uint64_t offset, std::uint32_t length, std::string_view head,
                                void* overlapped) {
  auto* at = static_cast<OVERLAPPED*>(overlapped);
  at->Offset = static_cast<DWORD>(offset);
  at->OffsetHigh = static_cast<DWORD>(offset >> 32);
  TRANSMIT_FILE_BUFFERS buffers{};
  buffers.Head = const_cast<char*>(head.data());
  buffers.HeadLength = static_cast<DWORD>(head.size());
  // No file at all sends the head alone: a length of 0 would mean the
  // whole file.
  const HANDLE from = length == 0 ? nullptr : reinterpret_cast<HANDLE>(file.NativeHandle());
  // Without a completion-port skip mode set on the socket, the port hands
  // back `overlapped` also when the call finishes at once.
  if (::TransmitFile(static_cast<SOCKET>(socket), from, length, 0, at,
                     head.empty() ? nullptr : &buffers, 0)) {
    return 0;
  }
  const int code = ::WSAGetLastError();
  return code == ERROR_IO_PENDING || code == WSA_IO_PENDING ? 0 : static_cast<unsigned long>(code);
}

}  // namespace tarv::platform
