// The set of joined WebSocket clients and every message sent to them.
//
// Shared by all request threads. `mu_` guards the client set, and every data
// message is handed to a client while it is held: so each client gets its
// initial messages before any broadcast, and every client gets the
// broadcasts in one order. A broadcast is encoded and framed once; clients
// with nothing else to send get it written at once, in batches, and the
// others queue it. Nothing waits for a client: what a socket does not take
// now, its connection writes later (see http/websocket_session.h). The hub
// holds no other lock while holding `mu_` and never calls the store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/message.h"
#include "http/websocket.h"
#include "json/value.h"
#include "util/error.h"

namespace tarv::realtime {

// One message's wire form: {"payload":...,"type":"...","updatedAt":N} and a
// line feed. Fails only for a payload that JSON cannot hold.
Result<std::string> EncodeMessage(std::string_view type, const json::Value& payload,
                                  std::int64_t updatedAtMillis);

// The wall clock in Unix milliseconds.
std::int64_t NowMillis();

class Hub {
 public:
  using InitialMessages = std::vector<std::pair<std::string, json::Document>>;

  // With `batchedSends` false, broadcasts are written one socket at a time.
  explicit Hub(bool batchedSends = true) : batch_(batchedSends) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Upgrades the request, or writes the refusal. On success the client
  // joins once the connection is open, receiving `initialMessages` first.
  void HandleWebSocket(const http::Request& r, http::Response& w, InitialMessages initialMessages);

  // Adds `peer` and queues `initialMessages` to it, under one hold of the lock.
  void Join(const std::shared_ptr<http::WebSocketPeer>& peer,
            const InitialMessages& initialMessages);
  // Takes `peer` out of the set, if it is still there.
  void Leave(const std::shared_ptr<http::WebSocketPeer>& peer);

  // Sends one message to every joined client; encoded once for all.
  void Broadcast(std::string_view messageType, const json::Value& payload);

  // Closes every joined client's connection, without a close frame, and
  // empties the set. Clients may join again afterwards.
  void CloseAll();

  std::size_t ClientCount() const;

  // Whether broadcasts go to the system in batches.
  bool Batched() const { return batch_.Batched(); }

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::shared_ptr<http::WebSocketPeer>> clients_;
  http::SendBatch batch_;  // used under `mu_`
};

}  // namespace tarv::realtime
