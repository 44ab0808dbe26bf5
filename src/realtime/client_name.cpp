/*
 * Reduces text from a client to a tidy label in one pass over its code points. Each is classed as
 * kept, blank or dropped; kept ones are written back as UTF-8, with a single space for any run of
 * blanks between them, up to a limit. The query lookup at the end only fixes how a plus sign is
 * read.
 */
#include "realtime/client_name.h"

#include <cstdint>

#include "http/path.h"
#include "json/utf8.h"

namespace tarv::realtime {

namespace {

enum class Kind { kKept, kBlank, kDropped };

// What the rule does with the code point `cp`.
Kind kindOf(std::uint32_t cp) {
  if (cp < 0x20 || cp == 0x20 || (cp >= 0x7F && cp <= 0xA0)) return Kind::kBlank;
  if (cp < 0x7F) return Kind::kKept;
  switch (cp) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return Kind::kBlank;
    case 0x00AD:
    case 0x061C:
    case 0x115F:
    case 0x1160:
    case 0x180E:
    // The joiners 0x200C and 0x200D are absent on purpose of the result: they are kept, as some
    // scripts and emoji sequences depend on them.
    case 0x200B:
    case 0x200E:
    case 0x200F:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
      return Kind::kDropped;
    default:
      break;
  }
  if (cp >= 0x2000 && cp <= 0x200A) return Kind::kBlank;
  if ((cp >= 0x17B4 && cp <= 0x17B5) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x206F) || (cp >= 0xFFF0 && cp <= 0xFFFB) ||
      (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE0FFF)) {
    return Kind::kDropped;
  }
  return Kind::kKept;
}

// The code point of the well-formed sequence of `length` bytes at `p`.
std::uint32_t decode(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      // For example C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
      return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
      return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

}  // namespace

std::string CleanName(std::string_view text, std::size_t maxCharacters) {
  std::string out;
  std::size_t characters = 0;
  // A blank seen since the last kept character: written only before the
  // next one, so that none leads, trails or doubles.
  bool blank = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = json::utf8::SequenceLength(p, end);
    // A malformed byte becomes one replacement character and the scan moves on by a single byte,
    // so it always advances.
    const std::uint32_t cp = length == 0 ? json::utf8::kReplacement : decode(p, length);
    p += length == 0 ? 1 : length;
    switch (kindOf(cp)) {
      case Kind::kDropped:
        continue;
      case Kind::kBlank:
        blank = characters > 0;
        continue;
      case Kind::kKept:
        break;
    }
    // A pending blank needs room together with the character after it. With a limit of 3, "a  bc"
    // gives "a b"; with 2 it gives "a", without a trailing space.
    if (characters + (blank ? 2 : 1) > maxCharacters) break;
    if (blank) {
      out += ' ';
      ++characters;
      blank = false;
    }
    json::utf8::Append(out, cp);
    ++characters;
  }
  return out;
}

std::optional<std::string> QueryText(std::string_view query, std::string_view member) {
  return http::QueryValue(query, member, http::Plus::kSpace);
}

}  // namespace tarv::realtime
