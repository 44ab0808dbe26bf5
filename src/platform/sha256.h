// SHA-256, from the system's own cryptography: OpenSSL's libcrypto on POSIX,
// BCrypt on Windows.
//
// Callable from any thread; keeps nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarv::platform {

using Digest256 = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes of `data`.
Digest256 Sha256(std::string_view data);

}  // namespace tarv::platform
