/*
 * Answers a GET with the chapters held in the stored state, as JSON unless the query asks for
 * text. The state is fetched for each request, and missing parts become null, an empty list or an
 * empty text rather than an error.
 */
#include "handlers/chapter_handlers.h"

#include "broadcast/chapters.h"
#include "handlers/system_handlers.h"
#include "http/path.h"

namespace tarv::handlers {

namespace {

// Accepts a null `chapters` and a missing key alike, giving JSON null for both, so the caller
// needs no checks.
json::Value member(const json::Value* chapters, std::string_view key) {
  const json::Value* value = chapters == nullptr ? nullptr : chapters->Find(key);
  return value == nullptr ? json::Value() : *value;
}

}  // namespace

http::Handler HandleChapters(const store::JSONStore& store) {
  return [&store](const http::Request& r, http::Response& w) {
    if (!http::AllowOnly(r, w, "GET")) return;
    const auto state = store.Get("state");
    // Points into the document that `state` holds, so `state` has to outlive its use.
    const json::Value* chapters = state->Find("chapters");
    const std::optional<std::string> format = http::QueryValue(r.query, "format");
    if (format && *format == "text") {
      w.headers.Set("Content-Type", "text/plain; charset=utf-8");
      w.headers.Set("Cache-Control", "no-store");
      w.body = chapters == nullptr ? std::string() : broadcast::ChaptersText(*chapters);
      return;
    }
    if (format && *format != "json") {
      http::WriteError(w, "format: \"" + *format + "\" is neither \"json\" nor \"text\"", 400);
      return;
    }
    json::Value items = member(chapters, "items");
    // Anything but an array, a missing member included, becomes [], so that a reader can loop over
    // it unchecked.
    if (!items.IsArray()) items = json::Array{};
    WriteJSON(w, json::Object::FromMembers({{"startedAt", member(chapters, "startedAt")},
                                            {"by", member(chapters, "by")},
                                            {"items", std::move(items)}}));
  };
}

}  // namespace tarv::handlers
