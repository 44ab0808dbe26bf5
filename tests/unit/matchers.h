// Matchers shared by the unit tests.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace tarv::testing {

// The whole text matches the ECMAScript regular expression `pattern`, on
// every system: GoogleTest's own MatchesRegex knows only a few of the
// expressions' elements on Windows.
MATCHER_P(MatchesRegex, pattern, "matches the regular expression " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace tarv::testing
