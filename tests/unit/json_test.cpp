/*
 * Checks the JSON reader, value type and writer together, mostly by reading a text, writing the
 * value again and comparing the result with an expected string. Table tests pass their rows
 * through a shared checker, in which a refused text shows as the word ERROR. Numbers are also
 * compared with an independent formatter over pseudo-random doubles, and with their own bits after
 * a read. Deeply nested values are built by a helper that bypasses the reader, since the reader
 * refuses them. The size tests take a mixed set of hand-made and generated values and compare the
 * computed length with the text the writer produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tarv::json {
namespace {

// EXPECT is used because the ASSERT macros return without a value and so don't compile in a
// function that returns a string. After a failed write the test is already marked as failed, and
// the empty string lets the caller go on without touching a missing result.
std::string compact(const Value& v) {
  auto text = Write(v, Style::kCompact);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : std::string();
}

std::string indented(const Value& v) {
  auto text = Write(v, Style::kIndented);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : std::string();
}

// Reading a text and writing it compact again; "ERROR" when reading fails.
std::string roundTrip(std::string_view text, Mode mode = Mode::kExactlyOne) {
  // Only a failed read gives "ERROR". A value that reads but can't be written fails the test
  // inside compact() and comes back as an empty string.
  auto value = Read(text, mode);
  return value.ok() ? compact(value.value()) : "ERROR";
}

struct TextCase {
  const char* name;
  // A std::string rather than a char pointer, so that a row can hold NUL bytes by giving the
  // length, as the "binary" row does.
  std::string input;
  std::string expected;  // compact output, or "ERROR"
};

void checkTable(const std::vector<TextCase>& cases, Mode mode) {
  for (const auto& c : cases) {
    // Adds the row's name to any failure message. The comparison inside the loop is the same for
    // each row, so without the name it would be hard to tell which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundTrip(c.input, mode), c.expected);
  }
}

TEST(JsonNumbers, ShortestFormWithExponentRules) {
  // The rows fix the borders between the forms: 1e20 is written plain and 1e21 with an exponent,
  // 0.000001 plain and 0.0000001 as 1e-7. Overflow is an error, but underflow gives a zero that
  // keeps its sign. An exponent with too many digits for an integer must still be judged by its
  // sign and by the mantissa: 0e999... is 0, while 0.4e999... is refused.
  checkTable(
      {
          {"whole double", "1.0", "1"},
          {"trailing zero", "2.50", "2.5"},
          {"exponent to plain", "1e2", "100"},
          {"capital exponent", "1E+2", "100"},
          {"smallest plain", "0.000001", "0.000001"},
          {"just below plain", "0.0000001", "1e-7"},
          {"negative small", "-1.5e-7", "-1.5e-7"},
          {"two-digit negative exponent", "1e-10", "1e-10"},
          {"largest plain", "1e20", "100000000000000000000"},
          {"first exponent form", "1e21", "1e+21"},
          {"three-digit exponent", "1e100", "1e+100"},
          {"max double", "1.7976931348623157e308", "1.7976931348623157e+308"},
          {"min subnormal", "5e-324", "5e-324"},
          {"negative zero", "-0", "-0"},
          {"negative zero fraction", "-0.0", "-0"},
          {"zero", "0", "0"},
          {"underflow is zero", "1e-400", "0"},
          {"negative underflow", "-1e-400", "-0"},
          {"underflow with long fraction", "0.0000000000000000001e-320", "0"},
          {"overflow", "1e400", "ERROR"},
          {"negative overflow", "-1e400", "ERROR"},
          {"long integer overflow", std::string(400, '9'), "ERROR"},
          {"long integer rounds", "123456789012345678901234567890", "1.2345678901234568e+29"},
          {"beyond 2^53 rounds", "9007199254740993", "9007199254740992"},
          {"classic sum", "0.30000000000000004", "0.30000000000000004"},
          {"huge exponent digits", "1e-99999999999999999999", "0"},
          {"2^53", "9007199254740992", "9007199254740992"},
          {"above 2^53, zeros after the digits", "39666661219589780", "39666661219589780"},
          {"negative above 2^53", "-39666661219589780", "-39666661219589780"},
          {"as a browser sends it", "671302852552303200000", "671302852552303200000"},
          {"exact digits in", "671302852552303181824", "671302852552303200000"},
          {"2^64", "18446744073709551616", "18446744073709552000"},
          {"1e16", "1e16", "10000000000000000"},
          {"largest below 1e21", "999999999999999900000", "999999999999999900000"},
          {"point inside the digits", "1234567.125", "1234567.125"},
          {"zeros after the point", "0.000123", "0.000123"},
          {"fraction with a long exponent", "0.4e400", "ERROR"},
          {"long exponent overflows",
           "0.4e006699999999999999999999999999999999999999999999999999999999999999999999999999"
           "9999999999999999999999999999999999999999999999999969999999006",
           "ERROR"},
          {"long exponent in an array", "[1,0.4e0066999999999999999999999999999]", "ERROR"},
          {"long negative exponent", "0.4e-0066999999999999999999999999999999", "0"},
          {"integer part, long exponent", "12.5e99999999999999999999999", "ERROR"},
          {"zero mantissa, long exponent", "0e99999999999999999999999999", "0"},
          {"zero fraction, long exponent", "-0.000e99999999999999999999999", "-0"},
          {"leading zero", "01", "ERROR"},
          {"bare dot", ".5", "ERROR"},
          {"dot without digits", "1.", "ERROR"},
          {"plus sign", "+1", "ERROR"},
          {"minus alone", "-", "ERROR"},
          {"exponent without digits", "1e", "ERROR"},
          {"exponent sign only", "1e+", "ERROR"},
          {"hex", "0x10", "ERROR"},
          {"NaN", "NaN", "ERROR"},
          {"Infinity", "Infinity", "ERROR"},
      },
      Mode::kExactlyOne);
}

TEST(JsonNumbers, EveryDoubleReadsBackBitForBit) {
  // The seed is fixed, and the standard defines this generator's output exactly, so a failing
  // number turns up again on the next run.
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double d;
    // Copies the bits instead of converting the number, so subnormals, both signs and extreme
    // exponents turn up. Patterns with all exponent bits set are infinities or NaN, which JSON
    // can't express, and are skipped.
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = compact(Value(d));
    auto back = Read(text, Mode::kExactlyOne);
    ASSERT_TRUE(back.ok()) << text;
    const double e = back.value().AsDouble();
    // Compares bytes rather than using ==, because 0.0 == -0.0 holds and a lost sign would go
    // unseen.
    ASSERT_EQ(std::memcmp(&d, &e, sizeof d), 0) << text;
  }
}

// A double as JavaScript writes it: the fewest significant digits that
// read back as the double (the nearest such), then zeros up to the point
// below 1e21, a leading "0." and zeros from 1e-6, an exponent elsewhere.
std::string javaScriptForm(double d) {
  // Negative zero equals 0, so this branch catches both zeros and the sign has to come from
  // signbit.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char text[40];
  int precision = 1;
  // Tries 1 to 16 significant digits and stops at the first text that reads back as d. If none
  // does, the loop ends with precision at 17, which is enough for any double.
  for (; precision < 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision - 1, d);
    if (std::strtod(text, nullptr) == d) break;
  }
  // Printed again because, when the loop ends without a break, text still holds the 16-digit
  // attempt that did not read back.
  std::snprintf(text, sizeof text, "%.*e", precision - 1, d);
  const std::string scientific = text;
  const size_t e = scientific.find('e');
  std::string digits;
  // Keeps the bare digits, dropping the sign and the point. They have no trailing zero after the
  // first digit, since a shorter precision would then have matched already.
  for (char c : scientific.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // The exponent is that of the first digit. For 671302852552303181824 the text is
  // 6.713028525523032e+20, so there are n = 16 digits and the exponent is 20.
  const int exponent = std::stoi(scientific.substr(e + 1));
  const auto n = static_cast<int>(digits.size());
  std::string out = d < 0 ? "-" : "";
  // An exponent of -6 still takes the plain form: one digit gets five zeros after the point,
  // giving 0.000001. At -7 the exponent form starts.
  if (exponent >= 21 || exponent < -6) {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= n - 1) {
    // No digit falls behind the point, so zeros fill the places up to it. With 16 digits and
    // exponent 20 that is 20 - 16 + 1 = 5 zeros, giving 671302852552303200000.
    out += digits + std::string(static_cast<size_t>(exponent - n + 1), '0');
  } else if (exponent >= 0) {
    // The point falls inside the digits, after exponent + 1 of them: 1234567125 with exponent 6
    // becomes 1234567.125.
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<size_t>(exponent + 1));
  } else {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

TEST(JsonNumbers, WrittenAsJavaScriptWritesThem) {
  std::mt19937_64 random(20261216);
  // Whole numbers from 2^53 up to 1e21, where the exact value has more
  // digits than the shortest form; then doubles of every magnitude.
  std::uniform_real_distribution<double> large(9007199254740992.0, 1e21);
  for (int i = 0; i < 100000; ++i) {
    // Odd rounds are negative. The values are spread evenly over the range, so about nine in ten
    // lie above 1e20, close to the border where the exponent form begins.
    const double d = std::trunc(large(random)) * (i % 2 ? -1 : 1);
    ASSERT_EQ(compact(Value(d)), javaScriptForm(d));
  }
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(compact(Value(d)), javaScriptForm(d));
  }
}

TEST(JsonNumbers, IntegersAndNonFinite) {
  EXPECT_EQ(compact(Value(14597)), "14597");
  // The largest 64-bit integer has no exact double, the nearest being 9223372036854775808. The
  // last digit 7 therefore shows that integers are not written by way of a double.
  EXPECT_EQ(compact(Value(std::int64_t{9223372036854775807})), "9223372036854775807");
  EXPECT_EQ(compact(Value(std::int64_t{1734567890123})), "1734567890123");
  EXPECT_EQ(compact(Value(-5)), "-5");
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // The bad number stands behind a good one inside an array, so the error has to come up from a
    // nested element and replace the whole result, not leave a partial text.
    auto text = Write(Value(Array{Value(1), Value(bad)}), Style::kCompact);
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().message().find("unsupported value"), std::string::npos);
  }
}

TEST(JsonStrings, ReaderDecodesEscapesAndRepairsUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the decoded string, or "ERROR"
  };
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // "\xFFb" would be read as one escape instead of the byte FF and the letter b.
  const Case cases[] = {
      {"simple escapes", R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {"bmp escape", R"("\u00e9\u4e2D")", "\xC3\xA9\xE4\xB8\xAD"},
      {"nul escape", R"("a\u0000b")", std::string("a\0b", 3)},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high at end", R"("\ud83d")", fffd},
      {"lone low", R"("\ude00x")", fffd + "x"},
      {"high then text", R"("\ud83dx")", fffd + "x"},
      {"high then non-surrogate escape", R"("\ud83d\u0041")", fffd + "A"},
      {"high then pair", R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {"raw multibyte kept", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"invalid byte",
       "\"a\xFF"
       "b\"",
       "a" + fffd + "b"},
      {"stray continuation", "\"\x80\"", fffd},
      {"truncated two-byte", "\"\xC3\"", fffd},
      {"truncated three-byte", "\"\xE2\x82\"", fffd + fffd},
      {"overlong slash", "\"\xC0\xAF\"", fffd + fffd},
      {"overlong three-byte", "\"\xE0\x80\xAF\"", fffd + fffd + fffd},
      {"encoded surrogate", "\"\xED\xA0\x80\"", fffd + fffd + fffd},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
      {"raw control character", "\"a\x01\"", "ERROR"},
      {"raw tab", "\"a\tb\"", "ERROR"},
      {"raw line feed", "\"a\nb\"", "ERROR"},
      {"unknown escape", R"("\x41")", "ERROR"},
      {"short unicode escape", R"("\u12")", "ERROR"},
      {"bad hex digit", R"("\u12g4")", "ERROR"},
      {"high then bad escape", R"("\ud83d\u12")", "ERROR"},
      {"unterminated", "\"abc", "ERROR"},
      {"backslash at end", "\"abc\\", "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = Read(c.input, Mode::kExactlyOne);
    if (c.expected == "ERROR") {
      EXPECT_FALSE(value.ok());
    } else {
      // ASSERT, because value() on the next line needs a successful read. The message says why the
      // reader refused the text.
      ASSERT_TRUE(value.ok()) << value.error().message();
      EXPECT_EQ(value.value().AsString(), c.expected);
    }
  }
}

TEST(JsonStrings, WriterEscapes) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<a href=x>&amp;</a>",
       R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"neighbour of separators kept", "\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"delete and slash kept", "\x7f/", "\"\x7f/\""},
      {"non-ASCII kept", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"invalid bytes", "a\xFF\xC3(", R"("a\ufffd\ufffd(")"},
      {"truncated at end", "ok\xE2\x82", R"("ok\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact(Value(c.input)), c.expected);
  }
}

// Every position of a special byte in strings longer than one machine word,
// so that the word-at-a-time scans of the reader and writer get each place.
TEST(JsonStrings, SpecialBytesAtEveryPosition) {
  const struct {
    std::string raw;      // in the value
    std::string written;  // by the writer
  } specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\n", "\\n"},
      {"\xff", "\\ufffd"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028"},
      {" ", " "},
      {"\x7f", "\x7f"},
  };
  for (const auto& special : specials) {
    // The lengths lie just below, at and just above multiples of eight bytes, so a special byte
    // can fall in a full word, on its edge or in the tail. A special counts as one place here, so
    // a two-byte one makes the string a byte longer than the length says.
    for (size_t length : {7u, 8u, 9u, 16u, 17u, 24u}) {
      for (size_t at = 0; at < length; ++at) {
        const std::string before(at, 'a');
        const std::string after(length - at - 1, 'b');
        SCOPED_TRACE(special.written + " at " + std::to_string(at) + " of " +
                     std::to_string(length));
        EXPECT_EQ(compact(Value(before + special.raw + after)),
                  "\"" + before + special.written + after + "\"");
        // The writer's text reads back to the same string, but for the
        // byte that is not UTF-8, which comes back repaired.
        auto back = Read("\"" + before + special.written + after + "\"", Mode::kExactlyOne);
        ASSERT_TRUE(back.ok());
        const std::string expected =
            special.raw == "\xff" ? before + "\xEF\xBF\xBD" + after : before + special.raw + after;
        EXPECT_EQ(back.value().AsString(), expected);
        // Read raw, where JSON allows the byte unescaped.
        const auto first = static_cast<unsigned char>(special.raw[0]);
        if (first >= 0x20 && special.raw != "\"" && special.raw != "\\") {
          auto raw = Read("\"" + before + special.raw + after + "\"", Mode::kExactlyOne);
          ASSERT_TRUE(raw.ok());
          EXPECT_EQ(raw.value().AsString(), expected);
        }
      }
    }
  }
}

TEST(JsonStructure, ExactlyOneValue) {
  // Objects come out sorted by key as unsigned bytes: the empty key, then Z (5A), z (7A) and é (C3
  // A9). A repeated member keeps its last value even when the type changes. White space may
  // surround the value, but anything else after it is an error in this mode.
  checkTable(
      {
          {"literals", "[true,false,null]", "[true,false,null]"},
          {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", R"({"a":[1,2]})"},
          {"members sorted", R"({"b":1,"a":2,"c":{"z":0,"y":1}})",
           R"({"a":2,"b":1,"c":{"y":1,"z":0}})"},
          {"keys in byte order", "{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"\":4}",
           "{\"\":4,\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
          {"repeated member keeps the last", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
          {"repeated thrice", R"({"a":1,"a":2,"a":{"x":1}})", R"({"a":{"x":1}})"},
          {"top-level scalar", "\"x\"", "\"x\""},
          {"null document", "null", "null"},
          {"empty text", "", "ERROR"},
          {"only white space", " \n\t", "ERROR"},
          {"byte-order mark", "\xEF\xBB\xBF{}", "ERROR"},
          {"text after value", "{} x", "ERROR"},
          {"second value", "{}{}", "ERROR"},
          {"trailing comma in array", "[1,]", "ERROR"},
          {"trailing comma in object", R"({"a":1,})", "ERROR"},
          {"missing colon", R"({"a" 1})", "ERROR"},
          {"number key", "{1:2}", "ERROR"},
          {"missing comma", "[1 2]", "ERROR"},
          {"unclosed array", "[1,2", "ERROR"},
          {"unclosed object", R"({"a":1)", "ERROR"},
          {"mismatched bracket", "[1}", "ERROR"},
          {"cut literal", "tru", "ERROR"},
          {"capital literal", "True", "ERROR"},
          {"single quotes", "'a'", "ERROR"},
          {"comment", "/* */ 1", "ERROR"},
          {"binary", std::string("\x00\x01\x02", 3), "ERROR"},
      },
      Mode::kExactlyOne);
}

