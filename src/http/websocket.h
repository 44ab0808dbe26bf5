// The WebSocket side of the HTTP layer, as handlers see it: the upgrade
// checks, and the peer that an accepted upgrade becomes.
#pragma once

#include <memory>
#include <string>

#include "http/message.h"

namespace tarv::http {

// An open WebSocket connection. Send and Close may be called from any
// thread; neither blocks.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;

  // Queues one text message behind those queued before. A peer that lets
  // its queue grow past its limit, or takes too long over a write, is closed.
  virtual void Send(std::shared_ptr<const std::string> message) = 0;

  // Closes the network connection at once, without a close frame.
  virtual void Close() = 0;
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
