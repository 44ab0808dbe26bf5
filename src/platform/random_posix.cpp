#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/random.h"

namespace tarv::platform {

Error SecureRandomBytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error::New("random bytes: too many asked for");
  }
  if (::RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char text[256];
    ::ERR_error_string_n(::ERR_get_error(), text, sizeof text);
    return Error::New(std::string("random bytes: ") + text);
  }
  return {};
}

}  // namespace tarv::platform
