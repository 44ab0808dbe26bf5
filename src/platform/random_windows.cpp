// windows.h must come before bcrypt.h.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>
#include <cstdio>
#include <string>

#include "platform/random.h"

namespace tarv::platform {

Error SecureRandomBytes(std::span<std::uint8_t> out) {
  // The API takes a 32-bit ULONG; on 64-bit Windows a larger size would be cut by the cast below,
  // leaving the tail unfilled.
  if (out.size() > static_cast<std::size_t>(ULONG_MAX)) {
    return Error::New("random bytes: too many asked for");
  }
  // The null algorithm handle goes with this flag, which picks the system's preferred generator.
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "random bytes: BCryptGenRandom failed (0x%08lx)",
                  static_cast<unsigned long>(status));
    return Error::New(text);
  }
  return {};
}

}  // namespace tarv::platform
