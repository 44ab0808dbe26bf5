// Sending to a connected, non-blocking socket without waiting: bytes from
// memory, or a stretch of a file straight from the system's cache without
// copying it through this process (sendfile on Linux). On Windows the same
// is done by TransmitFile, as overlapped I/O that the caller's I/O
// completion port completes.
//
// Callable from any thread, one at a time per socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file.h"

namespace tarv::platform {

// Whether SendFileSome works here, and whether StartTransmitFile does (see
// also TransmitFileUnlimited); elsewhere callers read the file and send.
// TARV_READ_AND_SEND builds the reading path everywhere, for the benchmark
// that weighs the two.
#if defined(TARV_READ_AND_SEND)
inline constexpr bool kCanSendFile = false;
inline constexpr bool kCanTransmitFile = false;
#elif defined(__linux__)
inline constexpr bool kCanSendFile = true;
inline constexpr bool kCanTransmitFile = false;
#elif defined(_WIN32)
inline constexpr bool kCanSendFile = false;
inline constexpr bool kCanTransmitFile = true;
#else
inline constexpr bool kCanSendFile = false;
inline constexpr bool kCanTransmitFile = false;
#endif

// Whether this system runs any number of StartTransmitFile transfers at
// once: server editions of Windows. Client editions run two at a time,
// across the whole system, and hold the others back until one ends, so one
// tablet reading a large image slowly would hold up the overlay's images:
// there files are read and sent. Asked only where kCanTransmitFile holds.
bool TransmitFileUnlimited();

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

#if defined(_WIN32)
// The most of a file that one StartTransmitFile sends.
inline constexpr std::uint32_t kMaxTransmitBytes = 1u << 30;

// Starts sending `head` and then `length` bytes (at most kMaxTransmitBytes)
// of `file` from `offset` on `socket`, which must be tied to an I/O
// completion port. `overlapped` is the OVERLAPPED that the port hands back
// when the transfer ends, also when it ends at once. Returns 0 when the
// transfer is under way, or the system's error code when it did not start
// (and no completion follows).
unsigned long StartTransmitFile(std::intptr_t socket, const ReadOnlyFile& file,
                                std::uint64_t offset, std::uint32_t length, std::string_view head,
                                void* overlapped);
#endif

}  // namespace tarv::platform
