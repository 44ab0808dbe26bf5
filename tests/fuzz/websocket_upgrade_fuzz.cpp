// The checks of a WebSocket upgrade request. Input: header lines
// "Name: value" ended by line feeds; the first line is the method. An
// upgrade that passes has every header the handshake needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/websocket.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  tarv::http::Request r;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (first) {
      r.method = std::string(line);
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.Add(std::string(line.substr(0, colon)), std::string(value));
  }
  const int status = tarv::http::CheckUpgrade(r);
  require(status == 0 || status == 400 || status == 403 || status == 405);
  if (status == 0) {
    require(r.method == "GET");
    require(r.headers.HasToken("Connection", "upgrade"));
    require(r.headers.HasToken("Upgrade", "websocket"));
    const std::string* key = r.headers.Get("Sec-WebSocket-Key");
    require(key != nullptr && key->size() == 24);
    require(tarv::http::SameOrigin(r));
  }
  tarv::http::Response w;
  if (status != 0) {
    tarv::http::RefuseUpgrade(w, status);
    require(w.status == status);
  }
  return 0;
}
