// The file server's header rules: Range with If-Range, the conditional
// headers, and the three HTTP date forms. Input: one byte for the file's
// size, then the Range value, the If-Range value and a date, each ended by
// a line feed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/file_rules.h"

namespace {

using tarv::http::RangeSelection;

void require(bool holds) {
  if (!holds) std::abort();
}

std::string_view nextLine(std::string_view& rest) {
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return line;
}

void checkRanges(const RangeSelection& s, std::uint64_t size) {
  switch (s.outcome) {
    case RangeSelection::kWhole:
      return;
    case RangeSelection::kUnsatisfiable:
      require(s.ranges.empty());
      return;
    case RangeSelection::kRanges:
      break;
  }
  require(!s.ranges.empty() && s.ranges.size() <= tarv::http::kMaxRanges);
  std::vector<tarv::http::ByteRange> sorted = s.ranges;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    require(sorted[i].length > 0 && sorted[i].start < size);
    require(sorted[i].length <= size - sorted[i].start);
    if (i > 0) require(sorted[i - 1].start + sorted[i - 1].length <= sorted[i].start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint64_t kSizes[] = {0, 1, 10, 1000, 1 << 20, std::uint64_t{1} << 40};
  const std::uint64_t fileSize = kSizes[data[0] % std::size(kSizes)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view range = nextLine(rest);
  const std::string_view ifRange = nextLine(rest);
  const std::string_view date = rest;

  const tarv::http::Validators validators{tarv::http::EntityTag(1700000000, fileSize), 1700000000};
  tarv::http::Request r;
  r.method = data[0] & 0x80 ? "HEAD" : "GET";
  r.headers.Add("Range", std::string(range));
  if (!ifRange.empty()) r.headers.Add("If-Range", std::string(ifRange));
  const RangeSelection selection = tarv::http::SelectRanges(r, validators, fileSize);
  checkRanges(selection, fileSize);
  if (r.method != "GET") require(selection.outcome == RangeSelection::kWhole);

  // The same texts as conditional headers.
  tarv::http::Request conditional;
  conditional.method = r.method;
  conditional.headers.Add("If-None-Match", std::string(range));
  conditional.headers.Add("If-Modified-Since", std::string(date));
  conditional.headers.Add("If-Match", std::string(ifRange));
  conditional.headers.Add("If-Unmodified-Since", std::string(date));
  tarv::http::EvaluatePreconditions(conditional, validators);

  // A date that reads, written and read again, is the same second.
  if (const auto seconds = tarv::http::ParseHTTPDate(date)) {
    const std::string written = tarv::http::FormatHTTPDate(*seconds);
    const auto again = tarv::http::ParseHTTPDate(written);
    require(again.has_value() && *again == *seconds);
  }
  return 0;
}
