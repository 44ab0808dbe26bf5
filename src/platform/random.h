// The system's secure random source, for secrets such as the pairing key.
//
// Callable from any thread; keeps nothing.
#pragma once

#include <cstdint>
#include <span>

#include "util/error.h"

namespace tarv::platform {

// Fills `out` with bytes from the system's cryptographically secure random
// source. Fails with the source's error text, leaving `out` unusable.
Error SecureRandomBytes(std::span<std::uint8_t> out);

}  // namespace tarv::platform
