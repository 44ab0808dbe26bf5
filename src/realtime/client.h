// What a WebSocket client tells of itself, and what the hub keeps of it.
//
// A client may ask for more than the documents' messages through the query
// of its upgrade request: `heartbeat=<seconds>` for a message it can see at
// that interval, `client=<kind>` and `name=<label>` for the list of
// connected clients. A client that asks for none of it is served exactly as
// before. Pure values and functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "util/error.h"

namespace tarv::realtime {

// The heartbeat intervals a client may ask for.
constexpr std::chrono::milliseconds kMinHeartbeat{1000};
constexpr std::chrono::milliseconds kMaxHeartbeat{60'000};

struct ClientOptions {
  std::optional<std::chrono::milliseconds> heartbeat;
  std::string kind;
  std::string name;
  // Whether the client gave any of the three: it then also receives the
  // messages that older clients never saw ("files:change").
  bool extended = false;
};

// The options in an upgrade request's query, its values read as a form
// sends them ("+" a space). Members other than the three are ignored; a
// kind and a name follow the rule of CleanName, cut to kMaxKindCharacters
// and kMaxNameCharacters. Fails, with a message for the client, for a
// heartbeat that is not a number of seconds from 1 to 60 and for a broken
// percent escape in any of the three.
Result<ClientOptions> ParseClientOptions(std::string_view query);

// One joined client as the presence list shows it.
struct ClientInfo {
  std::uint64_t id = 0;
  std::string kind;
  std::string name;
  std::string address;
  std::int64_t joinedAt = 0;    // Unix ms
  std::optional<double> rttMs;  // none before the first pong
  // Whether the overlay says that the broadcast software shows it on
  // program; none before it has said.
  std::optional<bool> onAir;
};

// {"clients":[{"address":...,"id":...,"joinedAt":...,"kind":...,"name":...,
// "rttMs":...},...]}, in the order given; "onAir" too for a client that has
// told it.
json::Value ClientsValue(const std::vector<ClientInfo>& clients);

}  // namespace tarv::realtime
