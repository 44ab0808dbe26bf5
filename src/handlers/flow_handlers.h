// The show's flow as one-request actions, for the controller and for the
// HTTP-request buttons of button panels. Each is computed by the server
// with its own clock from the state as it stands (see show/), goes through
// the change pipeline as the request's own change ("action", with the
// client that sent it) and is answered as JSON once the file holds it, with
// the state's version as the ETag:
//   POST /api/scene?name=<scene>[&stinger=on|off]
//   POST /api/timers/<name>/start[?ms=<length>], .../pause, .../resume,
//        .../reset, .../add?ms=<ms, may be negative>, .../until?time=HH:MM
//   POST /api/up-next/load
//   POST /api/lower-thirds/next, .../take?id=<id>, .../off
// Every one honours If-Match (412), is refused with 405 for another method
// and with 403 when a browser sends it from another site's page, as the add
// action is. Shared by every request thread.
#pragma once

#include "change/pipeline.h"
#include "http/message.h"
#include "store/json_store.h"

namespace tarv::handlers {

class FlowHandler {
 public:
  // Changes `state` through `changes`; reads the controller config of
  // `store` (key "config:controller") for the stinger's default.
  FlowHandler(change::Pipeline& changes, store::JSONStore& store, change::Document state)
      : changes_(changes), store_(store), state_(std::move(state)) {}

  // "/api/scene": {"scene": <name>, "stinger": <whether it plays>} (see
  // show::ChangeScene); the stinger as `sceneStinger` of the controller
  // config says when the request does not. 400 for a name that is no scene,
  // none, or a stinger other than on or off.
  http::LaterHandler HandleScene();
  // "/api/timers/<name>/<action>": the timer as stored (see
  // show::ActOnTimer). 404 for a timer that the state does not have and an
  // action that there is not; 400 naming the parameter for a `ms` that is
  // not a whole number in range (start: 0 to 86400000; add: -86400000 to
  // 86400000, and needed) or a `time` that is no HH:MM (needed).
  http::LaterHandler HandleTimers();
  // "/api/up-next/load": {"loaded": <the match>, "left": <count>} (see
  // show::LoadUpNext); 409 when up next is empty.
  http::LaterHandler HandleUpNext();
  // "/api/lower-thirds/<next|take|off>": {"onAir": ...} (see
  // show/lower_thirds.h). 404 for another action and for a `take` of an id
  // that no item has; 400 for a `take` without `id`.
  http::LaterHandler HandleLowerThirds();

  static bool Blocks(const http::Request& r) { return r.method == "POST"; }

 private:
  change::Pipeline& changes_;
  store::JSONStore& store_;
  const change::Document state_;
};

}  // namespace tarv::handlers
