// Writing a `Value` as JSON text.
//
// Members come in the order the object holds them: sorted for map objects,
// declared order for records. Strings escape '"', '\\', control characters
// (\b \f \n \r \t, else \u00xx), '<', '>', '&', U+2028 and U+2029, and each
// byte of invalid UTF-8 as \ufffd. Numbers take the shortest form that reads
// back as the same double, without exponent from 1e-6 up to 1e21 and with
// one outside ("1e+21", "1e-7"); integers are written as integers. Pure
// functions; callable from any thread on shared values.
#pragma once

#include <cstddef>
#include <string>

#include "json/value.h"
#include "util/error.h"

namespace tarv::json {

enum class Style {
  kCompact,  // no white space at all
  // Two spaces a level, "{}" and "[]" when empty, no final line feed; an
  // array or object nested deeper than kMaxIndentedDepth is written compact
  // on its parent's line, so that the text grows with the value's size and
  // never with the square of its depth.
  kIndented,
};

// The deepest level that kIndented puts on lines of their own: the members
// of the top-level value are at level 1.
inline constexpr int kMaxIndentedDepth = 32;

// Appends the text of `value` to `out`. Fails only for a number that JSON
// cannot hold (NaN or infinity); `out` may then hold part of the text.
Error Write(const Value& value, Style style, std::string& out);

// The text of `value`, or the error of Write.
Result<std::string> Write(const Value& value, Style style);

// The exact number of bytes that Write appends for `value`, counted without
// writing them; counting stops early once it passes `limit`, and then some
// number above `limit` is returned. Fails as Write does. Walks the value
// with a stack of its own, so any depth is safe.
Result<std::size_t> WrittenSize(const Value& value, Style style,
                                std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace tarv::json
