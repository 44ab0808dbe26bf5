#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/utf8.h"

namespace tarv::json {

namespace {

// Bytes below 0x80 that a string must escape.
struct EscapeTable {
  bool escape[128] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) escape[c] = true;
    escape['"'] = escape['\\'] = escape['<'] = escape['>'] = escape['&'] = true;
  }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";

void writeString(const std::string& s, std::string& out) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && *p < 0x80 && !kEscape.escape[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p >= end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t n = utf8::SequenceLength(p, end);
      if (n == 0) {
        out += "\\ufffd";
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
        p += 3;
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

Error writeDouble(double d, std::string& out) {
  if (!std::isfinite(d)) {
    return Error::New(std::string("json: unsupported value: ") +
                      (std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf"));
  }
  char buffer[64];
  const double magnitude = std::fabs(d);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  if (!plain) {
    // "1e-07" is written "1e-7"; positive exponents keep their two digits.
    const size_t e = text.find('e');
    if (e != std::string_view::npos && text[e + 1] == '-' && text[e + 2] == '0') {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
      return {};
    }
  }
  out.append(text);
  return {};
}

void writeInteger(std::int64_t i, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
  out.append(buffer, result.ptr);
}

void newline(int depth, std::string& out) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

Error writeValue(const Value& v, Style style, int depth, std::string& out) {
  const bool indent = style == Style::kIndented;
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return {};
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return {};
    case Value::Kind::kNumber:
      if (v.IsInteger()) {
        writeInteger(v.AsInteger(), out);
        return {};
      }
      return writeDouble(v.AsDouble(), out);
    case Value::Kind::kString:
      writeString(v.AsString(), out);
      return {};
    case Value::Kind::kArray: {
      const Array& a = v.AsArray();
      out += '[';
      bool first = true;
      for (const Value& element : a) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1, out);
        if (Error e = writeValue(element, style, depth + 1, out)) return e;
      }
      if (indent && !a.empty()) newline(depth, out);
      out += ']';
      return {};
    }
    case Value::Kind::kObject: {
      const Object& o = v.AsObject();
      out += '{';
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1, out);
        writeString(key, out);
        out += indent ? ": " : ":";
        if (Error e = writeValue(member, style, depth + 1, out)) return e;
      }
      if (indent && !o.empty()) newline(depth, out);
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

Error Write(const Value& value, Style style, std::string& out) {
  return writeValue(value, style, 0, out);
}

Result<std::string> Write(const Value& value, Style style) {
  std::string out;
  if (Error e = Write(value, style, out)) return e;
  return out;
}

}  // namespace tarv::json
