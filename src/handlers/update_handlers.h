// The update endpoints: the checker's state, a check on request, and the
// download page of a newer release; and the start-up check.
//
// One UpdateHandler, made at start and shared by every request. A check
// request waits for the check (up to the checker's 5 s) without holding a
// thread: it answers later, when the check ends. The one request that runs
// the fetch does block its thread for it, so its route must be called where
// blocking stalls no other client.
#pragma once

#include <functional>
#include <string_view>

#include "http/message.h"
#include "json/value.h"
#include "realtime/hub.h"
#include "update/checker.h"
#include "util/error.h"

namespace tarv::handlers {

class UpdateHandler {
 public:
  using BrowserOpener = std::function<Error(std::string_view url)>;

  // OpenBrowser is the browser launcher unless `openBrowser` is given.
  UpdateHandler(update::Checker& checker, realtime::Hub& hub, BrowserOpener openBrowser = nullptr);

  // GET "/api/update": the state in an envelope of type "update".
  void HandleState(const http::Request& r, http::Response& w);
  // POST "/api/update/check": a check (or the one in progress), then the
  // state that it left. Answers through `done` (an http::LaterHandler).
  void HandleCheck(const http::Request& r, http::Response& w, http::Done done);
  // POST "/api/update/open-download-page": opens the download page of a
  // known newer release; 409 when there is none or its URL is unusable.
  void HandleOpenDownloadPage(const http::Request& r, http::Response& w);

  // Runs a check; the caller that ran it logs a failure ("update check
  // failed: %v") and broadcasts "update/check-complete" with a null payload.
  void CheckAndNotify();

  update::Checker& Checker;
  realtime::Hub& Hub;
  BrowserOpener OpenBrowser;

 private:
  // The log line and broadcast of a check that `result` says this call ran.
  void notify(const update::CheckResult& result);
};

// Whether the start-up check runs: false only when the controller config is
// an object whose "confirmUpdate" is exactly the text "manual".
bool shouldCheckForUpdates(const json::Value& controllerConfig);

}  // namespace tarv::handlers
