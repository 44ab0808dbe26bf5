// The JSON reader in both modes, and the writer behind it: whatever is read
// must write, read back and write again to the same bytes, compact and
// indented alike. A text that is one number alone is also read by the C
// library, which must agree, and is written with 17 significant digits at
// most.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using tarv::json::Mode;
using tarv::json::Style;
using tarv::json::Value;

void require(bool holds) {
  if (!holds) std::abort();
}

// Writes `value` in `style`, reads the text back and writes that again.
void checkWritesStably(const Value& value, Style style) {
  auto written = tarv::json::Write(value, style);
  require(written.ok());  // read numbers are always finite
  auto back = tarv::json::Read(written.value(), Mode::kExactlyOne);
  require(back.ok());
  require(back.value() == value);
  auto again = tarv::json::Write(back.value(), style);
  require(again.ok() && again.value() == written.value());
}

bool isNumberText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::strchr("0123456789+-.eE", c) || c == '\0') return false;
  }
  return true;
}

// The significant digits of a written number: from the first non-zero
// digit to the last one, before any exponent.
std::size_t significantDigits(std::string_view written) {
  written = written.substr(0, written.find('e'));
  const std::size_t first = written.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  const std::size_t last = written.find_last_of("123456789");
  std::size_t n = 0;
  for (std::size_t i = first; i <= last; ++i) n += written[i] != '.';
  return n;
}

void checkLoneNumber(std::string_view text, const tarv::Result<Value>& whole) {
  while (!text.empty() && std::strchr(" \t\n\r", text.front()) && text.front() != '\0') {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::strchr(" \t\n\r", text.back()) && text.back() != '\0') {
    text.remove_suffix(1);
  }
  if (!isNumberText(text)) return;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double expected = std::strtod(copy.c_str(), &end);
  const bool overflow = errno == ERANGE && std::isinf(expected);
  if (!whole.ok()) {
    // Beyond the largest double is an error; so is what is not JSON.
    const bool outOfRange = whole.error().message().starts_with("number out of range");
    if (outOfRange) require(overflow);
    return;
  }
  require(!overflow && end == copy.c_str() + copy.size());
  const double got = whole.value().AsDouble();
  require(std::memcmp(&got, &expected, sizeof got) == 0);
  auto written = tarv::json::Write(whole.value(), Style::kCompact);
  require(written.ok() && significantDigits(written.value()) <= 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = tarv::json::Read(text, Mode::kExactlyOne);
  std::size_t consumed = 0;
  auto first = tarv::json::ReadFirst(text, consumed);
  require(consumed <= size);
  // A text that is exactly one value is also a text that starts with one.
  if (whole.ok()) require(first.ok() && first.value() == whole.value());
  checkLoneNumber(text, whole);
  if (first.ok()) {
    checkWritesStably(first.value(), Style::kCompact);
    checkWritesStably(first.value(), Style::kIndented);
    // The first value, and white space after it, is exactly one value.
    require(tarv::json::Read(text.substr(0, consumed), Mode::kExactlyOne).ok());
  }
  return 0;
}
