// The messages that clients send over their WebSocket, by type: each is one
// JSON object, {"type":"<type>","payload":...}, and each type has one
// handler and the kinds of client (as they joined: "overlay", "controller")
// whose messages of it count. A message that is no such object, of a type
// that nobody handles, or from a kind that may not send it is dropped
// without an answer; the connection goes on.
//
// Handlers are added once at start, before the server serves; Receive is
// then called from the connections' threads at once, and a handler must
// take its own lock and never block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tarv::realtime {

// Who sent a message: its id in the list of clients and the kind it joined
// as (valid during the handler's call).
struct Sender {
  std::uint64_t id = 0;
  std::string_view kind;
};

class Inbox {
 public:
  using Handler = std::function<void(const Sender& sender, const json::Value& payload)>;

  // `handler` takes the payload (null when the message has none) of every
  // message of `type` from a client of one of `kinds` (of any kind when
  // `kinds` is empty).
  void On(std::string type, std::vector<std::string> kinds, Handler handler);

  // Reads one message of `sender` and hands it to its handler. Returns
  // whether a handler took it.
  bool Receive(const Sender& sender, std::string_view text) const;

 private:
  struct Route {
    std::string type;
    std::vector<std::string> kinds;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace tarv::realtime
