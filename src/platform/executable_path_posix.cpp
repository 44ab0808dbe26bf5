/*
 * Finds the running executable by one of two routes chosen at compile time. On Apple systems the
 * loader reports a path that realpath then resolves; elsewhere the /proc/self/exe link is read.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/executable_path.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <climits>
#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace tarv::platform {

namespace {

Error systemError(std::string_view what, int code) {
  return Error::New(std::string(what) + ": " + std::generic_category().message(code));
}

}  // namespace

#if defined(__APPLE__)

Result<std::filesystem::path> ExecutablePath() {
  uint32_t size = 0;
  // With size 0 this call only stores the needed length, terminator included, in size.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) {
    return Error::New("executable path: buffer too small");
  }
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) {
    return systemError("realpath " + std::string(raw.c_str()), errno);
  }
  return std::filesystem::path(resolved);
}

#else

Result<std::filesystem::path> ExecutablePath() {
  // The link's target is read into a buffer that grows until it fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return systemError("readlink /proc/self/exe", errno);
    // readlink cuts a long target without an error, so a full buffer counts as truncated: 256
    // bytes returned into 256 lead to another try with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

#endif

}  // namespace tarv::platform
