#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/byte_scan.h"
#include "json/utf8.h"

namespace tarv::json {

namespace {

// Bytes below 0x80 that a string must escape.
struct EscapeTable {
  bool escape[128] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) escape[c] = true;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) escape[c] = true;
  }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";

// The longest escape of one input byte: \u00xx or \ufffd.
constexpr size_t kMaxEscape = 6;

// The longest number: the sign, 17 digits, the point and 20 zeros at most,
// or an exponent.
constexpr size_t kMaxNumber = 48;

// Enough for a typical document's first strings without growing at once.
constexpr size_t kFirstRoom = 1024;

// Writes into `out` through a raw pointer: callers ask for room first and
// then fill it without a capacity check per byte.
class Writer {
 public:
  Writer(std::string& out, Style style) : out_(out), length_(out.size()), style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Error Run(const Value& value) {
    room(kFirstRoom);
    writeValue(value, 0);
    out_.resize(length_);
    return std::move(error_);
  }

 private:
  char* room(size_t n) {
    if (out_.size() - length_ < n) out_.resize(std::max(out_.size() * 2, length_ + n + 64));
    return out_.data() + length_;
  }
  void advance(const char* end) { length_ = static_cast<size_t>(end - out_.data()); }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    length_ += text.size();
  }
  void put(char c) {
    *room(1) = c;
    ++length_;
  }
  void newline(int depth) {
    const size_t n = 1 + static_cast<size_t>(depth) * 2;
    char* d = room(n);
    *d = '\n';
    std::memset(d + 1, ' ', n - 1);
    length_ += n;
  }

  void writeString(const std::string& s);
  void writeInteger(std::int64_t i);
  void writeDouble(double d);
  void writeValue(const Value& v, int depth);

  std::string& out_;
  size_t length_;
  Style style_;
  Error error_;
};

void Writer::writeString(const std::string& s) {
  char* d = room(s.size() * kMaxEscape + 2);
  *d++ = '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if constexpr (scan::kWordScan) {
      // Copy eight bytes at a time while none needs an escape; the room
      // asked for above covers the whole word.
      while (end - p >= 8) {
        const std::uint64_t x = scan::Load(p);
        const std::uint64_t special =
            scan::Equal(x, '"') | scan::Equal(x, '\\') | scan::Equal(x, '<') | scan::Equal(x, '>') |
            scan::Equal(x, '&') | scan::Below(x, 0x20) | scan::NonAscii(x);
        std::memcpy(d, p, 8);
        const size_t plain = special == 0 ? 8 : scan::FirstMatch(special);
        d += plain;
        p += plain;
        if (plain < 8) break;
      }
      if (p >= end) break;
    }
    const unsigned char c = *p;
    if (c < 0x80 && !kEscape.escape[c]) {
      *d++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = utf8::SequenceLength(p, end);
      if (n == 0) {
        std::memcpy(d, "\\ufffd", 6);
        d += 6;
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        std::memcpy(d, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        d += 6;
        p += 3;
      } else {
        std::memcpy(d, p, n);
        d += n;
        p += n;
      }
      continue;
    }
    ++p;
    *d++ = '\\';
    switch (c) {
      case '"':
        *d++ = '"';
        break;
      case '\\':
        *d++ = '\\';
        break;
      case '\b':
        *d++ = 'b';
        break;
      case '\f':
        *d++ = 'f';
        break;
      case '\n':
        *d++ = 'n';
        break;
      case '\r':
        *d++ = 'r';
        break;
      case '\t':
        *d++ = 't';
        break;
      default:
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = kHex[c >> 4];
        *d++ = kHex[c & 0xF];
    }
  }
  *d++ = '"';
  advance(d);
}

void Writer::writeInteger(std::int64_t i) {
  char* d = room(24);
  advance(std::to_chars(d, d + 24, i).ptr);
}

Error unsupportedNumber(double d) {
  return Error::New(std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                                : d > 0       ? "+Inf"
                                                                              : "-Inf"));
}

// Writes the finite number `d` at `out`, which has room for kMaxNumber
// bytes; returns the end.
char* formatNumber(double d, char* out) {
  const double magnitude = std::fabs(d);
  // Whole numbers are the usual case (scores, counters, ports): the integer
  // form is the same text, made faster.
  if (magnitude < 1e15 && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    return std::to_chars(out, out + kMaxNumber, static_cast<std::int64_t>(d)).ptr;
  }
  // The shortest digits that read back as `d`, taken from to_chars's
  // shortest scientific form "d.ddde+xx", then placed as JavaScript places
  // them: plain from 1e-6 up to 1e21, the digits followed by zeros up to the
  // point when it lies beyond them; an exponent outside.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string_view mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  char digits[20];
  size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  if (negative) *out++ = '-';
  const auto n = static_cast<int>(count);
  if (exponent >= 21 || exponent < -6) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + count, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    out = std::to_chars(out, out + 4, exponent < 0 ? -exponent : exponent).ptr;
  } else if (exponent >= n - 1) {
    // Whole: the digits, then zeros up to the point.
    out = std::copy(digits, digits + count, out);
    out = std::fill_n(out, exponent - (n - 1), '0');
  } else if (exponent >= 0) {
    out = std::copy(digits, digits + exponent + 1, out);
    *out++ = '.';
    out = std::copy(digits + exponent + 1, digits + count, out);
  } else {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    out = std::copy(digits, digits + count, out);
  }
  return out;
}

