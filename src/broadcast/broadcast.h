// The desk's side of OBS: the link, kept to the `obs` settings of
// config:app and to the password, and what the desk tells of it
// (GET /api/broadcast, and `broadcast:update` to the controllers on every
// change of it).
//
// Other parts of the desk add members of their own to that answer
// (AddMembers) and say when theirs changed (Changed). Any thread may call
// any member once Start has been called; AddMembers and Watch come before.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/link.h"
#include "broadcast/password.h"
#include "change/pipeline.h"
#include "json/value.h"
#include "realtime/hub.h"
#include "store/json_store.h"

namespace tarv::broadcast {

// The settings in config:app's `obs`; what is missing or of the wrong kind
// takes its default.
Settings ReadSettings(const json::Value& appConfig);

class Broadcast {
 public:
  Broadcast(store::JSONStore& store, realtime::Hub& hub, PasswordStore& password);
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  Link& link() { return link_; }
  PasswordStore& password() { return password_; }

  // Follows the settings' and the show scene's changes.
  void Watch(change::Pipeline& changes);
  // Adds members to the answer: `add` is called each time it is made.
  using Members = std::function<void(json::Object& answer)>;
  void AddMembers(Members add);

  void Start();
  void Stop();

  // The answer of GET /api/broadcast.
  json::Value Answer() const;
  // Sends the answer to the controllers when it differs from the last sent.
  void Changed();
  // Takes a new password and hands it to the link.
  Error SetPassword(std::string_view password);

 private:
  void configure();

  store::JSONStore& store_;
  realtime::Hub& hub_;
  PasswordStore& password_;
  Link link_;
  std::vector<Members> members_;
  std::mutex sentMu_;  // one notification at a time, in order
  std::string lastSent_;
};

}  // namespace tarv::broadcast
