// Base64 (RFC 4648, with padding), for the few texts that need it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarv::util {

std::string Base64(std::span<const std::uint8_t> bytes);

}  // namespace tarv::util
