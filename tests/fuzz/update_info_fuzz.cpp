// The update-information document as the checker decodes it, and the
// version that it names: a version that parses is three numbers in their
// shortest decimal form, and compares equal to itself only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/checker.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void checkVersion(const std::string& text) {
  const auto version = tarv::update::parseVersion(text);
  if (!version) {
    require(!version.error().message().empty());
    return;
  }
  const auto& v = version.value();
  require(text == std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]));
  require(tarv::update::compareVersion(v, v) == 0);
  auto newer = v;
  if (newer[2] < INT64_MAX) {
    ++newer[2];
    require(tarv::update::compareVersion(newer, v) == 1);
    require(tarv::update::compareVersion(v, newer) == -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto info = tarv::update::decodeUpdateInfo(body);
  if (info) {
    checkVersion(info.value().LatestVersion);
  } else {
    require(!info.error().message().empty());
  }
  // The body itself as a version text.
  checkVersion(std::string(body.substr(0, 64)));
  // Whatever it quotes comes out as one line between quotes.
  const std::string quoted = tarv::update::Quote(body);
  require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  require(quoted.find('\n') == std::string::npos);
  return 0;
}
