/*
 * Answers the update requests from one shared checker and tells connected clients when a check has
 * ended. CheckAndNotify and HandleCheck both pass their result to notify, which acts only for the
 * call that ran the check, so joined callers cause no second broadcast.
 */
#include "handlers/update_handlers.h"

#include <utility>

#include "handlers/json_handlers.h"
#include "util/browser.h"
#include "util/log.h"

namespace tarv::handlers {

UpdateHandler::UpdateHandler(update::Checker& checker, realtime::Hub& hub,
                             BrowserOpener openBrowser)
    : Checker(checker), Hub(hub), OpenBrowser(std::move(openBrowser)) {
  // Calling an empty std::function throws, so the default is set here and HandleOpenDownloadPage
  // calls it without a test.
  if (!OpenBrowser) OpenBrowser = [](std::string_view url) { return util::OpenBrowser(url); };
}

void UpdateHandler::CheckAndNotify() { notify(Checker.Check()); }

void UpdateHandler::notify(const update::CheckResult& result) {
  // A check cut short because the process ends is no failure to report.
  if (!result.ran || Checker.Abandoned()) return;
  if (result.error) log::Event("update check failed: " + result.error.message());
  // Sent after a failed check too: it says that the check ended, not that it succeeded.
  Hub.Broadcast("update/check-complete", nullptr);
}

void UpdateHandler::HandleState(const http::Request& r, http::Response& w) {
  if (!http::AllowOnly(r, w, "GET")) return;
  WriteAPIResponse(w, "update", Checker.GetState().ToJSON());
}

void UpdateHandler::HandleCheck(const http::Request& r, http::Response& w, http::Done done) {
  if (!http::AllowOnly(r, w, "POST")) {
    // A refused request must finish through done as well, since the answer is completed by that
    // call.
    done();
    return;
  }
  // The caller that runs the check logs and broadcasts before it answers;
  // the callers that joined it are answered after that.
  Checker.Check([this, &w, done = std::move(done)](const update::CheckResult& result) {
    notify(result);
    WriteAPIResponse(w, "update", result.state.ToJSON());
    // Comes last: w is captured by reference, so it must live until this call and not be used
    // after it.
    done();
  });
}

void UpdateHandler::HandleOpenDownloadPage(const http::Request& r, http::Response& w) {
  if (!http::AllowOnly(r, w, "POST")) return;
  Result<std::string> url = Checker.DownloadURL();
  if (!url) {
    http::WriteError(w, url.error().message(), 409);
    return;
  }
  if (Error e = OpenBrowser(url.value())) {
    // The log gets the detail, the client a fixed text.
    log::Event("open update download page: " + e.message());
    http::WriteError(w, "Failed to open download page", 500);
    return;
  }
  WriteAPIResponse(w, "update/open-download-page", json::Object());
}

bool shouldCheckForUpdates(const json::Value& controllerConfig) {
  if (!controllerConfig.IsObject()) return true;
  const json::Value* confirm = controllerConfig.Find("confirmUpdate");
  // IsString guards AsString, so {"confirmUpdate":1} gives true.
  return !(confirm != nullptr && confirm->IsString() && confirm->AsString() == "manual");
}

}  // namespace tarv::handlers