TEST(JsonStructure, FirstValueIgnoresWhatFollows) {
  // Reading stops where the first value is complete, so 0123 gives 0 and 123abc gives 123. A point
  // commits the number to at least one more digit, which is why 12.x is an error and not 12. An
  // error inside the value is still an error, and so is a text without a value.
  checkTable(
      {
          {"object then garbage", R"({"a":1}garbage)", R"({"a":1})"},
          {"object then second object", "{\"a\":1}\n{\"b\":2}", R"({"a":1})"},
          {"number then letters", "123abc", "123"},
          {"leading zero stops the number", "0123", "0"},
          {"literal then letters", "truex", "true"},
          {"string then text", "\"x\" y", "\"x\""},
          {"leading white space", "  [1]  ", "[1]"},
          {"empty body", "", "ERROR"},
          {"white space only", "   ", "ERROR"},
          {"byte-order mark", "\xEF\xBB\xBF{}", "ERROR"},
          {"cut in the middle", R"({"a":[1,2)", "ERROR"},
          {"broken number", "12.x", "ERROR"},
          {"error inside value", R"({"a":tru})", "ERROR"},
      },
      Mode::kFirstValue);
}

TEST(JsonStructure, NestingLimit) {
  // Repeats the opening and closing parts around inner: depth 2 with the object parts gives
  // {"a":{"a":1}}. A scalar inside adds no level, so depth is the exact number of containers.
  auto nested = [](int depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // The limit is inclusive, and arrays and objects count alike: kMaxDepth levels are accepted and
  // one more is refused.
  EXPECT_TRUE(Read(nested(kMaxDepth, "[", "", "]"), Mode::kExactlyOne).ok());
  EXPECT_FALSE(Read(nested(kMaxDepth + 1, "[", "", "]"), Mode::kExactlyOne).ok());
  EXPECT_TRUE(Read(nested(kMaxDepth, "{\"a\":", "1", "}"), Mode::kExactlyOne).ok());
  EXPECT_FALSE(Read(nested(kMaxDepth + 1, "{\"a\":", "1", "}"), Mode::kExactlyOne).ok());
  // Far deeper than any stack would take: refused, quickly, without a crash.
  EXPECT_FALSE(Read(std::string(1'000'000, '['), Mode::kFirstValue).ok());

  // The deepest accepted value writes back to the same text.
  const std::string deepest = nested(kMaxDepth, "[", "", "]");
  EXPECT_EQ(roundTrip(deepest), deepest);

  // A format that holds a document a few levels down may allow for them.
  EXPECT_TRUE(Read(nested(kMaxDepth + 3, "[", "", "]"), Mode::kExactlyOne, kMaxDepth + 3).ok());
  // The third argument takes the place of the default limit and is inclusive too.
  EXPECT_FALSE(Read(nested(kMaxDepth + 4, "[", "", "]"), Mode::kExactlyOne, kMaxDepth + 3).ok());
}

// `inner` inside `depth` arrays, built without the reader (which has a limit).
Value nestedArrays(std::size_t depth, Value inner) {
  Value v = std::move(inner);
  for (std::size_t i = 0; i < depth; ++i) {
    Array a;  // not a braced list: that would copy the whole value each time
    a.push_back(std::move(v));
    // push_back left v moved-from, and this gives it a value again for the next round. Each level
    // costs a move, whatever the depth below it.
    v = Value(std::move(a));
  }
  return v;
}

// A scalar has depth 0 and a container one more than its deepest child. In the "deepest branch
// last" row that is the outer array, two inner arrays, the object with b and its empty object,
// which makes 5.
TEST(JsonValue, NestingDepth) {
  const struct {
    const char* name;
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"scalar", "1", 0},
      {"empty array", "[]", 1},
      {"empty object", "{}", 1},
      {"flat", R"({"a":1,"b":"x"})", 1},
      {"array in object", R"({"a":[1]})", 2},
      {"deepest branch last", R"([1,{"a":[]},[[{"b":{}}]],{}])", 5},
      {"deepest branch first", R"([[[[]]],1,{}])", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = Read(c.text, Mode::kExactlyOne);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(NestingDepth(value.value()), c.depth);
  }
  // Far deeper than the reader allows, and than a recursive walk could take;
  // copies and comparisons of such a value too.
  const Value deep = nestedArrays(200'000, Value(Object::FromMembers({{"k", Value("v")}})));
  // The 200,000 arrays plus the object in the middle; the string in that object adds nothing.
  EXPECT_EQ(NestingDepth(deep), 200'001u);
  const Value copy = deep;
  EXPECT_EQ(NestingDepth(copy), 200'001u);
  // Starts as a number so that the next line runs copy assignment over an existing value, a
  // different path from the copy construction above.
  Value assigned(1);
  assigned = copy;
  EXPECT_EQ(NestingDepth(assigned), 200'001u);
  // Goes down by pointer, one array per step, to show that the innermost member survived both
  // copies without using stack for the depth.
  const Value* inner = &assigned;
  while (inner->IsArray()) inner = &inner->AsArray()[0];
  EXPECT_EQ(inner->Find("k")->AsString(), "v");
  EXPECT_TRUE(assigned == deep);
  // The two values differ in the innermost string alone, so the comparison has to reach the bottom
  // before it can say no.
  EXPECT_FALSE(nestedArrays(200'000, Value(Object::FromMembers({{"k", Value("w")}}))) == deep);
}

TEST(JsonWriter, IndentationStopsAtItsDepthLimitSoTheTextStaysLinear) {
  auto object = Read(R"({"a":{"b":[1,2]},"c":[]})", Mode::kExactlyOne).value();
  // Covers depths below, at and above the limit. Indenting 6000 levels in full would take about 2
  // * 6000 * 6000 = 72 million spaces, which the size bound below would catch. The text is read
  // back with the default depth limit, so the largest depth plus the two levels of the object must
  // stay within kMaxDepth.
  for (const std::size_t depth : {std::size_t{1}, std::size_t{kMaxIndentedDepth},
                                  std::size_t{kMaxIndentedDepth + 3}, std::size_t{6000}}) {
    SCOPED_TRACE(depth);
    const Value value = nestedArrays(depth, object);
    const std::string text = indented(value);
    // No line is indented deeper than the limit...
    std::size_t deepestIndent = 0;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      // The position of the first character that isn't a space is the indent. An empty or blank
      // line would give npos, the largest size_t, and so fail the check after the loop.
      deepestIndent = std::max(deepestIndent, line.find_first_not_of(' '));
      start = end + 1;
    }
    EXPECT_LE(deepestIndent, 2u * kMaxIndentedDepth);
    // ...so the text grows with the value, not with the square of its depth.
    EXPECT_LE(text.size(), 2 * compact(value).size() + 4 * kMaxIndentedDepth * kMaxIndentedDepth);
    // And it reads back as the same value.
    auto back = Read(text, Mode::kExactlyOne);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(compact(back.value()), compact(value));
  }
  // Within the limit the form is the usual one, and past it the value is compact.
  const Value shallow = nestedArrays(kMaxIndentedDepth - 1, Value(Array{Value(1), Value(2)}));
  // These arrays put [1,2] at the last indented level, so its elements get lines of their own, two
  // spaces per level. One more array around it, in the next check, moves it past the limit and it
  // stays on one line.
  EXPECT_NE(indented(shallow).find("\n" + std::string(2 * kMaxIndentedDepth, ' ') + "1,\n"),
            std::string::npos);
  const Value deep = nestedArrays(kMaxIndentedDepth, Value(Array{Value(1), Value(2)}));
  EXPECT_NE(indented(deep).find("\n" + std::string(2 * kMaxIndentedDepth, ' ') + "[1,2]\n"),
            std::string::npos);
}

// Values that exercise every rule of the writer's length: each escape, bad
// UTF-8, the separators, number forms, empty and full containers, keys that
// need escapes, records, and nesting past the indentation limit.
std::vector<std::pair<std::string, Value>> sizeCases() {
  std::vector<std::pair<std::string, Value>> cases = {
      {"null", Value(nullptr)},
      {"true", Value(true)},
      {"false", Value(false)},
      {"integer", Value(-1234567)},
      {"largest integer", Value(std::numeric_limits<std::int64_t>::min())},
      {"whole double", Value(80.0)},
      {"negative zero", Value(-0.0)},
      {"fraction", Value(0.1)},
      {"small", Value(1e-7)},
      {"large", Value(1e21)},
      {"long digits", Value(-1.2345678901234567e-300)},
      {"plain text", Value("hello, world")},
      {"named escapes", Value("\"\\\b\f\n\r\t")},
      {"control and html", Value(std::string("\x01\x1f<>&\x7f", 7))},
      {"non-ascii", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {"separators", Value("a\xE2\x80\xA8"
                           "b\xE2\x80\xA9")},
      {"bad utf-8", Value(std::string("\xFF\xC3(\xE2\x82\xF0\x9F\x98", 8))},
      {"long plain then escape", Value(std::string(37, 'x') + "<" + std::string(9, 'y'))},
      {"empty containers", Read(R"({"a":[],"b":{},"":[[]]})", Mode::kExactlyOne).value()},
      {"keys with escapes", Read(R"({"<\n>":{"\u2028":1}})", Mode::kExactlyOne).value()},
      {"record", Value(Object::Record())},
      {"past the indentation limit",
       nestedArrays(kMaxIndentedDepth + 5,
                    Read(R"({"k":[1,{"x":"<"}],"e":[]})", Mode::kExactlyOne).value())},
  };
  // Made by hand because objects from the reader come out sorted. Setting z before a gives an
  // order that a sorted object could not have.
  Object record = Object::Record();
  record.Set("z", Value(1));
  record.Set("a", Value(Array{Value("x"), Value(2.5)}));
  cases.emplace_back("record with members", Value(std::move(record)));

  // And documents made at random from the same parts.
  std::mt19937 random(23);
  const std::vector<std::string> strings = {
      "", "a", "<b>", "\xE2\x80\xA8", "\xFF", "\"\n", "\xC3\xA9t\xC3\xA9"};
  // A std::function, because the lambda calls itself through this name, captured by reference.
  std::function<Value(int)> make = [&](int depth) -> Value {
    // Past depth 40 the choice is a string, which ends the recursion. Growth is small anyway: two
    // picks in six are containers, with 1.5 children on average, so a node leads to about half a
    // container.
    const int pick = depth > 40 ? 0 : static_cast<int>(random() % 6);
    switch (pick) {
      case 0:
        return Value(strings[random() % strings.size()]);
      case 1:
        // Dividing by 7 mostly gives long fractions, so number texts of many lengths are measured.
        return Value(static_cast<double>(random()) / 7.0);
      case 2:
        return Value(static_cast<int>(random() % 100));
      case 3:
        return Value(nullptr);
      case 4: {
        Array a;
        for (unsigned n = random() % 4; n > 0; --n) a.push_back(make(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        for (unsigned n = random() % 4; n > 0; --n) {
          // The counter at the end keeps the keys of one object distinct, since none of the
          // strings ends in a digit. No member replaces another, and the object gets n members.
          o.Set(strings[random() % strings.size()] + std::to_string(n), make(depth + 1));
        }
        return Value(std::move(o));
      }
    }
  };
  for (int i = 0; i < 200; ++i) cases.emplace_back("random " + std::to_string(i), make(0));
  return cases;
}

TEST(JsonWriter, WrittenSizeIsTheExactLengthOfTheText) {
  for (const auto& [name, value] : sizeCases()) {
    for (const Style style : {Style::kCompact, Style::kIndented}) {
      SCOPED_TRACE(name + (style == Style::kCompact ? " (compact)" : " (indented)"));
      auto text = Write(value, style);
      ASSERT_TRUE(text.ok());
      auto size = WrittenSize(value, style);
      ASSERT_TRUE(size.ok());
      EXPECT_EQ(size.value(), text.value().size());
      // A limit below the size gives some number above the limit.
      if (!text.value().empty()) {
        // With a limit the count may stop early, so the result is checked to lie above the limit
        // and not to be exact. The test for empty text above keeps size() - 1 from wrapping round.
        auto capped = WrittenSize(value, style, text.value().size() - 1);
        ASSERT_TRUE(capped.ok());
        EXPECT_GT(capped.value(), text.value().size() - 1);
      }
    }
  }
  // Fails as Write does.
  const Value nan(Array{Value(1), Value(std::nan(""))});
  // The size call must report the same kind of error as writing would, although it produces no
  // text.
  EXPECT_EQ(WrittenSize(nan, Style::kCompact).error().message(), "json: unsupported value: NaN");
}

TEST(JsonWriter, IndentedDocumentForm) {
  auto value = Read(R"({"c":1.5,"b":[],"a":{"x":"<&>"}})", Mode::kExactlyOne);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(indented(value.value()),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"\\u003c\\u0026\\u003e\"\n"
            "  },\n"
            "  \"b\": [],\n"
            "  \"c\": 1.5\n"
            "}");
  // Empty containers stay on one line at any level, and no line feed follows the last bracket.
  EXPECT_EQ(indented(Value(Array{Value(1), Value(Array{Value("x")}), Value(Object())})),
            "[\n  1,\n  [\n    \"x\"\n  ],\n  {}\n]");
  EXPECT_EQ(indented(Value(Object())), "{}");
  EXPECT_EQ(indented(Value(Array())), "[]");
  EXPECT_EQ(indented(Value(nullptr)), "null");
}

TEST(JsonValue, MapObjectsSortAndRecordsKeepDeclaredOrder) {
  Object map;
  map.Set("b", 1);
  map.Set("a", 2);
  map.Set("b", 3);
  EXPECT_EQ(compact(Value(map)), R"({"a":2,"b":3})");
  ASSERT_NE(map.Find("b"), nullptr);
  EXPECT_EQ(*map.Find("b"), Value(3));
  EXPECT_EQ(map.Find("c"), nullptr);

  // A record keeps the order in which members were first set. Setting status again changes its
  // value but not its place at the front.
  Object record = Object::Record();
  record.Set("status", "idle");
  record.Set("currentVersion", "5.0.0");
  record.Set("latestVersion", nullptr);
  record.Set("status", "checking");
  EXPECT_EQ(compact(Value(record)),
            R"({"status":"checking","currentVersion":"5.0.0","latestVersion":null})");
  // A member that holds null is found, as a pointer to a null value. That differs from the null
  // pointer that Find returns for an absent key.
  EXPECT_EQ(*record.Find("latestVersion"), Value(nullptr));
}

TEST(JsonValue, NumbersCompareByValue) {
  // An integer and a double are equal when their values are, but there is no conversion between
  // kinds: 0 is not false and "1" is not 1.
  EXPECT_EQ(Value(80), Value(80.0));
  EXPECT_NE(Value(80), Value(80.5));
  EXPECT_NE(Value(0), Value(false));
  EXPECT_NE(Value("1"), Value(1));
  // Find on a value that isn't an object gives a null pointer, the same answer as for a missing
  // key.
  EXPECT_EQ(Value(nullptr).Find("a"), nullptr);
}

}  // namespace
}  // namespace tarv::json
