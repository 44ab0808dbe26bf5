#include "realtime/hub.h"

#include <chrono>

#include "json/writer.h"

namespace tarv::realtime {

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
  auto upgrade = std::make_shared<http::WebSocketUpgrade>();
  upgrade->open = [this, messages = std::move(initialMessages)](
                      const std::shared_ptr<http::WebSocketPeer>& peer) { Join(peer, messages); };
  upgrade->closed = [this](const std::shared_ptr<http::WebSocketPeer>& peer) { Leave(peer); };
  w.upgrade = std::move(upgrade);
}

void Hub::Join(const std::shared_ptr<http::WebSocketPeer>& peer,
               const InitialMessages& initialMessages) {
  std::lock_guard lock(mu_);
  clients_.insert(peer);
  for (const auto& [type, payload] : initialMessages) {
    auto text = EncodeMessage(type, *payload, NowMillis());
    if (text) peer->Send(http::TextFrame(text.value()));
  }
}

void Hub::Leave(const std::shared_ptr<http::WebSocketPeer>& peer) {
  std::lock_guard lock(mu_);
  clients_.erase(peer);
}

void Hub::Broadcast(std::string_view messageType, const json::Value& payload) {
  auto text = EncodeMessage(messageType, payload, NowMillis());
  if (!text) return;
  const http::Frame frame = http::TextFrame(text.value());
  std::lock_guard lock(mu_);
  for (const auto& client : clients_) client->SendInBatch(frame, batch_);
  batch_.Flush();
}

void Hub::CloseAll() {
  std::lock_guard lock(mu_);
  for (const auto& client : clients_) client->Close();
  clients_.clear();
}

std::size_t Hub::ClientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

}  // namespace tarv::realtime