void Writer::writeDouble(double d) {
  if (!std::isfinite(d)) {
    if (!error_) error_ = unsupportedNumber(d);
    return;
  }
  advance(formatNumber(d, room(kMaxNumber)));
}

void Writer::writeValue(const Value& v, int depth) {
  const bool indent = style_ == Style::kIndented && depth < kMaxIndentedDepth;
  switch (v.kind()) {
    case Value::Kind::kNull:
      put("null");
      return;
    case Value::Kind::kBool:
      put(v.AsBool() ? std::string_view("true") : std::string_view("false"));
      return;
    case Value::Kind::kNumber:
      if (v.IsInteger()) {
        writeInteger(v.AsInteger());
      } else {
        writeDouble(v.AsDouble());
      }
      return;
    case Value::Kind::kString:
      writeString(v.AsString());
      return;
    case Value::Kind::kArray: {
      const Array& a = v.AsArray();
      put('[');
      bool first = true;
      for (const Value& element : a) {
        if (!first) put(',');
        first = false;
        if (indent) newline(depth + 1);
        writeValue(element, depth + 1);
      }
      if (indent && !a.empty()) newline(depth);
      put(']');
      return;
    }
    case Value::Kind::kObject: {
      const Object& o = v.AsObject();
      put('{');
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) put(',');
        first = false;
        if (indent) newline(depth + 1);
        writeString(key);
        put(indent ? std::string_view(": ") : std::string_view(":"));
        writeValue(member, depth + 1);
      }
      if (indent && !o.empty()) newline(depth);
      put('}');
      return;
    }
  }
}

// The bytes that Writer::writeString writes for `s`, quotes included.
size_t escapedSize(const std::string& s) {
  size_t size = 2;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      if (!kEscape.escape[c]) {
        ++size;
      } else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
                 c == '\t') {
        size += 2;
      } else {
        size += 6;
      }
      continue;
    }
    const size_t n = utf8::SequenceLength(p, end);
    if (n == 0) {
      size += 6;
      ++p;
    } else {
      const bool separator = n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
      size += separator ? 6 : n;
      p += n;
    }
  }
  return size;
}

// The bytes that Writer::writeValue writes for a scalar `v`, or the error.
Result<size_t> scalarSize(const Value& v) {
  char buffer[kMaxNumber];
  switch (v.kind()) {
    case Value::Kind::kNull:
      return size_t{4};
    case Value::Kind::kBool:
      return size_t{v.AsBool() ? 4u : 5u};
    case Value::Kind::kNumber:
      if (v.IsInteger()) {
        return static_cast<size_t>(std::to_chars(buffer, buffer + 24, v.AsInteger()).ptr - buffer);
      }
      if (!std::isfinite(v.AsDouble())) return unsupportedNumber(v.AsDouble());
      return static_cast<size_t>(formatNumber(v.AsDouble(), buffer) - buffer);
    case Value::Kind::kString:
      return escapedSize(v.AsString());
    case Value::Kind::kArray:
    case Value::Kind::kObject:
      break;
  }
  return size_t{0};
}

// The bytes of a container of `count` elements or members at `depth` apart
// from those of its elements, keys and member values: brackets, commas,
// colons and line breaks.
size_t frameSize(size_t count, bool object, int depth, Style style) {
  if (count == 0) return 2;
  const bool indent = style == Style::kIndented && depth < kMaxIndentedDepth;
  const auto d = static_cast<size_t>(depth);
  size_t size = 2 + (count - 1);
  if (indent) size += count * (2 * d + 3) + (2 * d + 1);
  if (object) size += count * (indent ? 2 : 1);
  return size;
}

}  // namespace

Error Write(const Value& value, Style style, std::string& out) {
  return Writer(out, style).Run(value);
}

Result<std::string> Write(const Value& value, Style style) {
  std::string out;
  if (Error e = Write(value, style, out)) return e;
  return out;
}

Result<std::size_t> WrittenSize(const Value& value, Style style, std::size_t limit) {
  // The containers being counted, each with the index of its next child.
  struct Open {
    const Value* container;
    size_t next;
    int depth;
  };
  std::vector<Open> open;
  size_t total = 0;
  auto count = [&](const Value& v, int depth) -> Error {
    if (v.IsArray()) {
      total += frameSize(v.AsArray().size(), false, depth, style);
      if (!v.AsArray().empty()) open.push_back({&v, 0, depth});
      return {};
    }
    if (v.IsObject()) {
      total += frameSize(v.AsObject().size(), true, depth, style);
      if (!v.AsObject().empty()) open.push_back({&v, 0, depth});
      return {};
    }
    auto size = scalarSize(v);
    if (!size) return size.error();
    total += size.value();
    return {};
  };
  if (Error e = count(value, 0)) return e;
  while (!open.empty() && total <= limit) {
    Open& top = open.back();
    const Value* child = nullptr;
    if (top.container->IsArray()) {
      const Array& a = top.container->AsArray();
      if (top.next < a.size()) child = &a[top.next++];
    } else {
      const Object& o = top.container->AsObject();
      if (top.next < o.size()) {
        const Object::Member& member = *(o.begin() + static_cast<std::ptrdiff_t>(top.next++));
        total += escapedSize(member.first);
        child = &member.second;
      }
    }
    if (child == nullptr) {
      open.pop_back();
      continue;
    }
    if (Error e = count(*child, top.depth + 1)) return e;
  }
  return total;
}

}  // namespace tarv::json
