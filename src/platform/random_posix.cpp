#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace tarv::platform {

// getentropy draws from the kernel's random source (getrandom(2) on Linux),
// the same one that seeds every user-space generator, and never returns
// before that source is ready; it gives at most 256 bytes a call.
Error SecureRandomBytes(std::span<std::uint8_t> out) {
  constexpr std::size_t kMostPerCall = 256;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(kMostPerCall, out.size() - done);
    if (::getentropy(out.data() + done, n) != 0) {
      return Error::New(std::string("random bytes: ") + std::strerror(errno));
    }
    done += n;
  }
  return {};
}

}  // namespace tarv::platform
