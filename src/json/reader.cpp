#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/utf8.h"

namespace tarv::json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that a string copies as they are: printable ASCII but '"' and '\\'.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

class Parser {
 public:
  explicit Parser(std::string_view text) : begin_(text.data()), p_(begin_), end_(p_ + text.size()) {}

  Result<Value> Parse(Mode mode);

 private:
  // An array or object whose elements are still being read.
  struct Frame {
    bool object = false;
    Array elements;
    std::vector<Object::Member> members;
    std::string key;
  };

  Error fail(std::string_view what) const {
    std::string text(what);
    if (p_ >= end_) {
      text = "unexpected end of JSON input";
    } else {
      text += " at offset ";
      text += std::to_string(p_ - begin_);
    }
    return Error::New(std::move(text));
  }

  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  Error parseString(std::string& out);
  Error parseNumber(Value& out);
  bool readEscapedUnit(std::uint32_t& unit);

  const char* begin_;
  const char* p_;
  const char* end_;
};

bool Parser::readEscapedUnit(std::uint32_t& unit) {
  // p_ stands on the 'u' after a backslash.
  if (end_ - p_ < 5) return false;
  unit = 0;
  for (int i = 1; i <= 4; ++i) {
    const int d = hexDigit(p_[i]);
    if (d < 0) return false;
    unit = unit << 4 | static_cast<std::uint32_t>(d);
  }
  p_ += 5;
  return true;
}

Error Parser::parseString(std::string& out) {
  // p_ stands after the opening quote.
  out.clear();
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
    out.append(run, p_);
    if (p_ >= end_) return fail("unterminated string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return {};
    }
    if (c < 0x20) return fail("control character in string");
    if (c >= 0x80) {
      const auto* u = reinterpret_cast<const unsigned char*>(p_);
      const size_t n = utf8::SequenceLength(u, reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        utf8::Append(out, utf8::kReplacement);
        ++p_;
      } else {
        out.append(p_, n);
        p_ += n;
      }
      continue;
    }
    // A backslash.
    ++p_;
    if (p_ >= end_) return fail("unterminated string");
    switch (*p_) {
      case '"':
      case '\\':
      case '/':
        out += *p_++;
        break;
      case 'b':
        out += '\b', ++p_;
        break;
      case 'f':
        out += '\f', ++p_;
        break;
      case 'n':
        out += '\n', ++p_;
        break;
      case 'r':
        out += '\r', ++p_;
        break;
      case 't':
        out += '\t', ++p_;
        break;
      case 'u': {
        std::uint32_t unit = 0;
        if (!readEscapedUnit(unit)) return fail("invalid \\u escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate counts only when a low one follows at once;
          // otherwise it stands alone and the next escape is read on its own.
          const char* save = p_;
          std::uint32_t low = 0;
          if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && (++p_, readEscapedUnit(low)) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            utf8::Append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            break;
          }
          p_ = save;
          unit = utf8::kReplacement;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          unit = utf8::kReplacement;
        }
        utf8::Append(out, unit);
        break;
      }
      default:
        return fail("invalid escape in string");
    }
  }
}

