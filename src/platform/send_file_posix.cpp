#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/send_file.h"

#if !defined(MSG_NOSIGNAL)
#define MSG_NOSIGNAL 0  // macOS: no such flag; SendSome is unused there
#endif

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace tarv::platform {

namespace {

SendResult fromCount(long n) {
  SendResult r;
  if (n >= 0) {
    r.sent = static_cast<std::size_t>(n);
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    r.wouldBlock = true;
  } else {
    r.failed = true;
  }
  return r;
}

}  // namespace

bool TransmitFileUnlimited() { return false; }

SendResult SendSome(std::intptr_t socket, const char* data, std::size_t size, bool more) {
#if defined(MSG_MORE)
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
#else
  (void)more;
  const int flags = MSG_NOSIGNAL;
#endif
  long n;
  do {
    n = ::send(static_cast<int>(socket), data, size, flags);
  } while (n < 0 && errno == EINTR);
  return fromCount(n);
}

SendResult SendFileSome(std::intptr_t socket, const ReadOnlyFile& file, std::uint64_t offset,
                        std::uint64_t length) {
#if defined(__linux__)
  // sendfile has no MSG_NOSIGNAL: a peer that has gone must not stop the
  // process with SIGPIPE.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  auto at = static_cast<off_t>(offset);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
  long n;
  do {
    n = ::sendfile(static_cast<int>(socket), static_cast<int>(file.NativeHandle()), &at, want);
  } while (n < 0 && errno == EINTR);
  SendResult r = fromCount(n);
  // Nothing sent of a stretch that was asked for: the file is shorter now.
  if (n == 0 && want > 0) r.failed = true;
  return r;
#else
  (void)socket, (void)file, (void)offset, (void)length;
  return {0, false, true};
#endif
}

}  // namespace tarv::platform
