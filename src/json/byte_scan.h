// Finding the bytes of a string that need attention, eight at a time.
//
// Each mask has the high bit set in the bytes of the 64-bit word that match.
// The lowest set bit is always exact; bits above a match may be false
// alarms, so callers act on the first match only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarv::json::scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Scanning eight bytes at a time counts on the byte order of the word.
inline constexpr bool kWordScan = std::endian::native == std::endian::little;

inline std::uint64_t Load(const void* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline std::uint64_t Equal(std::uint64_t x, unsigned char c) {
  const std::uint64_t v = x ^ (kOnes * c);
  return (v - kOnes) & ~v & kHigh;
}

inline std::uint64_t Below(std::uint64_t x, unsigned char n) {
  return (x - kOnes * n) & ~x & kHigh;
}

inline std::uint64_t NonAscii(std::uint64_t x) { return x & kHigh; }

// The index of the first matching byte of a non-zero mask.
inline std::size_t FirstMatch(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

}  // namespace tarv::json::scan
