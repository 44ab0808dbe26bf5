// Sending to a connected, non-blocking socket without waiting: bytes from
// memory, or a stretch of a file straight from the system's cache without
// copying it through this process (sendfile on Linux).
//
// Callable from any thread, one at a time per socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace tarv::platform {

// Whether SendFile works here; elsewhere callers read the file and send.
#if defined(__linux__)
inline constexpr bool kCanSendFile = true;
#else
inline constexpr bool kCanSendFile = false;
#endif

struct SendResult {
  std::size_t sent = 0;     // bytes that went out
  bool wouldBlock = false;  // the socket took no more for now
  bool failed = false;      // the connection is broken
};

// Sends what the socket takes now of `size` bytes at `data`. With `more`,
// the system may hold them back a moment to send them with what follows.
SendResult SendSome(std::intptr_t socket, const char* data, std::size_t size, bool more = false);

// Sends what the socket takes now of `length` bytes of `file` from `offset`.
// A file that has become shorter fails.
SendResult SendFileSome(std::intptr_t socket, const ReadOnlyFile& file, std::uint64_t offset,
                        std::uint64_t length);

}  // namespace tarv::platform
