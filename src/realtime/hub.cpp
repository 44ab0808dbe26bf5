/*
 * Keeps the set of joined clients and turns events into frames for them. HandleWebSocket hangs
 * callbacks on the upgrade, through which a connection later reaches Join, Leave, Pong and
 * Receive. Broadcast and its narrower kin encode before taking `mu_`, then sendLocked picks the
 * receivers. Changes to the client list are only noted as ids in changedClients_ and leftClients_;
 * Tick later gathers them into one message, so without its calls controllers learn of no change.
 */
#include "realtime/hub.h"

#include <algorithm>
#include <charconv>

#include "json/writer.h"

namespace tarv::realtime {

namespace {

// A ping's data: when it was sent, in the steady clock's microseconds.
std::string pingPayload(Hub::Clock::time_point now) {
  using namespace std::chrono;
  return std::to_string(duration_cast<microseconds>(now.time_since_epoch()).count());
}

// The round trip of the pong that echoes `payload`, in milliseconds; none
// for data that none of our pings carried.
std::optional<double> roundTrip(std::string_view payload, Hub::Clock::time_point now) {
  using namespace std::chrono;
  // With the payload "5000000" and a clock at 5012345 microseconds, 12345 / 100 gives 123 in whole
  // numbers, and / 10 makes it 12.3 ms. A time ahead of the clock or over an hour old gives none.
  std::int64_t sentMicros = 0;
  const char* last = payload.data() + payload.size();
  const auto [end, ec] = std::from_chars(payload.data(), last, sentMicros);
  if (payload.empty() || ec != std::errc() || end != last) return std::nullopt;
  const std::int64_t micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  if (sentMicros > micros || micros - sentMicros > 3'600'000'000) return std::nullopt;
  // Tenths of a millisecond are all that a person reads.
  return static_cast<double>((micros - sentMicros) / 100) / 10;
}

}  // namespace

Result<std::string> EncodeMessage(std::string_view type, const json::Value& payload,
                                  std::int64_t updatedAtMillis) {
  // The envelope's members in their sorted order, written around the payload
  // so that the document itself is never copied.
  std::string text = "{\"payload\":";
  if (Error e = json::Write(payload, json::Style::kCompact, text)) return e;
  text += ",\"type\":";
  if (Error e = json::Write(json::Value(type), json::Style::kCompact, text)) return e;
  text += ",\"updatedAt\":";
  text += std::to_string(updatedAtMillis);
  text += "}\n";
  return text;
}

std::int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Hub::HandleWebSocket(const http::Request& r, http::Response& w,
                          InitialMessages initialMessages) {
  if (const int refusal = http::CheckUpgrade(r)) {
    http::RefuseUpgrade(w, refusal);
    return;
  }
  auto options = ParseClientOptions(r.query);
  if (!options) {
    w.headers.Set("Sec-Websocket-Version", "13");
    http::WriteError(w, options.error().message(), 400);
    return;
  }
  auto upgrade = std::make_shared<http::WebSocketUpgrade>();
  // The callbacks hold a bare `this`, so the hub must outlive the connections upgraded here. The
  // messages and options are moved in, to wait until the connection opens.
  upgrade->open = [this, messages = std::move(initialMessages),
                   options = std::move(options.value()),
                   address = r.remoteAddress](const std::shared_ptr<http::WebSocketPeer>& peer) {
    Join(peer, messages, options, address);
  };
  upgrade->closed = [this](const std::shared_ptr<http::WebSocketPeer>& peer) { Leave(peer); };
  upgrade->pong = [this](const std::shared_ptr<http::WebSocketPeer>& peer,
                         std::string_view payload) { Pong(peer, payload, Clock::now()); };
  // Decided once per upgrade: a connection upgraded before Listen gets no text callback, even when
  // an inbox comes later.
  if (inbox_ != nullptr) {
    upgrade->text = [this](const std::shared_ptr<http::WebSocketPeer>& peer,
                           std::string_view text) { Receive(peer, text); };
  }
  w.upgrade = std::move(upgrade);
}

void Hub::Join(const std::shared_ptr<http::WebSocketPeer>& peer,
               const InitialMessages& initialMessages, ClientOptions options, std::string address) {
  // Framed before the lock: large documents take a while to encode, and
  // broadcasts need not wait for that.
  std::vector<http::Frame> initial;
  initial.reserve(initialMessages.size());
  for (const auto& [type, payload] : initialMessages) {
    auto text = EncodeMessage(type, *payload, NowMillis());
    if (text) initial.push_back(http::TextFrame(text.value()));
  }
  std::lock_guard lock(mu_);
  Client client;
  // Ids start at 1, only grow and are never given twice, so sorting by id gives the order of
  // joining.
  client.info.id = ++lastId_;
  client.info.kind = std::move(options.kind);
  client.info.name = std::move(options.name);
  client.info.address = std::move(address);
  client.info.joinedAt = NowMillis();
  client.heartbeat = options.heartbeat;
  client.extended = options.extended;
  client.wantsClients = client.info.kind == "controller";
  const auto [it, added] = clients_.insert_or_assign(peer, std::move(client));
  for (http::Frame& frame : initial) peer->SendOwed(std::move(frame));
  if (it->second.heartbeat) {
    heartbeatLocked(*peer, it->second);
    it->second.nextHeartbeat = Clock::now() + *it->second.heartbeat;
  }
  if (it->second.wantsClients) {
    // The whole list, this client in it; from now on, what changes.
    auto text = EncodeMessage("clients:update", ClientsValue(clientsLocked()), NowMillis());
    if (text) peer->Send(http::TextFrame(text.value()));
  }
  // The next "clients:change" repeats this client, also to itself if it is a controller, and may
  // name as left an id that its full list never had. A receiver has to replace entries by id and
  // pass over unknown ones.
  changedClients_.push_back(it->second.info.id);
}

// Tick and CloseAll erase clients too. A Leave that follows finds nothing, so the id is not noted
// as gone a second time.
void Hub::Leave(const std::shared_ptr<http::WebSocketPeer>& peer) {
  std::lock_guard lock(mu_);
  const auto it = clients_.find(peer);
  if (it == clients_.end()) return;
  leftClients_.push_back(it->second.info.id);
  clients_.erase(it);
}

// `wanted` runs under `mu_`, so it must not call a method that locks it again. The flush comes
// before the lock is released, because all senders share batch_.
template <typename Wanted>
void Hub::sendLocked(const http::Frame& frame, Wanted wanted) {
  for (const auto& [peer, client] : clients_) {
    if (wanted(client)) peer->SendInBatch(frame, batch_);
  }
  batch_.Flush();
}

// Clients get messages in the order in which senders take `mu_`; updatedAt is stamped before that,
// so it need not rise from one message to the next.
void Hub::Broadcast(std::string_view messageType, const json::Value& payload) {
  auto text = EncodeMessage(messageType, payload, NowMillis());
  if (!text) return;
  const http::Frame frame = http::TextFrame(text.value());
  std::lock_guard lock(mu_);
  sendLocked(frame, [](const Client&) { return true; });
}

void Hub::Notify(std::string_view messageType, const json::Value& payload) {
  auto text = EncodeMessage(messageType, payload, NowMillis());
  if (!text) return;
  const http::Frame frame = http::TextFrame(text.value());
  std::lock_guard lock(mu_);
  sendLocked(frame, [](const Client& client) { return client.extended; });
}

void Hub::NotifyControllers(std::string_view messageType, const json::Value& payload) {
  auto text = EncodeMessage(messageType, payload, NowMillis());
  if (!text) return;
  const http::Frame frame = http::TextFrame(text.value());
  std::lock_guard lock(mu_);
  sendLocked(frame, [](const Client& client) { return client.wantsClients; });
}

void Hub::Reply(std::uint64_t id, std::string_view messageType, const json::Value& payload) {
  auto text = EncodeMessage(messageType, payload, NowMillis());
  if (!text) return;
  const http::Frame frame = http::TextFrame(text.value());
  std::lock_guard lock(mu_);
  sendLocked(frame, [id](const Client& client) { return client.info.id == id; });
}

void Hub::Receive(const std::shared_ptr<http::WebSocketPeer>& peer, std::string_view text) {
  if (inbox_ == nullptr) return;
  std::uint64_t id = 0;
  std::string kind;
  {
    // The id and kind are copied and the lock let go before the inbox runs: `mu_` is not
    // recursive, so an inbox that calls Reply or SetOnAir would otherwise block on its own thread.
    // The client may leave in between; a Reply then reaches no one.
    std::lock_guard lock(mu_);
    const auto it = clients_.find(peer);
    if (it == clients_.end()) return;
    id = it->second.info.id;
    kind = it->second.info.kind;
  }
  inbox_->Receive({id, kind}, text);
}

// Needs client.heartbeat to be set, as both callers check, since it is dereferenced unchecked. The
// interval goes out in milliseconds: `heartbeat=1.5` is told as 1500.
void Hub::heartbeatLocked(http::WebSocketPeer& peer, const Client& client) {
  const json::Value payload = json::Object::FromMembers({
      {"id", client.info.id},
      {"interval", client.heartbeat->count()},
  });
  auto text = EncodeMessage("heartbeat", payload, NowMillis());
  if (text) peer.Send(http::TextFrame(text.value()));
}

void Hub::Pong(const std::shared_ptr<http::WebSocketPeer>& peer, std::string_view payload,
               Clock::time_point now) {
  const auto rtt = roundTrip(payload, now);
  if (!rtt) return;
  std::lock_guard lock(mu_);
  const auto it = clients_.find(peer);
  if (it == clients_.end()) return;
  // Equal tenths of a millisecond are no change, so a steady 12.3 causes no push. The first pong
  // is one, as an empty optional differs from any number.
  if (it->second.info.rttMs != rtt) changedClients_.push_back(it->second.info.id);
  it->second.info.rttMs = rtt;
}

void Hub::SetOnAir(std::uint64_t id, bool onAir) {
  std::lock_guard lock(mu_);
  for (auto& [peer, client] : clients_) {
    if (client.info.id != id) continue;
    if (client.info.onAir != onAir) changedClients_.push_back(id);
    client.info.onAir = onAir;
    return;
  }
}

void Hub::Tick(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The deadlines start at the clock's epoch, so the first Tick already checks and pings. Silent
  // clients are erased before the ping, so none is sent to them.
  if (now >= nextSilenceCheck_) {
    // Checked every second, so a silent client goes within a second of its limit.
    nextSilenceCheck_ = now + std::chrono::seconds(1);
    const auto limit = pingInterval_ * kSilentIntervals;
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (now - it->first->LastHeard() > limit) {
        it->first->Close();
        leftClients_.push_back(it->second.info.id);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (now >= nextPing_) {
    // Counted from now, not from the missed deadline, so a late Tick sends one ping and no burst
    // to catch up.
    nextPing_ = now + pingInterval_;
    if (!clients_.empty()) {
      sendLocked(http::PingFrame(pingPayload(now)), [](const Client&) { return true; });
    }
  }
  for (auto& [peer, client] : clients_) {
    if (client.heartbeat && now >= client.nextHeartbeat) {
      heartbeatLocked(*peer, client);
      client.nextHeartbeat = now + *client.heartbeat;
    }
  }
  // Noted ids wait until the gap is over: after a push at 10.0 s, a change at 10.1 s is still held
  // at 10.25 s and goes out with the first Tick from 10.5 s on.
  if ((!changedClients_.empty() || !leftClients_.empty()) &&
      now - lastClientsPush_ >= kPresenceGap) {
    lastClientsPush_ = now;
    if (const auto text = presenceChangeLocked()) {
      sendLocked(http::TextFrame(*text), [](const Client& client) { return client.wantsClients; });
    }
  }
}

// Entries are read from clients_ now, not when they were noted, so they hold the latest values.
// Noted ids 7, 3, 7, 5 with 5 gone give the entries 3 and 7 and a "left" of [5].
std::optional<std::string> Hub::presenceChangeLocked() {
  // Each client once, in the order they joined; one that joined and left
  // meanwhile is among those that left only.
  std::sort(changedClients_.begin(), changedClients_.end());
  std::vector<ClientInfo> changed;
  for (const auto& [peer, client] : clients_) {
    if (std::binary_search(changedClients_.begin(), changedClients_.end(), client.info.id)) {
      changed.push_back(client.info);
    }
  }
  std::sort(changed.begin(), changed.end(),
            [](const ClientInfo& a, const ClientInfo& b) { return a.id < b.id; });
  std::sort(leftClients_.begin(), leftClients_.end());
  json::Array left(leftClients_.begin(), leftClients_.end());
  changedClients_.clear();
  leftClients_.clear();
  if (changed.empty() && left.empty()) return std::nullopt;
  json::Value payload = ClientsValue(changed);
  json::Object& members = *payload.MutableObject();
  members.Set("left", std::move(left));
  auto text = EncodeMessage("clients:change", payload, NowMillis());
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// lastId_ is kept, so clients that join later get new ids. The noted changes go, since no
// controller is left to tell.
void Hub::CloseAll() {
  std::lock_guard lock(mu_);
  for (const auto& [peer, client] : clients_) peer->Close();
  clients_.clear();
  changedClients_.clear();
  leftClients_.clear();
}

std::size_t Hub::ClientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

std::vector<ClientInfo> Hub::Clients() const {
  std::lock_guard lock(mu_);
  return clientsLocked();
}

// Needs `mu_` held; Join uses it in place of Clients(), which would lock the mutex a second time.
std::vector<ClientInfo> Hub::clientsLocked() const {
  std::vector<ClientInfo> out;
  out.reserve(clients_.size());
  for (const auto& [peer, client] : clients_) out.push_back(client.info);
  std::sort(out.begin(), out.end(),
            [](const ClientInfo& a, const ClientInfo& b) { return a.id < b.id; });
  return out;
}

}  // namespace tarv::realtime
