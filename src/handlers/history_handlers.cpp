#include "handlers/history_handlers.h"

#include <optional>
#include <string_view>
#include <utility>

#include "handlers/system_handlers.h"
#include "http/path.h"
#include "http/websocket.h"

namespace tarv::handlers {

namespace {

// `text` without control characters and blanks at either end, cut to the
// limit at a UTF-8 character's boundary.
std::string cleanName(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    out += c;
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  if (out.size() > kMaxClientName) {
    std::size_t cut = kMaxClientName;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out.erase(out.find_last_not_of(' ') + 1);
  }
  return out;
}

}  // namespace

std::string ClientOf(const http::Request& r) {
  if (const std::string* header = r.headers.Get("X-Client-Name")) {
    std::string name = cleanName(*header);
    if (!name.empty()) return name;
  }
  if (const auto query = http::QueryValue(r.query, "client")) {
    std::string name = cleanName(*query);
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
    auto refuse = [&](std::string_view message, int status) {
      http::WriteError(w, message, status);
      done();
    };
    if (!http::AllowOnly(r, w, "POST")) {
      done();
      return;
    }
    // As the add action: a page of another site may send this without asking.
    if (!http::SameOrigin(r)) return refuse("Forbidden", 403);
    const auto text = http::QueryValue(r.query, "version");
    if (!text) {
      return refuse("the query needs version=<version>, a version from the history", 400);
    }
    const auto version = history::ParseVersion(*text);
    if (!version) return refuse("version is not a number", 400);
    auto document = documents_.History.DocumentAt(resource.Key, *version);
    if (!document) return refuse(document.error().message(), 404);
    documents_.Change(
        resource, r.headers.Get("If-Match"), {history::By::kRevert, ClientOf(r)},
        [&](const json::Value&) -> JSONHandler::Made {
          return {200, {}, document.value()};
        },
        [&](const JSONHandler::Outcome& outcome) {
          if (outcome.status != 200) {
            http::WriteError(w, outcome.message, outcome.status);
            return;
          }
          w.headers.Set("ETag", EntityTag(outcome.stored.version));
          WriteAPIResponse(w, resource.MessageType, *outcome.stored.document);
        },
        std::move(done));
  };
}

bool AnswerNoHistory(const http::Request& r, http::Response& w) {
  const std::string_view path = r.path;
  if (!path.starts_with("/api/") || !(path.ends_with("/history") || path.ends_with("/revert"))) {
    return false;
  }
  http::WriteError(w,
                   "no history is kept for " + std::string(path.substr(0, path.rfind('/'))) +
                       ": only the documents have one (/api/state, /api/tarv, /api/config/app, "
                       "/api/config/controller, /api/config/overlay)",
                   404);
  return true;
}

}  // namespace tarv::handlers
