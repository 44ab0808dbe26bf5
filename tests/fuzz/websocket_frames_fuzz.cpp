// The reader of a client's WebSocket frames. Input: one byte that sets the
// size of the pieces the rest is fed in, then the bytes a client sends. The
// reader must report the same events whatever the pieces, take no byte
// after it stops, hand over no control payload longer than a control frame
// may carry and no text longer than its limit; keeping text or not changes
// nothing else it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/websocket_frame.h"

namespace {

using tarv::http::ws::FrameReader;
using Kind = FrameReader::Event::Kind;

void require(bool holds) {
  if (!holds) std::abort();
}

std::vector<FrameReader::Event> readAll(std::string_view bytes, std::size_t piece, bool keepText) {
  FrameReader reader(1000, keepText);
  std::vector<FrameReader::Event> events;
  bool stopped = false;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view data = bytes.substr(at, piece);
    while (!data.empty()) {
      FrameReader::Event event;
      const std::size_t used = reader.Read(data, event);
      require(used <= data.size());
      if (stopped) require(used == 0 && event.kind == Kind::kNone);
      if (event.kind == Kind::kNone) require(used == data.size() || stopped);
      if (event.kind == Kind::kPing || event.kind == Kind::kPong) {
        require(event.payload.size() <= 125);
      }
      if (event.kind == Kind::kText) require(keepText && event.payload.size() <= 1000);
      if (event.kind == Kind::kClose || event.kind == Kind::kError) stopped = true;
      if (event.kind != Kind::kNone) events.push_back(std::move(event));
      if (used == 0) break;
      data.remove_prefix(used);
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<FrameReader::Event> kept = readAll(bytes, piece, true);
  require(kept == readAll(bytes, bytes.size() + 1, true));
  std::erase_if(kept, [](const FrameReader::Event& e) { return e.kind == Kind::kText; });
  require(kept == readAll(bytes, piece, false));
  return 0;
}
