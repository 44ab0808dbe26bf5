// The routes of the link to OBS: its state, its password, and the actions
// that switch OBS's program scene and save its replay buffer.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "broadcast/broadcast.h"
#include "http/message.h"

namespace tarv::handlers {

class BroadcastHandler {
 public:
  // Follows the link's events: made before the link starts.
  explicit BroadcastHandler(broadcast::Broadcast& broadcast);

  // GET /api/broadcast.
  http::Handler HandleState();
  // PUT /api/broadcast/password (the password as the body; empty clears
  // it), DELETE clears it: answered {"passwordSet": bool}.
  http::Handler HandlePassword();
  static bool PasswordBlocks(const http::Request& r) { return r.method != "GET"; }
  // POST /api/broadcast/scene?name=<OBS scene>.
  http::LaterHandler HandleScene();
  // POST /api/broadcast/replay.
  http::LaterHandler HandleReplay();

 private:
  struct ReplayWait;
  void forget(const std::shared_ptr<ReplayWait>& wait);

  broadcast::Broadcast& broadcast_;
  std::mutex replayMu_;  // guards replayWaits_
  std::vector<std::shared_ptr<ReplayWait>> replayWaits_;
};

}  // namespace tarv::handlers
