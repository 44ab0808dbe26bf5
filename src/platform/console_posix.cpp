/*
 * Hands text to a standard descriptor until all is written or a write fails.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace tarv::platform {

void WriteToConsole(Stream stream, std::string_view text) {
  const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Interrupted before any byte was written, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tarv::platform
