// The document endpoints: GET reads a document, PUT replaces it whole.
//
// A PUT's effects come in this order: the store holds the new document and
// its file is written, every WebSocket client has the broadcast queued, and
// then the response goes out. The handler is shared by every request thread
// and keeps no state of its own.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "http/message.h"
#include "json/value.h"
#include "realtime/hub.h"
#include "store/json_store.h"

namespace tarv::handlers {

struct JSONResource {
  std::string Key;                 // the document's key in the store
  std::filesystem::path FilePath;  // the document's file
  std::string MessageType;         // the envelope's type; + ":update" for the broadcast
};

// Writes the API response envelope {"data":...,"ok":true,"type":...} as a
// JSON response (see WriteJSON).
void WriteAPIResponse(http::Response& w, std::string_view messageType, const json::Value& data);

class JSONHandler {
 public:
  JSONHandler(store::JSONStore& store, realtime::Hub& hub) : Store(store), Hub(hub) {}

  // The request handler of one document route.
  http::Handler Handle(JSONResource resource);

  // Whether a request to a document route may block: a PUT writes a file.
  static bool Blocks(const http::Request& r) { return r.method == "PUT"; }

  store::JSONStore& Store;
  realtime::Hub& Hub;

 private:
  // Held from a replacement to its broadcast, so that clients receive
  // overlapping PUTs in the order the store took them and end with the
  // stored document.
  std::mutex putMu_;
};

}  // namespace tarv::handlers
