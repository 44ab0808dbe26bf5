// The WebSocket side of the HTTP layer, as handlers see it: the upgrade
// checks, and the peer that an accepted upgrade becomes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "platform/batch_send.h"

namespace tarv::http {

// One message framed for the wire. A server's frames are not masked, so one
// frame is made for a broadcast and shared by every client it goes to.
using Frame = std::shared_ptr<const std::string>;

// The text message `text` as one frame.
Frame TextFrame(std::string_view text);
// A ping carrying `payload` (at most 125 bytes), which the client echoes in
// its pong.
Frame PingFrame(std::string_view payload);

class SendBatch;

// An open WebSocket connection. Send, SendInBatch and Close may be called
// from any thread; none of them blocks.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;

  // Queues one frame behind those queued before. A peer that lets its
  // queue grow past its limit (see QueueTakes), or takes too long over a
  // write, is closed.
  virtual void Send(Frame frame) = 0;

  // Queues one frame that the peer is owed whatever its size: its initial
  // messages, queued before anything else. They do not count towards the
  // queue's limit, so that a page can join however large the documents are.
  virtual void SendOwed(Frame frame) { Send(std::move(frame)); }

  // As Send; but a peer with nothing queued or being written may instead
  // hand its connection to `batch`, which writes `frame` to it directly and
  // then reports through BatchSendDone. `frame` outlives the batch's flush.
  virtual void SendInBatch(const Frame& frame, SendBatch& batch) {
    static_cast<void>(batch);
    Send(frame);
  }

  // What became of a write handed to a batch: the bytes the connection took
  // (the rest is the peer's to write), or that the connection is broken.
  virtual void BatchSendDone(const Frame& frame, std::size_t sent, bool failed) {
    static_cast<void>(frame);
    static_cast<void>(sent);
    static_cast<void>(failed);
  }

  // Closes the network connection at once, without a close frame.
  virtual void Close() = 0;

  // When the client last sent anything at all. A peer that does not keep
  // track is always taken as just heard.
  virtual std::chrono::steady_clock::time_point LastHeard() const {
    return std::chrono::steady_clock::now();
  }
};

// Whether a client's queue that holds `queued` bytes (its owed initial
// messages not counted) takes one more frame of `size` bytes under the limit
// `limit`: while the queue stays within the limit, and always when nothing
// is queued, so that a message larger than the limit still reaches a client
// that keeps up. A client that stops reading holds at most the limit and
// one frame beyond its initial messages.
constexpr bool QueueTakes(std::size_t queued, std::size_t size, std::size_t limit) {
  return queued == 0 || (size <= limit && queued <= limit - size);
}

// Writes frames to many peers' connections together: the sends go to the
// system in batches (see platform/batch_send.h), and the first connections
// have their bytes while the later ones are still being added. Used by one
// thread at a time; the peers added stay alive until the flush.
class SendBatch {
 public:
  explicit SendBatch(bool batched = true) : sender_(batched) {}

  // Writes `frame` to `socket` in this batch, then tells `peer`.
  void Add(WebSocketPeer& peer, std::intptr_t socket, const Frame& frame);

  // Sends what was added and reports to each peer.
  void Flush();

  bool Batched() const { return sender_.Batched(); }

 private:
  platform::BatchSender sender_;
  std::vector<platform::BatchSender::Item> items_;
  std::vector<std::pair<WebSocketPeer*, const Frame*>> peers_;
};

// The status with which an upgrade request is refused, or 0 when it may
// upgrade. The checks, in order: "Connection" lists upgrade (400),
// "Upgrade" lists websocket (400), the method is GET (405),
// "Sec-Websocket-Version" is 13 (400), the same-origin rule (403), and
// "Sec-WebSocket-Key" is the Base64 form of 16 bytes (400).
int CheckUpgrade(const Request& r);

// Same origin: no "Origin" header, or one whose host (with its port, if
// any), read as a URL, equals "Host" without regard to ASCII case.
bool SameOrigin(const Request& r);

// The refusal response for `status`: "Sec-Websocket-Version" 13 and the
// plain-text error with the status's reason phrase.
void RefuseUpgrade(Response& w, int status);

}  // namespace tarv::http
