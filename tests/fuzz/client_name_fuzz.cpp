// The rule for client names. Input: a first byte that picks the cap, then
// the name's text. Whatever it is, the clean name is valid UTF-8, holds no
// control, separator, bidirectional or other invisible format character and
// no blank but single spaces between words, stays within the cap in
// characters, and comes out of the rule unchanged; and the text read from a
// query that escapes every byte of it is the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/utf8.h"
#include "realtime/client_name.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// The code points that no clean name may hold, the space aside.
bool forbidden(std::uint32_t cp) {
  constexpr std::uint32_t kSingles[] = {0x00AD, 0x061C, 0x115F, 0x1160, 0x1680, 0x180E,
                                        0x202F, 0x205F, 0x3000, 0x3164, 0xFEFF, 0xFFA0};
  for (const std::uint32_t single : kSingles) {
    if (cp == single) return true;
  }
  const struct {
    std::uint32_t first, last;
  } kRanges[] = {{0x00, 0x1F},       {0x7F, 0xA0},      {0x17B4, 0x17B5}, {0x2000, 0x200B},
                 {0x200E, 0x200F},   {0x2028, 0x202E},  {0x2060, 0x206F}, {0xFFF0, 0xFFFB},
                 {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
  for (const auto& range : kRanges) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cap = 1 + data[0] % 80;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string clean = tarv::realtime::CleanName(text, cap);

  const auto* p = reinterpret_cast<const unsigned char*>(clean.data());
  const auto* end = p + clean.size();
  std::size_t characters = 0;
  bool lastWasSpace = true;  // so that a leading space fails
  while (p < end) {
    const std::size_t length = tarv::json::utf8::SequenceLength(p, end);
    require(length != 0);
    std::uint32_t cp = p[0];
    if (length > 1) {
      cp = p[0] & (0xFF >> (length + 1));
      for (std::size_t i = 1; i < length; ++i) cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp == ' ') {
      require(!lastWasSpace);
    } else {
      require(!forbidden(cp));
    }
    lastWasSpace = cp == ' ';
    ++characters;
    p += length;
  }
  require(clean.empty() || !lastWasSpace);
  require(characters <= cap);
  require(tarv::realtime::CleanName(clean, cap) == clean);

  std::string query = "x=1&client=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char byte : text) {
    query += '%';
    query += kHex[byte >> 4];
    query += kHex[byte & 0xF];
  }
  const auto read = tarv::realtime::QueryText(query + "&client=2", "client");
  require(read.has_value() && *read == text);
  return 0;
}
