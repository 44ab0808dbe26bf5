// JSON for the integration tests: reading what the server answers and
// writing it compactly for comparison, and the media types of PATCH.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "client.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarv::testing {

// The one JSON value in `text`; a failure of the test, and null, when there is none.
inline json::Value ParseJSON(std::string_view text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

inline std::string CompactJSON(const json::Value& v) {
  return json::Write(v, json::Style::kCompact).value();
}

inline const HeaderList kMergePatch = {{"Content-Type", "application/merge-patch+json"}};
inline const HeaderList kJSONPatch = {{"Content-Type", "application/json-patch+json"}};

}  // namespace tarv::testing
