/*
 * Turns header text, file facts and URL paths into decisions about serving a file, without
 * touching the file system or keeping state. Small parsers for dates, entity tags, counts and
 * comma-separated lists sit in the unnamed namespace, and the public functions combine them. Dates
 * travel as seconds since 1970 in both directions, through a pair of calendar conversions that are
 * each other's inverse. A header that cannot be parsed is mostly ignored rather than refused, so
 * the request falls back to the whole file.
 */
#include "http/file_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "http/path.h"

namespace tarv::http {

namespace {

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 sequences pass through as they
// are.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// Sorted by extension, for a binary search.
constexpr TypeByExtension kTypes[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

// An entry put in the wrong place would make the binary search miss types without any sign, so it
// stops the build instead.
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes),
                             [](const TypeByExtension& a, const TypeByExtension& b) {
                               return a.extension < b.extension;
                             }));

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down to
  // their 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. (153 * n + 2) / 5 gives the days before the n-th month
  // after March: April has n = 1 and gives 31, May has n = 2 and gives 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For that date,
  // era 4 gives 584388 and the day in the era is 135080, which add up to 719468, so the result is
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The inverse of daysFromCivil, with the same eras and years that begin in March. Day 59 becomes
// 719527: era 4, day 135139 of the era, year 370 of the era, day 0 of that year, which is
// 1970-03-01.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year; the last term
  // keeps the final day of an era from counting as a year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the year before, so they get one year back.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Writes `value`, below 10 to the `width`, as `width` decimal digits at `at`.
