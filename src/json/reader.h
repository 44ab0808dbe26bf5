// Reading JSON text into a `Value`.
//
// The rules: numbers become doubles, correctly rounded; a number too large
// for a double is an error (one too small becomes zero); nesting deeper than
// `kMaxDepth` arrays and objects is an error; of a repeated member the last
// counts; `\u` escapes pair surrogates and a lone surrogate becomes U+FFFD;
// each byte of invalid UTF-8 inside a string becomes U+FFFD; a byte-order
// mark, an empty text, a raw control character inside a string and any
// syntax error are errors. White space is blank, tab, line feed and carriage
// return. The reader keeps its own stack, so deep input cannot exhaust the
// thread's stack. Pure function; callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/value.h"
#include "util/error.h"

namespace tarv::json {

inline constexpr int kMaxDepth = 10000;

enum class Mode {
  kExactlyOne,  // document files: only white space may follow the value
  kFirstValue,  // request bodies: whatever follows the first value is ignored
};

// The value in `text`, or an error that says what is wrong and at which byte.
// `maxDepth` is for formats that hold a document a few levels down (the
// history's journal): a document is never allowed more than kMaxDepth.
Result<Value> Read(std::string_view text, Mode mode, int maxDepth = kMaxDepth);

// The first value in `text`, as Mode::kFirstValue reads it; `consumed` is
// set to the number of bytes up to its end, so that the rest can be looked at.
Result<Value> ReadFirst(std::string_view text, std::size_t& consumed);

}  // namespace tarv::json
