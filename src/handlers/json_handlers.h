// The document endpoints: GET reads a document, PUT replaces it whole, PATCH
// changes it in parts; and two small endpoints beside each document for
// tools that send one fixed request: one reads a single value, the other
// adds to a number.
//
// Every change comes in this order: the store holds the new document; its
// save begins on the store's thread while the history records it (with what
// made it and which client) and every WebSocket client has the broadcast
// queued; once the file holds the change (or a "store/save-error" message
// has been broadcast behind it when it could not be written) the response
// goes out. So the pages see a change without waiting for the disk,
// while an answer still means that the file holds the change. The saves of a
// burst of changes coalesce (see JSONStore::SaveThrough). Answers
// carry the document's version as a strong ETag; If-Match makes a change
// conditional on it. The handler is shared by every request thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "history/history.h"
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

// The strong ETag of a version: the number in quotes.
std::string EntityTag(std::uint64_t version);

// Answers one value as plain text, as the one-request tools want it: a
// string as it is, anything else as compact JSON (500 when it cannot be).
void WriteValueText(http::Response& w, const json::Value& value);

// The amount in the query's "by" ("+1" too); 1 when there is none, nothing
// when it is not a number.
std::optional<double> AmountParameter(const http::Request& r);

// The media types that PATCH takes.
inline constexpr std::string_view kMergePatchType = "application/merge-patch+json";
inline constexpr std::string_view kJSONPatchType = "application/json-patch+json";

class JSONHandler {
 public:
  JSONHandler(store::JSONStore& store, realtime::Hub& hub, history::History& history)
      : Store(store), Hub(hub), History(history) {}

  // The request handlers of one document route: GET (and any other method
  // that changes nothing) in `reads`, PUT and PATCH, which answer once the
  // file is written, in `changes`. The answer is encoded once per version
  // of the document and shared by every GET until the next change.
  struct DocumentRoute {
    http::Handler reads;
    http::LaterHandler changes;
  };
  DocumentRoute Handle(JSONResource resource);
  // "<route>/value?path=<JSON Pointer>": GET answers the value there alone,
  // as plain text (a string as its text, anything else as compact JSON).
  http::Handler HandleValue(JSONResource resource);
  // "<route>/add?path=<JSON Pointer>&by=<number>": POST adds `by` (1 when
  // absent) to the number there and answers the sum as plain text. Refused
  // when the request comes from another site's page.
  http::LaterHandler HandleAdd(JSONResource resource);

  // Whether a request to a document route changes the document: it then
  // waits for a file to be written.
  static bool Blocks(const http::Request& r) { return r.method == "PUT" || r.method == "PATCH"; }
  static bool AddBlocks(const http::Request& r) { return r.method == "POST"; }

  store::JSONStore& Store;
  realtime::Hub& Hub;
  history::History& History;

  // What a change makes of a document: the new document, or the status and
  // message with which the request is refused; or, `unchanged`, nothing to
  // store: the change is answered with the current document as it is, and
  // no new version, history entry or broadcast is made.
  struct Made {
    int status = 200;
    std::string message;
    json::Value value;
    bool unchanged = false;
  };
  using Make = std::function<Made(const json::Value& current)>;
  // Who made a change: the history's `by` and `client`.
  struct Origin {
    history::By by = history::By::kPut;
    std::string client;
  };
  // The stored document (the current one when nothing changed), or the
  // status and message of the refusal.
  struct Outcome {
    int status = 200;
    std::string message;
    store::Versioned stored;
  };
  // Stores what `make` makes of the document of `resource`, when `ifMatch`
  // (an If-Match value; nullptr for none) holds for its version and the
  // next start could load its file (else 413: store::CheckLoadable); records
  // it in the history, broadcasts it and has it saved. `answer` gets the
  // outcome at once, refused or stored, to fill a response; `done` follows
  // once that response may go: at once after a refusal, else when the file
  // holds the change (or a later version) or its save has failed. Every
  // change of a document goes through here.
  using Answer = std::function<void(const Outcome& outcome)>;
  void Change(const JSONResource& resource, const std::string* ifMatch, const Origin& origin,
              const Make& make, const Answer& answer, http::Done done);
  // The same, returning the outcome once `done` would be called.
  Outcome ChangeAndWait(const JSONResource& resource, const std::string* ifMatch,
                        const Origin& origin, const Make& make);

 private:
  // One version's answer to GET: its ETag and its body.
  struct Encoded {
    std::uint64_t version = 0;
    std::string etag;
    std::shared_ptr<const std::string> body;
  };
  // The latest answer made for one document route. Any request thread may
  // read or replace it; `mu` is held only to copy or swap the pointer.
  struct LatestAnswer {
    std::mutex mu;
    std::shared_ptr<const Encoded> answer;
  };
  // The answer for `stored`: the one kept in `latest` when it has that
  // version, else made now and kept unless a newer one is there already.
  // Fails when the document cannot be encoded.
  static Result<std::shared_ptr<const Encoded>> answerFor(const JSONResource& resource,
                                                          const store::Versioned& stored,
                                                          LatestAnswer& latest);
  // Answers `stored` with 200 as answerFor gives it, or 500 when it cannot
  // be encoded.
  static void writeStored(http::Response& w, const JSONResource& resource,
                          const store::Versioned& stored, LatestAnswer& latest);

  // Change for a request with its If-Match and its client: `answer` fills
  // the response with the stored document, or a refusal is answered.
  void change(const JSONResource& resource, const http::Request& r, http::Response& w,
              http::Done done, history::By by, const Make& make,
              const std::function<void(const store::Versioned&)>& answer);
  void patch(const JSONResource& resource, const http::Request& r, http::Response& w,
             http::Done done, LatestAnswer& latest);

  // Held from a replacement to its broadcast, so that the history and the
  // clients receive overlapping changes in the order the store took them
  // and end with the stored document.
  std::mutex changeMu_;
};

}  // namespace tarv::handlers