// Whether a number that from_chars found out of range lies below the
// smallest double (it then reads as zero) rather than above the largest.
bool underflows(std::string_view digits) {
  // The power of ten of the first significant digit, saturated.
  std::int64_t power = 0;
  size_t i = digits[0] == '-' ? 1 : 0;
  std::int64_t intDigits = 0;
  bool significant = false;
  for (; i < digits.size() && isDigit(digits[i]); ++i) {
    if (significant || digits[i] != '0') significant = true, ++intDigits;
  }
  if (significant) {
    power = intDigits - 1;
  } else if (i < digits.size() && digits[i] == '.') {
    for (++i; i < digits.size() && digits[i] == '0'; ++i) --power;
    --power;
  }
  if (i < digits.size() && digits[i] == '.') {
    for (++i; i < digits.size() && isDigit(digits[i]); ++i) {
    }
  }
  std::int64_t exponent = 0;
  if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    ++i;
    const bool negative = digits[i] == '-';
    if (digits[i] == '+' || digits[i] == '-') ++i;
    for (; i < digits.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent < 0;
}

Error Parser::parseNumber(Value& out) {
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_) return fail("invalid number");
  if (*p_ == '0') {
    ++p_;
  } else if (isDigit(*p_)) {
    while (p_ < end_ && isDigit(*p_)) ++p_;
  } else {
    return fail("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !isDigit(*p_)) return fail("invalid number: digit expected after '.'");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !isDigit(*p_)) return fail("invalid number: digit expected in exponent");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  double d = 0;
  const auto [ptr, ec] = std::from_chars(start, p_, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const std::string_view digits(start, static_cast<size_t>(p_ - start));
    if (!underflows(digits)) {
      p_ = start;
      return fail("number out of range");
    }
    d = *start == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_) {
    p_ = start;
    return fail("invalid number");
  }
  out = Value(d);
  return {};
}

Result<Value> Parser::Parse(Mode mode) {
  std::vector<Frame> stack;
  Value value;
  std::string text;

  // Each turn reads one value: a scalar completes at once, an opening
  // bracket pushes a frame and goes round again for the first element.
  for (;;) {
    skipSpace();
    if (p_ >= end_) return fail("unexpected end");
    bool complete = true;
    switch (*p_) {
      case '{':
      case '[': {
        if (stack.size() >= static_cast<size_t>(kMaxDepth)) return fail("nesting too deep");
        const bool object = *p_ == '{';
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          value = object ? Value(Object()) : Value(Array());
          break;
        }
        stack.emplace_back().object = object;
        if (object) {
          if (p_ >= end_ || *p_ != '"') return fail("object key expected");
          ++p_;
          if (Error e = parseString(stack.back().key)) return e;
          skipSpace();
          if (p_ >= end_ || *p_ != ':') return fail("':' expected after object key");
          ++p_;
        }
        complete = false;
        break;
      }
      case '"':
        ++p_;
        if (Error e = parseString(text)) return e;
        value = Value(std::move(text));
        text = std::string();
        break;
      case 't':
        if (!literal("true")) return fail("invalid literal");
        value = Value(true);
        break;
      case 'f':
        if (!literal("false")) return fail("invalid literal");
        value = Value(false);
        break;
      case 'n':
        if (!literal("null")) return fail("invalid literal");
        value = Value(nullptr);
        break;
      default:
        if (*p_ != '-' && !isDigit(*p_)) return fail("invalid character");
        if (Error e = parseNumber(value)) return e;
        break;
    }
    if (!complete) continue;

    // Hand the finished value to the frames that wait for it, closing every
    // container that ends here.
    for (;;) {
      if (stack.empty()) {
        if (mode == Mode::kExactlyOne) {
          skipSpace();
          if (p_ != end_) return fail("text after the JSON value");
        }
        return value;
      }
      Frame& top = stack.back();
      if (top.object) {
        top.members.emplace_back(std::move(top.key), std::move(value));
      } else {
        top.elements.push_back(std::move(value));
      }
      skipSpace();
      if (p_ >= end_) return fail("unexpected end");
      if (*p_ == ',') {
        ++p_;
        if (top.object) {
          skipSpace();
          if (p_ >= end_ || *p_ != '"') return fail("object key expected");
          ++p_;
          top.key.clear();
          if (Error e = parseString(top.key)) return e;
          skipSpace();
          if (p_ >= end_ || *p_ != ':') return fail("':' expected after object key");
          ++p_;
        }
        break;
      }
      if (*p_ != (top.object ? '}' : ']')) return fail("',' or closing bracket expected");
      ++p_;
      value = top.object ? Value(Object::FromMembers(std::move(top.members)))
                         : Value(std::move(top.elements));
      stack.pop_back();
    }
  }
}

}  // namespace

Result<Value> Read(std::string_view text, Mode mode) { return Parser(text).Parse(mode); }

}  // namespace tarv::json
