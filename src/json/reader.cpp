#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/byte_scan.h"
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

// The first byte from `p` on that a string cannot copy as it is: a quote, a
// backslash, a control character or a non-ASCII byte.
const char* skipPlain(const char* p, const char* end) {
  if constexpr (scan::kWordScan) {
    while (end - p >= 8) {
      const std::uint64_t x = scan::Load(p);
      const std::uint64_t special =
          scan::Equal(x, '"') | scan::Equal(x, '\\') | scan::Below(x, 0x20) | scan::NonAscii(x);
      if (special != 0) return p + scan::FirstMatch(special);
      p += 8;
    }
  }
  while (p < end && kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

class Parser {
 public:
  Parser(std::string_view text, int maxDepth)
      : begin_(text.data()), p_(begin_), end_(p_ + text.size()), maxDepth_(maxDepth) {}

  Result<Value> Parse(Mode mode);
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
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
  Error parseNumber(double& out);
  bool readEscapedUnit(std::uint32_t& unit);

  const char* begin_;
  const char* p_;
  const char* end_;
  const int maxDepth_;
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
  // p_ stands after the opening quote. Plain bytes and well-formed UTF-8
  // accumulate in a run that is copied once; escapes and repairs end it.
  out.clear();
  const char* run = p_;
  for (;;) {
    p_ = skipPlain(p_, end_);
    if (p_ >= end_) return fail("unterminated string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c >= 0x80) {
      const size_t n = utf8::SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                            reinterpret_cast<const unsigned char*>(end_));
      if (n != 0) {
        p_ += n;
        continue;
      }
      out.append(run, p_);
      utf8::Append(out, utf8::kReplacement);
      run = ++p_;
      continue;
    }
    out.append(run, p_);
    if (c == '"') {
      ++p_;
      return {};
    }
    if (c < 0x20) return fail("control character in string");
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
    run = p_;
  }
}

// Whether a number that from_chars found out of range lies below the
// smallest double (it then reads as zero) rather than above the largest.
// Its mantissa is not zero (zero is never out of range): what decides is the
// power of ten of its first significant digit plus its exponent, both
// saturated far beyond any double's range.
bool underflows(std::string_view number) {
  constexpr std::int64_t kSaturated = 1'000'000'000'000;
  size_t i = number[0] == '-' ? 1 : 0;
  // The power of ten of the next digit, and of the first significant one.
  std::int64_t place = 0;
  for (size_t j = i; j < number.size() && isDigit(number[j]); ++j) ++place;
  std::optional<std::int64_t> first;
  for (; i < number.size() && (isDigit(number[i]) || number[i] == '.'); ++i) {
    if (number[i] == '.') continue;
    --place;
    if (!first && number[i] != '0') first = std::max(place, -kSaturated);
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {
    // 'e' or 'E', then an optional sign: the syntax is checked already.
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    for (; i < number.size(); ++i) {
      exponent = std::min(exponent * 10 + (number[i] - '0'), kSaturated);
    }
    if (negative) exponent = -exponent;
  }
  return first.value_or(0) + exponent < 0;
}

Error Parser::parseNumber(double& out) {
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
  out = d;
  return {};
}

Result<Value> Parser::Parse(Mode mode) {
  // The elements of every open array and the members of every open object
  // wait on shared stacks; a container that closes takes its own range from
  // the top in one exactly sized allocation. Values are moved into place,
  // never assigned.
  struct Frame {
    bool object;
    size_t start;
  };
  std::vector<Frame> stack;
  std::vector<Value> elements;
  std::vector<Object::Member> members;
  std::vector<std::string> keys;  // the key of each open object's pending member
  std::optional<Value> result;
  elements.reserve(16);
  members.reserve(16);
  keys.reserve(8);

  auto place = [&](Value&& v) {
    if (stack.empty()) {
      result.emplace(std::move(v));
    } else if (stack.back().object) {
      members.emplace_back(std::move(keys.back()), std::move(v));
      keys.pop_back();
    } else {
      elements.push_back(std::move(v));
    }
  };

  // Reads an object key and its colon.
  auto readKey = [&]() -> Error {
    skipSpace();
    if (p_ >= end_ || *p_ != '"') return fail("object key expected");
    ++p_;
    if (Error e = parseString(keys.emplace_back())) return e;
    skipSpace();
    if (p_ >= end_ || *p_ != ':') return fail("':' expected after object key");
    ++p_;
    return {};
  };

  // Each turn reads one value: a scalar is placed at once, an opening
  // bracket pushes a frame and goes round again for the first element.
  for (;;) {
    skipSpace();
    if (p_ >= end_) return fail("unexpected end");
    switch (*p_) {
      case '{':
      case '[': {
        if (stack.size() >= static_cast<size_t>(maxDepth_)) return fail("nesting too deep");
        const bool object = *p_ == '{';
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          place(object ? Value(Object()) : Value(Array()));
          break;
        }
        stack.push_back({object, object ? members.size() : elements.size()});
        if (object) {
          if (Error e = readKey()) return e;
        }
        continue;
      }
      case '"': {
        ++p_;
        std::string text;
        if (Error e = parseString(text)) return e;
        place(Value(std::move(text)));
        break;
      }
      case 't':
        if (!literal("true")) return fail("invalid literal");
        place(Value(true));
        break;
      case 'f':
        if (!literal("false")) return fail("invalid literal");
        place(Value(false));
        break;
      case 'n':
        if (!literal("null")) return fail("invalid literal");
        place(Value(nullptr));
        break;
      default: {
        if (*p_ != '-' && !isDigit(*p_)) return fail("invalid character");
        double d = 0;
        if (Error e = parseNumber(d)) return e;
        place(Value(d));
        break;
      }
    }

    // After a value: a comma asks for the next one; a closing bracket ends
    // the innermost container, which is then placed in its own parent.
    for (;;) {
      if (stack.empty()) {
        if (mode == Mode::kExactlyOne) {
          skipSpace();
          if (p_ != end_) return fail("text after the JSON value");
        }
        return std::move(*result);
      }
      const Frame top = stack.back();
      skipSpace();
      if (p_ >= end_) return fail("unexpected end");
      if (*p_ == ',') {
        ++p_;
        if (top.object) {
          if (Error e = readKey()) return e;
        }
        break;
      }
      if (*p_ != (top.object ? '}' : ']')) return fail("',' or closing bracket expected");
      ++p_;
      stack.pop_back();
      if (top.object) {
        const auto first = members.begin() + static_cast<std::ptrdiff_t>(top.start);
        Object object = Object::FromMembers(std::vector<Object::Member>(
            std::make_move_iterator(first), std::make_move_iterator(members.end())));
        members.erase(first, members.end());
        place(Value(std::move(object)));
      } else {
        const auto first = elements.begin() + static_cast<std::ptrdiff_t>(top.start);
        Array array(std::make_move_iterator(first), std::make_move_iterator(elements.end()));
        elements.erase(first, elements.end());
        place(Value(std::move(array)));
      }
    }
  }
}

}  // namespace

Result<Value> Read(std::string_view text, Mode mode, int maxDepth) {
  return Parser(text, maxDepth).Parse(mode);
}

Result<Value> ReadFirst(std::string_view text, std::size_t& consumed) {
  Parser parser(text, kMaxDepth);
  Result<Value> value = parser.Parse(Mode::kFirstValue);
  consumed = parser.consumed();
  return value;
}

}  // namespace tarv::json