void putDigits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a date written in a fixed layout: '!' a day name (any of `days`),
// '#' a two-digit day, '_' a blank or a digit then a digit, '&' a month
// name, '$' a four-digit year, '%' a two-digit year, '^' "HH:MM:SS"; other
// characters stand for themselves.
std::optional<std::int64_t> parseLayout(std::string_view text, std::string_view layout,
                                        const std::string_view* days, std::size_t dayCount) {
  std::int64_t year = -1;
  int month = -1, day = -1, hour = -1, minute = -1, second = -1;
  // Reads exactly `n` digits and consumes them only when all are there; `out` is left alone on
  // failure.
  auto digits = [&](std::size_t n, int& out) {
    if (text.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    text.remove_prefix(n);
    return true;
  };
  auto literal = [&](char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
  };
  for (char f : layout) {
    switch (f) {
      case '!': {
        bool found = false;
        for (std::size_t i = 0; i < dayCount && !found; ++i) {
          // The name only has to be a known one; whether it fits the date is not checked.
          if (text.starts_with(days[i])) {
            text.remove_prefix(days[i].size());
            found = true;
          }
        }
        if (!found) return std::nullopt;
        break;
      }
      case '#':
        if (!digits(2, day)) return std::nullopt;
        break;
      case '_':
        // asctime pads a one-digit day with a blank, as in "Nov  6".
        if (!text.empty() && text[0] == ' ') {
          text.remove_prefix(1);
          if (!digits(1, day)) return std::nullopt;
        } else if (!digits(2, day)) {
          return std::nullopt;
        }
        break;
      case '&': {
        const auto it = std::find_if(kMonths.begin(), kMonths.end(),
                                     [&](std::string_view m) { return text.starts_with(m); });
        if (it == kMonths.end()) return std::nullopt;
        month = static_cast<int>(it - kMonths.begin()) + 1;
        // Every entry of kMonths has three letters.
        text.remove_prefix(3);
        break;
      }
      case '$': {
        int y;
        if (!digits(4, y)) return std::nullopt;
        year = y;
        break;
      }
      case '%': {
        // Two-digit years: RFC 9110 reads one that looks more than 50
        // years ahead as the past century's.
        int y;
        if (!digits(2, y)) return std::nullopt;
        year = y < 70 ? 2000 + y : 1900 + y;
        break;
      }
      case '^':
        if (!digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') ||
            !digits(2, second)) {
          return std::nullopt;
        }
        break;
      default:
        if (!literal(f)) return std::nullopt;
    }
  }
  // Text left over after the layout makes the whole date invalid.
  if (!text.empty()) return std::nullopt;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexing by `month` relies on the layout holding a '&', as the three in ParseHTTPDate do; a
  // layout without one would leave it at -1. A second of 60 is let through for leap seconds.
  if (day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // A leap second counts as second 59, so it does not spill into the next minute.
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + std::min(second, 59);
}

// Calls `each` with every element of a comma-separated list, trimmed; empty
// elements are skipped, as the list rule of RFC 9110 asks.
template <typename F>
void forEachListElement(std::string_view list, F&& each) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma left, `comma` is npos and substr takes the rest of the list.
    const std::string_view element = TrimOWS(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// The opaque part of an entity tag, weak or not; nullopt when `tag` is not one.
struct EntityTagParts {
  bool weak = false;
  std::string_view opaque;  // quotes included
};

std::optional<EntityTagParts> parseEntityTag(std::string_view tag) {
  EntityTagParts parts;
  if (tag.starts_with("W/")) {
    parts.weak = true;
    tag.remove_prefix(2);
  }
  // The length test comes first, so that a single quote cannot pass as both the opening and the
  // closing one.
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  if (tag.substr(1, tag.size() - 2).find('"') != std::string_view::npos) return std::nullopt;
  parts.opaque = tag;
  return parts;
}

bool isGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// A decimal number; values beyond 64 bits saturate.
std::optional<std::uint64_t> parseCount(std::string_view s) {
  // Checked in advance because from_chars would stop at the first other character and accept "12x"
  // as 12; signs and blanks are refused too.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), value).ec == std::errc::result_out_of_range) {
    // Saturating keeps a huge but well-formed number valid, so that SelectRanges can clip it to
    // the file's size instead of dropping the header.
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value;
}

bool ifRangeHolds(const Request& r, const Validators& v) {
  const std::string* ifRange = r.headers.Get("If-Range");
  // Without the header there is no condition, and the ranges apply.
  if (ifRange == nullptr) return true;
  const std::string_view value = TrimOWS(*ifRange);
  if (value.starts_with("\"") || value.starts_with("W/")) {
    const auto tag = parseEntityTag(value);
    // A weak tag never holds here: parts of a file may be joined only when its bytes are the same.
    return tag && !tag->weak && tag->opaque == v.etag;
  }
  const auto date = ParseHTTPDate(value);
  // The date must be equal, not merely as recent, since it stands for one exact state of the file.
  return date && *date == v.modified;
}

}  // namespace

std::string_view ContentTypeByExtension(std::string_view name) {
  // Looking for a slash as well keeps a dot in a folder's name from counting: "a.b/c" stops at the
  // slash and has no extension.
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  const std::string_view extension = name.substr(dot);
  // The longest extension in the table has six characters with its dot, so nothing listed is lost
  // and the copy below stays short.
  if (extension.size() > 8) return {};
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerASCII);
  const auto it = std::lower_bound(
      std::begin(kTypes), std::end(kTypes), lower,
      [](const TypeByExtension& t, const std::string& e) { return t.extension < e; });
  // lower_bound gives the first entry not less than the key, which may be a different extension.
  if (it == std::end(kTypes) || it->extension != lower) return {};
  return it->type;
}

std::string_view SniffContentType(std::string_view head) {
  head = head.substr(0, 512);
  struct Signature {
    std::string_view prefix;
    std::string_view type;
  };
  // Signatures that begin with a NUL byte carry an explicit length, because a string_view made
  // from a plain literal ends at the first NUL.
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {"%PDF-", "application/pdf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
      {"OggS\x00", "application/ogg"},
      {"ID3", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
  };
  for (const auto& s : kSignatures) {
    if (head.starts_with(s.prefix)) return s.type;
  }
  // RIFF is a container: its size follows the first four bytes, and the format's name stands at
  // offset 8. Other RIFF formats go on to the tests below.
  if (head.size() >= 12 && head.starts_with("RIFF")) {
    if (head.substr(8, 4) == "WEBP") return "image/webp";
    if (head.substr(8, 4) == "WAVE") return "audio/wav";
  }
  // Here the first four bytes are a box length, so the mark is looked for at offset 4. Any brand
  // but the two AVIF ones is taken for MP4.
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    const std::string_view brand = head.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    return "video/mp4";
  }
  // Markup, after leading white space.
  std::string_view text = head;
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' ||
                           text[0] == '\r' || text[0] == '\f')) {
    text.remove_prefix(1);
  }
  for (std::string_view tag :
       {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"}) {
    // The tag must be followed by a blank or ">", so "<B" does not match "<BLINK>". Requiring more
    // text than the tag also keeps the index of the next character in range.
    if (StartsWithIgnoreCase(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>' || tag == "<!--")) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (head.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // Bytes from 0x80 up pass as text, whatever their encoding, and so does an empty file.
  for (char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes other than white space and escape mark binary data.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string FormatHTTPDate(std::int64_t seconds) {
  // Rounds down for times before 1970, so that `rest` stays within 0 to 86399: second -1 is day -1
  // with 86399 left, 23:59:59 on 31 December 1969.
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const auto rest = static_cast<unsigned>(seconds - days * 86400);
  const Civil c = civilFromDays(days);
  // The remainder lies between -6 and 6, and adding 11 makes it positive: day 0 gives 4, Thursday,
  // and day -1 gives 3, Wednesday.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday
  // The template below has room for exactly four digits of year; other years take this slower way.
  // Passing data() to "%s" works because the names are views of whole literals, which end in a
  // NUL.
  if (c.year < 0 || c.year > 9999) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04lld %02u:%02u:%02u GMT",
                  kDays[weekday].data(), c.day, kMonths[c.month - 1].data(),
                  static_cast<long long>(c.year), rest / 3600, rest / 60 % 60, rest % 60);
    return buffer;
  }
  // Every answer of a file has one: written in place, not through printf.
  char text[] = "Ddd, DD Mmm YYYY HH:MM:SS GMT";
  kDays[weekday].copy(text, 3);
  putDigits(text + 5, c.day, 2);
  kMonths[c.month - 1].copy(text + 8, 3);
  putDigits(text + 12, static_cast<unsigned>(c.year), 4);
  putDigits(text + 17, rest / 3600, 2);
  putDigits(text + 20, rest / 60 % 60, 2);
  putDigits(text + 23, rest % 60, 2);
  // Leaves out the literal's closing NUL.
  return std::string(text, sizeof text - 1);
}

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  // Each attempt starts again from the whole text. The second form needs the long day names, and
  // surrounding blanks are not accepted, so callers trim first.
  if (auto t = parseLayout(text, "!, # & $ ^ GMT", kDays.data(), kDays.size())) return t;
  if (auto t = parseLayout(text, "!, #-&-% ^ GMT", kLongDays.data(), kLongDays.size())) return t;
  return parseLayout(text, "! & _ ^ $", kDays.data(), kDays.size());
}

bool EntityTagListMatches(std::string_view list, std::string_view etag, bool strong) {
  // The walk cannot be stopped early, so a match is noted and the remaining elements are still
  // visited.
  bool match = false;
  forEachListElement(list, [&](std::string_view element) {
    if (element == "*") {
      match = true;
      return;
    }
    const auto tag = parseEntityTag(element);
    // An element that is no entity tag is passed over and does not spoil the others.
    if (!tag) return;
    // In the weak comparison only the opaque parts count, so W/"x" matches "x".
    if (strong && tag->weak) return;
    if (tag->opaque == etag) match = true;
  });
  return match;
}

std::string MediaType(std::string_view contentType) {
  std::string type(TrimOWS(contentType.substr(0, contentType.find(';'))));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

bool HasMediaType(std::string_view contentType, std::string_view type) {
  return EqualsIgnoreCase(TrimOWS(contentType.substr(0, contentType.find(';'))), type);
}

std::string EntityTag(std::int64_t modified, std::uint64_t size, std::uint64_t version) {
  // As "%llx-%llx[-%llx]" in quotes; every answer of a file has one.
  std::string tag;
  // Room for three numbers of up to 16 hex digits with a separator each, and the two quotes.
  tag.reserve(3 * 17 + 2);
  const auto appendHex = [&tag](std::uint64_t value) {
    char digits[16];
    tag.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
  };
  tag += '"';
  // A time before 1970 wraps to its unsigned 64-bit form, which still gives a distinct tag.
  appendHex(static_cast<std::uint64_t>(modified));
  tag += '-';
  appendHex(size);
  // A version of 0 adds no part: modified 16 and size 255 give "10-ff" in quotes.
  if (version != 0) {
    tag += '-';
    appendHex(version);
  }
  tag += '"';
  return tag;
}

Precondition EvaluatePreconditions(const Request& r, const Validators& v) {
  // When If-Match is present, If-Unmodified-Since is not looked at, even if the tags match;
  // If-None-Match takes the place of If-Modified-Since in the same way below.
  if (const std::string* ifMatch = r.headers.Get("If-Match")) {
    if (!EntityTagListMatches(*ifMatch, v.etag, true)) return Precondition::kFailed;
  } else if (const std::string* since = r.headers.Get("If-Unmodified-Since")) {
    const auto date = ParseHTTPDate(TrimOWS(*since));
    // A date that cannot be read counts as no condition.
    if (date && v.modified > *date) return Precondition::kFailed;
  }
  if (const std::string* ifNoneMatch = r.headers.Get("If-None-Match")) {
    if (EntityTagListMatches(*ifNoneMatch, v.etag, false)) {
      // For methods other than GET and HEAD a matching tag means a failed condition, since 304
      // only answers a read.
      return isGetOrHead(r) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (isGetOrHead(r)) {
    if (const std::string* since = r.headers.Get("If-Modified-Since")) {
      const auto date = ParseHTTPDate(TrimOWS(*since));
      if (date && v.modified <= *date) return Precondition::kNotModified;
    }
  }
  return Precondition::kProceed;
}

RangeSelection SelectRanges(const Request& r, const Validators& v, std::uint64_t size) {
  RangeSelection whole;
  const std::string* header = r.headers.Get("Range");
  if (header == nullptr || r.method != "GET") return whole;
  std::string_view spec = TrimOWS(*header);
  if (!StartsWithIgnoreCase(spec, "bytes=")) return whole;
  spec.remove_prefix(6);

  RangeSelection selection;
  bool valid = true, any = false;
  forEachListElement(spec, [&](std::string_view element) {
    // One malformed element discards the whole header, so the rest need no reading.
    if (!valid) return;
    any = true;
    const std::size_t dash = element.find('-');
    if (dash == std::string_view::npos) {
      valid = false;
      return;
    }
    const std::string_view first = TrimOWS(element.substr(0, dash));
    const std::string_view last = TrimOWS(element.substr(dash + 1));
    // "-500" asks for the last 500 bytes: of 2000 bytes that is start 1500, length 500. A longer
    // suffix than the file gives all of it.
    if (first.empty()) {
      const auto suffix = parseCount(last);
      if (!suffix) {
        valid = false;
        return;
      }
      // Well-formed, so `valid` stays true, but it adds no range; if no other element adds one,
      // the outcome is kUnsatisfiable.
      if (*suffix == 0 || size == 0) return;  // unsatisfiable
      const std::uint64_t length = std::min(*suffix, size);
      selection.ranges.push_back({size - length, length});
      return;
    }
    const auto start = parseCount(first);
    std::optional<std::uint64_t> end;
    if (!last.empty()) end = parseCount(last);
    // "5-2" is a syntax error, not an unsatisfiable range; "5-" has no end and is fine.
    if (!start || (!last.empty() && (!end || *end < *start))) {
      valid = false;
      return;
    }
    if (*start >= size) return;  // unsatisfiable
    // Ends are inclusive. `size` is above 0 here because `*start` is below it, so size - 1 cannot
    // wrap. For 50 bytes, "0-99" stops at 49 and has length 50.
    const std::uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
    selection.ranges.push_back({*start, stop - *start + 1});
  });
  // `any` is still false for "bytes=" with nothing but commas or blanks after it.
  if (!valid || !any) return whole;
  // Comes before the test for no ranges, so that a client with an outdated copy gets the whole new
  // file and not a 416.
  if (!ifRangeHolds(r, v)) return whole;
  if (selection.ranges.empty()) {
    selection.outcome = RangeSelection::kUnsatisfiable;
    return selection;
  }
  if (selection.ranges.size() > kMaxRanges) return whole;
  // Sorted in a copy, because `ranges` must keep the order asked for.
  std::vector<ByteRange> sorted = selection.ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Ranges that only touch are allowed: 0-4 and 5-9 compare 5 with 0 + 5. The sum cannot
    // overflow, as every range was clipped to the file.
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) return whole;
  }
  selection.outcome = RangeSelection::kRanges;
  return selection;
}

bool ServablePath(std::string_view path, bool windowsRules) {
  for (char c : path) {
    // A colon is an ordinary character in file names elsewhere, so it is refused only under
    // Windows rules.
    if (c == '\0' || c == '\\' || (windowsRules && c == ':')) return false;
  }
  return true;
}

std::optional<std::string> PathInFolder(std::string_view urlPath, bool windowsRules) {
  std::string clean =
      CleanPath(urlPath.starts_with('/') ? std::string(urlPath) : "/" + std::string(urlPath));
  // The root "/" keeps its slash here, so that the erase below turns it into the empty string.
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  // Tested on the cleaned path, which is the one that will name the file.
  if (!ServablePath(clean, windowsRules)) return std::nullopt;
  // Without its leading slash the result is relative and can be joined to the folder: "docs/"
  // becomes "docs".
  clean.erase(0, 1);
  return clean;
}

}  // namespace tarv::http
