#include "handlers/json_handlers.h"

#include "handlers/system_handlers.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarv::handlers {

void WriteAPIResponse(http::Response& w, std::string_view messageType, const json::Value& data) {
  // The envelope's members in sorted order, written around the data so that
  // a stored document is never copied.
  std::string text = "{\"data\":";
  Error e = json::Write(data, json::Style::kCompact, text);
  if (!e) {
    text += ",\"ok\":true,\"type\":";
    e = json::Write(json::Value(messageType), json::Style::kCompact, text);
  }
  if (e) {
    http::WriteError(w, e.message(), 500);
    return;
  }
  text += '}';
  WriteJSONText(w, std::move(text));
}

http::Handler JSONHandler::Handle(JSONResource resource) {
  return [this, resource = std::move(resource)](const http::Request& r, http::Response& w) {
    if (r.method == "GET") {
      const json::Document document = Store.Get(resource.Key);
      WriteAPIResponse(w, resource.MessageType, *document);
      return;
    }
    if (r.method == "PUT") {
      auto value = json::Read(r.body, json::Mode::kFirstValue);
      if (!value) {
        http::WriteError(w, "Invalid JSON", 400);
        return;
      }
      const json::Document document = json::MakeDocument(std::move(value).value());
      {
        std::lock_guard lock(putMu_);
        Store.Update(resource.Key, resource.FilePath, document);
        Hub.Broadcast(resource.MessageType + ":update", *document);
      }
      WriteAPIResponse(w, resource.MessageType, *document);
      return;
    }
    http::WriteError(w, "Method Not Allowed", 405);
  };
}

}  // namespace tarv::handlers
