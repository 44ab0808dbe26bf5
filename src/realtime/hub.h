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
//
// Liveness: Tick, called a few times a second from one thread, pings every
// client at the ping interval and closes a client from which nothing at all
// has come for three intervals; it also sends the heartbeats that clients
// asked for and, to controllers, what changed in the list of clients (see
// client.h for what a client may ask).
//
// The list of clients: a controller receives the whole list once, as it
// joins ("clients:update"), and from then on only the clients that joined,
// changed or left ("clients:change"), gathered for at least kPresenceGap.
// So a controller receives each client's entry about once per change, and
// the bytes that N controllers receive grow with N times the changes, never
// with N times the list for every change.
//
// What clients send: each text message goes, with who sent it, to the
// inbox given to Listen (see inbox.h); without one, it is dropped unread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/message.h"
#include "http/websocket.h"
#include "json/value.h"
#include "realtime/client.h"
#include "realtime/inbox.h"
#include "util/error.h"

namespace tarv::realtime {

// One message's wire form: {"payload":...,"type":"...","updatedAt":N} and a
// line feed. Fails only for a payload that JSON cannot hold.
Result<std::string> EncodeMessage(std::string_view type, const json::Value& payload,
                                  std::int64_t updatedAtMillis);

// The wall clock in Unix milliseconds.
std::int64_t NowMillis();

constexpr std::chrono::milliseconds kPingInterval{15'000};
// How many ping intervals a client may stay silent.
constexpr int kSilentIntervals = 3;
// The least time between two pushes of the client list.
constexpr std::chrono::milliseconds kPresenceGap{500};

class Hub {
 public:
  using InitialMessages = std::vector<std::pair<std::string, json::Document>>;
  using Clock = std::chrono::steady_clock;

  // With `batchedSends` false, broadcasts are written one socket at a time.
  explicit Hub(bool batchedSends = true, std::chrono::milliseconds pingInterval = kPingInterval)
      : batch_(batchedSends), pingInterval_(pingInterval) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Hands the text messages of clients that join from now on to `inbox`,
  // which outlives the hub's clients. Called once, before the server serves.
  void Listen(const Inbox& inbox) { inbox_ = &inbox; }

  // Upgrades the request, or writes the refusal (400 with a message for
  // options that its query gets wrong). On success the client joins once
  // the connection is open, receiving `initialMessages` first.
  void HandleWebSocket(const http::Request& r, http::Response& w, InitialMessages initialMessages);

  // Adds `peer` and queues `initialMessages` to it as frames it is owed
  // whatever their size (WebSocketPeer::SendOwed), under one hold of the
  // lock; a client that asked for heartbeats gets its first one after them.
  void Join(const std::shared_ptr<http::WebSocketPeer>& peer,
            const InitialMessages& initialMessages, ClientOptions options = {},
            std::string address = {});
  // Takes `peer` out of the set, if it is still there.
  void Leave(const std::shared_ptr<http::WebSocketPeer>& peer);

  // Sends one message to every joined client; encoded once for all.
  void Broadcast(std::string_view messageType, const json::Value& payload);
  // As Broadcast, but only to the clients that asked for more than the
  // documents' messages (ClientOptions::extended).
  void Notify(std::string_view messageType, const json::Value& payload);
  // As Broadcast, but only to the controllers.
  void NotifyControllers(std::string_view messageType, const json::Value& payload);
  // Sends one message to the client of `id` alone (an answer to what it
  // sent); nothing when it has gone.
  void Reply(std::uint64_t id, std::string_view messageType, const json::Value& payload);

  // A text message from `peer`: handed to the inbox with the client's id
  // and kind, outside the lock; dropped when `peer` has left.
  void Receive(const std::shared_ptr<http::WebSocketPeer>& peer, std::string_view text);

  // A pong from `peer` with `payload`: the answer to one of our pings
  // gives the client's round trip.
  void Pong(const std::shared_ptr<http::WebSocketPeer>& peer, std::string_view payload,
            Clock::time_point now);

  // Keeps what the client of `id` says of being on air, for the client
  // list (changed ones are sent with the next Tick); nothing when it has gone.
  void SetOnAir(std::uint64_t id, bool onAir);

  // Pings, drops silent clients, sends due heartbeats and a changed client
  // list. From one thread at a time.
  void Tick(Clock::time_point now);

  // Closes every joined client's connection, without a close frame, and
  // empties the set. Clients may join again afterwards.
  void CloseAll();

  std::size_t ClientCount() const;
  // The joined clients, in the order they joined.
  std::vector<ClientInfo> Clients() const;

  // Whether broadcasts go to the system in batches.
  bool Batched() const { return batch_.Batched(); }

 private:
  struct Client {
    ClientInfo info;
    std::optional<std::chrono::milliseconds> heartbeat;
    bool extended = false;
    bool wantsClients = false;  // a controller: sent the client list
    Clock::time_point nextHeartbeat;
  };
  using ClientMap = std::unordered_map<std::shared_ptr<http::WebSocketPeer>, Client>;

  // Under `mu_`: hands `frame` to every client that `wanted` picks, in one batch.
  template <typename Wanted>
  void sendLocked(const http::Frame& frame, Wanted wanted);
  void heartbeatLocked(http::WebSocketPeer& peer, const Client& client);
  std::vector<ClientInfo> clientsLocked() const;
  // Under `mu_`: the "clients:change" message for what changed since the
  // last one, and forgets it.
  std::optional<std::string> presenceChangeLocked();

  const Inbox* inbox_ = nullptr;
  mutable std::mutex mu_;
  ClientMap clients_;
  http::SendBatch batch_;  // used under `mu_`
  std::uint64_t lastId_ = 0;
  // What changed in the list since the last "clients:change": clients that
  // joined or changed, and the ids of those that left.
  std::vector<std::uint64_t> changedClients_;
  std::vector<std::uint64_t> leftClients_;

  // Touched by Tick alone.
  const std::chrono::milliseconds pingInterval_;
  Clock::time_point nextPing_{};
  Clock::time_point nextSilenceCheck_{};
  Clock::time_point lastClientsPush_{};
};

}  // namespace tarv::realtime
