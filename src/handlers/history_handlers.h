// The history endpoints beside each document route: "<route>/history" lists
// the document's recent changes, "<route>/revert?version=<v>" makes it equal
// to a kept version again, as a new change. And how a client names itself
// for the history. Shared by every request thread.
#pragma once

#include <cstddef>
#include <string>

#include "handlers/json_handlers.h"
#include "history/history.h"
#include "http/message.h"

namespace tarv::handlers {

// Who sent `r`, for the history: the name it gave itself in the header
// "X-Client-Name" (as it stands), or else in the query member "client" (for
// tools that send a fixed URL; read as a form sends it, "+" a space), by
// the rule of realtime::CleanName; when it gave none, its address.
std::string ClientOf(const http::Request& r);

class HistoryHandler {
 public:
  explicit HistoryHandler(JSONHandler& documents) : documents_(documents) {}

  // GET "<route>/history": {"history":[...]}, newest first (see
  // history::History::Listing).
  http::Handler HandleHistory(JSONResource resource);

  // POST "<route>/revert?version=<v>": stores the kept document of version
  // `v` as a new change ("revert"), saved and broadcast, and answers like a
  // PUT. If-Match is honoured; 404 for a version not kept or of another
  // document; 400 for a version that is no number; refused (403) when sent
  // from another site's page.
  http::LaterHandler HandleRevert(JSONResource resource);

  static bool RevertBlocks(const http::Request& r) { return r.method == "POST"; }

 private:
  JSONHandler& documents_;
};

// For a path under /api/ that asks for a history or a revert where there is
// none: answers 404 saying which routes have one, and returns true.
bool AnswerNoHistory(const http::Request& r, http::Response& w);

}  // namespace tarv::handlers
