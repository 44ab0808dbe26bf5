// The document endpoints: GET reads a document, PUT replaces it whole, PATCH
// changes it in parts; and two small endpoints beside each document for
// tools that send one fixed request: one reads a single value, the other
// adds to a number.
//
// Every change goes through the change pipeline (change/pipeline.h), and its
// response goes out once the file holds the change: so the pages see a
// change without waiting for the disk, while an answer still means that the
// file holds it. The saves of a burst of changes coalesce (see
// JSONStore::SaveThrough). Answers carry the document's version as a strong
// ETag; If-Match makes a change conditional on it. The handler is shared by
// every request thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "change/pipeline.h"
#include "history/history.h"
#include "http/message.h"
#include "json/value.h"
#include "store/json_store.h"

namespace tarv::handlers {

using JSONResource = change::Document;

// The condition of a request's If-Match on the document's version; none
// without the header.
change::Condition IfMatchOf(const http::Request& r);

// Answers a refused change with its status and message; returns whether the
// change was refused.
bool WriteRefusal(http::Response& w, const change::Outcome& outcome);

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

// A page of any site may send a POST without asking first: only our own
// pages, and tools that send no Origin, may change the show. Answers 403 to
// another site's page and returns false.
bool FromOurOwnSite(const http::Request& r, http::Response& w);
// A one-request action: POST alone (405 else) from our own site (403 else).
// Answers the refusal and returns false.
bool AdmitAction(const http::Request& r, http::Response& w);

// The media types that PATCH takes.
inline constexpr std::string_view kMergePatchType = "application/merge-patch+json";
inline constexpr std::string_view kJSONPatchType = "application/json-patch+json";

class JSONHandler {
 public:
  JSONHandler(store::JSONStore& store, change::Pipeline& changes, history::History& history)
      : Store(store), Changes(changes), History(history) {}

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
  change::Pipeline& Changes;
  history::History& History;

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
              http::Done done, history::By by, const change::Make& make,
              const std::function<void(const store::Versioned&)>& answer);
  void patch(const JSONResource& resource, const http::Request& r, http::Response& w,
             http::Done done, LatestAnswer& latest);
};

}  // namespace tarv::handlers
