/*
 * Decides whether a request may become a WebSocket, and writes frames to many sockets together.
 * CheckUpgrade gives 0 or a status that RefuseUpgrade can turn into a response. SendBatch keeps
 * sockets and peers in two lists matched by index; Flush sends them all, then tells each peer what
 * became of its write.
 */
#include "http/websocket.h"

#include <boost/url/parse.hpp>

#include "http/websocket_frame.h"

namespace tarv::http {

namespace {

bool isBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// 16 bytes in standard Base64: 22 characters and "==".
bool validKey(const std::string* key) {
  // The length test comes first, since compare throws when the string is shorter than 22
  // characters.
  if (key == nullptr || key->size() != 24 || key->compare(22, 2, "==") != 0) return false;
  for (size_t i = 0; i < 22; ++i) {
    if (!isBase64((*key)[i])) return false;
  }
  return true;
}

}  // namespace

bool SameOrigin(const Request& r) {
  const std::string* origin = r.headers.Get("Origin");
  if (origin == nullptr) return true;
  // An Origin of "null" parses as a relative path without an authority, so it does not match a
  // Host that names one.
  const auto url = boost::urls::parse_uri_reference(*origin);
  if (!url) return false;
  const std::string* host = r.headers.Get("Host");
  const auto authority = url->encoded_host_and_port();
  return EqualsIgnoreCase(std::string_view(authority.data(), authority.size()),
                          host ? std::string_view(*host) : std::string_view());
}

int CheckUpgrade(const Request& r) {
  if (!r.headers.HasToken("Connection", "upgrade")) return 400;
  if (!r.headers.HasToken("Upgrade", "websocket")) return 400;
  if (r.method != "GET") return 405;
  const std::string* version = r.headers.Get("Sec-Websocket-Version");
  if (version == nullptr || *version != "13") return 400;
  if (!SameOrigin(r)) return 403;
  if (!validKey(r.headers.Get("Sec-WebSocket-Key"))) return 400;
  return 0;
}

void RefuseUpgrade(Response& w, int status) {
  w.headers.Set("Sec-Websocket-Version", "13");
  WriteError(w, StatusText(status), status);
}

Frame TextFrame(std::string_view text) {
  return std::make_shared<const std::string>(ws::Frame(ws::Opcode::kText, text));
}

Frame PingFrame(std::string_view payload) {
  return std::make_shared<const std::string>(ws::Frame(ws::Opcode::kPing, payload));
}

namespace {

// Sends start once this many connections wait, so the first clients are
// not held up by the queuing of the others.
constexpr std::size_t kBatchSize = 128;

}  // namespace

void SendBatch::Add(WebSocketPeer& peer, std::intptr_t socket, const Frame& frame) {
  // Only pointers are kept, so the caller's Frame must stay in place until Flush has reported.
  items_.push_back({socket, frame->data(), frame->size()});
  peers_.emplace_back(&peer, &frame);
  // With 300 peers, this flushes at the 128th and the 256th; the last 44 wait for the caller's own
  // Flush.
  if (items_.size() >= kBatchSize) Flush();
}

void SendBatch::Flush() {
  if (items_.empty()) return;
  sender_.Send(items_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    peers_[i].first->BatchSendDone(*peers_[i].second, items_[i].sent, items_[i].failed);
  }
  items_.clear();
  peers_.clear();
}

}  // namespace tarv::http
