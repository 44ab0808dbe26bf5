/*
 * Lists a document's history, stores a kept version again as a new change, and works out the name
 * under which a change is recorded. A revert first finds the kept document and then sends it
 * through the same change pipeline as other edits, so If-Match and the refusals apply to it too.
 * Paths that ask for a history where none is kept get a 404 naming the routes that have one.
 */
#include "handlers/history_handlers.h"

#include <optional>
#include <string_view>
#include <utility>

#include "handlers/system_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "realtime/client_name.h"

namespace tarv::handlers {

// A header or query name that is empty once cleaned counts as not given, and the next source is
// tried; the result is therefore never empty.
std::string ClientOf(const http::Request& r) {
  if (const std::string* header = r.headers.Get("X-Client-Name")) {
    std::string name = realtime::CleanName(*header, realtime::kMaxNameCharacters);
    if (!name.empty()) return name;
  }
  if (const auto query = realtime::QueryText(r.query, "client")) {
    std::string name = realtime::CleanName(*query, realtime::kMaxNameCharacters);
    if (!name.empty()) return name;
  }
  return r.remoteAddress.empty() ? std::string("unknown") : r.remoteAddress;
}

http::Handler HistoryHandler::HandleHistory(JSONResource resource) {
  return [this, resource = std::move(resource)](const http::Request& r, http::Response& w) {
    if (!http::AllowOnly(r, w, "GET")) return;
    WriteJSONText(w, documents_.History.Listing(resource.Key));
  };
}

http::LaterHandler HistoryHandler::HandleRevert(JSONResource resource) {
  return [this, resource = std::move(resource)](const http::Request& r, http::Response& w,
                                                http::Done done) {
    // Borrows done, so it may be used only until done is moved into Change below.
    auto refuse = [&](std::string_view message, int status) {
      http::WriteError(w, message, status);
      done();
    };
    if (!AdmitAction(r, w)) {
      done();
      return;
    }
    const auto text = http::QueryValue(r.query, "version");
    if (!text) {
      return refuse("the query needs version=<version>, a version from the history", 400);
    }
    const auto version = history::ParseVersion(*text);
    if (!version) return refuse("version is not a number", 400);
    // Looked up before the change starts, so a version that is not kept is a 404 and leaves the
    // document alone.
    auto document = documents_.History.DocumentAt(resource.Key, *version);
    if (!document) return refuse(document.error().message(), 404);
    documents_.Changes.Change(
        resource, IfMatchOf(r), {history::By::kRevert, ClientOf(r)},
        [&](const json::Value&) -> change::Made {
          // The current document is ignored: the kept one replaces it whole, undoing every later
          // edit and not just one.
          return {200, {}, document.value()};
        },
        [&](const change::Outcome& outcome) {
          if (WriteRefusal(w, outcome)) return;
          // The version of the change just stored, not the one named in the query.
          w.headers.Set("ETag", EntityTag(outcome.stored.version));
          WriteAPIResponse(w, resource.MessageType, *outcome.stored.document);
        },
        std::move(done));
  };
}

bool AnswerNoHistory(const http::Request& r, http::Response& w) {
  // The documents' own routes match this test as well, so it must be asked only after they have
  // had their turn.
  const std::string_view path = r.path;
  if (!path.starts_with("/api/") || !(path.ends_with("/history") || path.ends_with("/revert"))) {
    return false;
  }
  // Cuts the last part off for the message: "/api/csv/history" is reported as "/api/csv".
  http::WriteError(w,
                   "no history is kept for " + std::string(path.substr(0, path.rfind('/'))) +
                       ": only the documents have one (/api/state, /api/tarv, /api/config/app, "
                       "/api/config/controller, /api/config/overlay)",
                   404);
  return true;
}

}  // namespace tarv::handlers
