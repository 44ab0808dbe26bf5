/*
 * Lower-cases code points through a sorted table and UTF-8 strings through that, one character at
 * a time. ASCII takes a short cut that skips both decoding and table. Sorting builds on the string
 * form.
 */
#include "util/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "json/utf8.h"

namespace tarv::text {

namespace {

struct Mapping {
  char32_t from;
  char32_t to;
};

constexpr Mapping kLowerCase[] = {
#include "util/lower_case_table.inc"
};

// The binary search in ToLower needs this order; a misplaced entry stops the build.
static_assert(std::is_sorted(std::begin(kLowerCase), std::end(kLowerCase),
                             [](const Mapping& a, const Mapping& b) { return a.from < b.from; }));

// Needs a well-formed sequence of `n` bytes, 1 to 4, and checks nothing itself. The bytes C3 89
// give 3 << 6 | 9, which is U+00C9.
char32_t decode(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
      return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    default:
      return (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
             (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
  }
}

}  // namespace

char32_t ToLower(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  const auto it = std::lower_bound(std::begin(kLowerCase), std::end(kLowerCase), cp,
                                   [](const Mapping& m, char32_t c) { return m.from < c; });
  return it != std::end(kLowerCase) && it->from == cp ? it->to : cp;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + ('a' - 'A') : *p);
      ++p;
      continue;
    }
    const std::size_t n = json::utf8::SequenceLength(p, end);
    // Only this one byte is copied; decoding tries again at the next.
    if (n == 0) {
      out += static_cast<char>(*p++);
      continue;
    }
    json::utf8::Append(out, ToLower(decode(p, n)));
    p += n;
  }
  return out;
}

void SortByLowerCase(std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(texts.size());
  for (auto& text : texts) {
    // The key is made before the text is moved from, and once per text instead of at every
    // comparison.
    std::string lower = ToLower(text);
    keyed.emplace_back(std::move(lower), std::move(text));
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::move(keyed[i].second);
}

}  // namespace tarv::text
