#include "config/server.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace tarv::config {

namespace {

// The integer that `v` stands for: an integer, or a whole double within the
// signed 64-bit range. Any other value is refused.
std::optional<std::int64_t> integerPort(const json::Value& v) {
  if (!v.IsNumber()) return std::nullopt;
  if (v.IsInteger()) return v.AsInteger();
  const double d = v.AsDouble();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::trunc(d) != d || d < -kLimit || d >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

ResolvedPort ResolveServerPort(const json::Value& appConfig) {
  const json::Value* server = appConfig.Find("server");
  if (server == nullptr) return {};
  if (!server->IsObject()) return {DefaultServerPort, Error::New("server must be an object")};
  const json::Value* port = server->Find("port");
  if (port == nullptr) return {};
  const auto value = integerPort(*port);
  if (!value || *value < 1 || *value > 65535) {
    return {DefaultServerPort, Error::New("server.port must be an integer from 1 to 65535")};
  }
  return {static_cast<int>(*value), {}};
}

}  // namespace tarv::config
