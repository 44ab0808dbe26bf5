/*
 * Serves stored JSON documents over HTTP. Reads take one versioned snapshot from the store, whose
 * number becomes the ETag, and a GET of a whole document goes through an encoded answer cached per
 * route. Writes parse the request first, then give the change pipeline a callback that derives the
 * new document from the current one and another that fills the response from what was stored. A
 * handler given `done` either calls it after an early refusal or moves it into the pipeline, never
 * both. The score and show handlers build on the free functions here.
 */
#include "handlers/json_handlers.h"

#include <utility>

#include "handlers/history_handlers.h"
#include "handlers/system_handlers.h"
#include "http/file_rules.h"
#include "http/path.h"
#include "http/websocket.h"
#include "json/patch.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarv::handlers {

namespace {

// The JSON Pointer in the query's "path", or the message that refuses it.
Result<json::Pointer> pointerParameter(const http::Request& r) {
  // A missing parameter and a malformed pointer fail with different messages; both callers answer
  // either one with 400.
  const auto text = http::QueryValue(r.query, "path");
  if (!text) return Error::New("the query needs path=<JSON Pointer>");
  auto pointer = json::ParsePointer(*text);
  if (!pointer) return Error::Wrap("path", pointer.error());
  return pointer;
}

// The API response envelope {"data":...,"ok":true,"type":...}, compact.
Result<std::string> encodeAPIResponse(std::string_view messageType, const json::Value& data) {
  // The envelope's members in sorted order, written around the data so that
  // a stored document is never copied.
  std::string text = "{\"data\":";
  // Write appends to `text`, so the pieces build up one string: type "show" with the data {} gives
  // {"data":{},"ok":true,"type":"show"}.
  if (Error e = json::Write(data, json::Style::kCompact, text)) return e;
  text += ",\"ok\":true,\"type\":";
  if (Error e = json::Write(json::Value(messageType), json::Style::kCompact, text)) return e;
  text += '}';
  return text;
}

}  // namespace

void WriteValueText(http::Response& w, const json::Value& value) {
  std::string text;
  if (value.IsString()) {
    text = value.AsString();
  } else if (Error e = json::Write(value, json::Style::kCompact, text)) {
    // No header has been set yet at this point, so a value that cannot be encoded leaves the
    // response to WriteError alone.
    http::WriteError(w, e.message(), 500);
    return;
  }
  w.headers.Set("Content-Type", "text/plain; charset=utf-8");
  w.headers.Set("Cache-Control", "no-store");
  // The text is whatever the document holds and may look like HTML; nosniff keeps a browser from
  // treating it as anything but plain text.
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.body = std::move(text);
}

std::optional<double> AmountParameter(const http::Request& r) {
  const auto text = http::QueryValue(r.query, "by");
  if (!text) return 1.0;
  std::string_view number = *text;
  // A sign written out, as in "by=+1".
  if (number.starts_with('+')) number.remove_prefix(1);
  // Parsing with the JSON reader gives the amount JSON's number grammar: "-2" and "1e3" pass,
  // "abc" does not. JSON allows no leading plus, which is why one is stripped above.
  auto value = json::Read(number, json::Mode::kExactlyOne);
  if (!value || !value.value().IsNumber()) return std::nullopt;
  return value.value().AsDouble();
}

bool FromOurOwnSite(const http::Request& r, http::Response& w) {
  if (http::SameOrigin(r)) return true;
  http::WriteError(w, "Forbidden", 403);
  return false;
}

bool AdmitAction(const http::Request& r, http::Response& w) {
  // The method is tested first and && stops at the first refusal, so a GET from another site gets
  // the 405 and only one error is written.
  return http::AllowOnly(r, w, "POST") && FromOurOwnSite(r, w);
}

// The quotes are part of the tag: version 7 gives the three characters "7". Without a W/ prefix
// HTTP takes it as a strong tag.
std::string EntityTag(std::uint64_t version) { return '"' + std::to_string(version) + '"'; }

change::Condition IfMatchOf(const http::Request& r) {
  const std::string* ifMatch = r.headers.Get("If-Match");
  if (ifMatch == nullptr) return {};
  // The closure owns a copy of the header's text, so it does not depend on the request when the
  // pipeline tests it. HTTP wants tags compared strongly for If-Match, hence `true` here and
  // `false` for If-None-Match in Handle.
  return [list = *ifMatch](std::uint64_t version) {
    return http::EntityTagListMatches(list, EntityTag(version), true);
  };
}

bool WriteRefusal(http::Response& w, const change::Outcome& outcome) {
  // On 200 the response is left untouched, and filling it is the caller's part.
  if (outcome.status == 200) return false;
  http::WriteError(w, outcome.message, outcome.status);
  return true;
}

void WriteAPIResponse(http::Response& w, std::string_view messageType, const json::Value& data) {
  auto text = encodeAPIResponse(messageType, data);
  if (!text) {
    http::WriteError(w, text.error().message(), 500);
    return;
  }
  WriteJSONText(w, std::move(text).value());
}

Result<std::shared_ptr<const JSONHandler::Encoded>> JSONHandler::answerFor(
    const JSONResource& resource, const store::Versioned& stored, LatestAnswer& latest) {
  {
    std::lock_guard lock(latest.mu);
    // Only the exact version will do: a thread holding an older snapshot than the cached one
    // encodes its own, so that it never answers with a document other than `stored`.
    if (latest.answer && latest.answer->version == stored.version) return latest.answer;
  }
  // Made outside the lock: a change may land meanwhile, and then two threads
  // may encode the same version once each, which is harmless. The body and
  // the ETag both come from `stored`, so they always agree.
  auto text = encodeAPIResponse(resource.MessageType, *stored.document);
  if (!text) return text.error();
  text.value() += '\n';
  auto answer = std::make_shared<const Encoded>(
      Encoded{stored.version, EntityTag(stored.version),
              std::make_shared<const std::string>(std::move(text).value())});
  std::lock_guard lock(latest.mu);
  // The cache only moves forward. If a thread with version 5 finishes after another has stored
  // version 6, 6 stays in place, and the late thread still returns its own answer for 5.
  if (!latest.answer || latest.answer->version < stored.version) latest.answer = answer;
  return answer;
}

void JSONHandler::writeStored(http::Response& w, const JSONResource& resource,
                              const store::Versioned& stored, LatestAnswer& latest) {
  const auto answer = answerFor(resource, stored, latest);
  if (!answer) {
    // After a PUT or PATCH the change is already stored when the encoding fails, so this 500 does
    // not mean it was undone; the tag names the version that was stored.
    w.headers.Set("ETag", EntityTag(stored.version));
    http::WriteError(w, answer.error().message(), 500);
    return;
  }
  const Encoded& a = *answer.value();
  w.headers.Set("ETag", a.etag);
  WriteSharedJSONText(w, a.body);
}

void JSONHandler::change(const JSONResource& resource, const http::Request& r, http::Response& w,
                         http::Done done, history::By by, const change::Make& make,
                         const std::function<void(const store::Versioned&)>& answer) {
  // The callbacks capture by reference, and `make` and `answer` may be temporaries of the caller,
  // so both must have run by the time Change returns. Only `done` is moved in and may outlive this
  // call.
  Changes.Change(
      resource, IfMatchOf(r), {by, ClientOf(r)}, make,
      [&](const change::Outcome& outcome) {
        if (!WriteRefusal(w, outcome)) answer(outcome.stored);
      },
      std::move(done));
}

// A JSON Merge Patch (application/merge-patch+json) or a JSON Patch
// (application/json-patch+json), chosen by the request's Content-Type.
void JSONHandler::patch(const JSONResource& resource, const http::Request& r, http::Response& w,
                        http::Done done, LatestAnswer& latest) {
  const std::string* contentType = r.headers.Get("Content-Type");
  // A missing Content-Type becomes an empty string, which equals neither type and so ends in the
  // 415, where Accept-Patch lists what would be accepted.
  const std::string type = contentType ? http::MediaType(*contentType) : std::string();
  if (type != kMergePatchType && type != kJSONPatchType) {
    w.headers.Set("Accept-Patch",
                  std::string(kMergePatchType) + ", " + std::string(kJSONPatchType));
    http::WriteError(
        w, "PATCH takes " + std::string(kMergePatchType) + " or " + std::string(kJSONPatchType),
        415);
    done();
    return;
  }
  auto body = json::Read(r.body, json::Mode::kFirstValue);
  if (!body) {
    http::WriteError(w, "Invalid JSON", 400);
    done();
    return;
  }
  const json::Value& patch = body.value();
  const bool merge = type == kMergePatchType;
  const history::By by = merge ? history::By::kMergePatch : history::By::kJSONPatch;
  change(
      resource, r, w, std::move(done), by,
      [&](const json::Value& current) -> change::Made {
        // A merge patch has no failing outcome to map. Patching {"a":1,"b":2} with
        // {"b":null,"c":3} gives {"a":1,"c":3}: null removes a member.
        if (merge) return {200, {}, json::MergePatch(current, patch)};
        json::PatchOutcome outcome = json::ApplyPatch(current, patch);
        switch (outcome.status) {
          case json::PatchOutcome::kApplied:
            return {200, {}, std::move(outcome.value)};
          case json::PatchOutcome::kInvalid:
            return {400, std::move(outcome.message), {}};
          case json::PatchOutcome::kTooLarge:
            return {413, std::move(outcome.message), {}};
          // A conflict leaves the switch for the 409 after it, which also gives the lambda a
          // return on every path.
          case json::PatchOutcome::kConflict:
            break;
        }
        return {409, std::move(outcome.message), {}};
      },
      [&](const store::Versioned& stored) { writeStored(w, resource, stored, latest); });
}

JSONHandler::DocumentRoute JSONHandler::Handle(JSONResource resource) {
  // Both closures share this one cache, so the answer made for a PUT or PATCH also serves the GETs
  // that follow. They capture `this` as well: the JSONHandler must outlive its routes.
  auto latest = std::make_shared<LatestAnswer>();
  DocumentRoute route;
  route.reads = [this, resource, latest](const http::Request& r, http::Response& w) {
    if (r.method != "GET") {
      http::WriteError(w, "Method Not Allowed", 405);
      return;
    }
    const store::Versioned stored = Store.GetVersioned(resource.Key);
    const std::string* ifNoneMatch = r.headers.Get("If-None-Match");
    // Checked before anything is encoded: with version 7 stored, a client that sends "7" gets a
    // 304 without a body.
    if (ifNoneMatch != nullptr) {
      const std::string etag = EntityTag(stored.version);
      if (http::EntityTagListMatches(*ifNoneMatch, etag, false)) {
        w.headers.Set("ETag", etag);
        w.headers.Set("Cache-Control", "no-store");
        w.status = 304;
        return;
      }
    }
    writeStored(w, resource, stored, *latest);
  };
  route.changes = [this, resource = std::move(resource), latest](
                      const http::Request& r, http::Response& w, http::Done done) {
    // Every method other than PATCH is handled as a PUT from here on, so the route must send only
    // requests for which Blocks is true.
    if (r.method == "PATCH") {
      patch(resource, r, w, std::move(done), *latest);
      return;
    }
    auto value = json::Read(r.body, json::Mode::kFirstValue);
    if (!value) {
      http::WriteError(w, "Invalid JSON", 400);
      done();
      return;
    }
    change(
        resource, r, w, std::move(done), history::By::kPut,
        [&](const json::Value&) -> change::Made {
          // The parsed body is moved out, so this callback can supply the document only once. The
          // current document is ignored because a PUT replaces it whole.
          return {200, {}, std::move(value).value()};
        },
        [&](const store::Versioned& stored) { writeStored(w, resource, stored, *latest); });
  };
  return route;
}

http::Handler JSONHandler::HandleValue(JSONResource resource) {
  return [this, resource = std::move(resource)](const http::Request& r, http::Response& w) {
    if (!http::AllowOnly(r, w, "GET")) return;
    const auto pointer = pointerParameter(r);
    if (!pointer) {
      http::WriteError(w, pointer.error().message(), 400);
      return;
    }
    const store::Versioned stored = Store.GetVersioned(resource.Key);
    // The result points into the snapshot, so `stored` has to live until the value is written.
    // With {"tarv":[{"pScore1":2}]}, path=/tarv/0/pScore1 answers 2.
    const json::Value* value = json::Resolve(*stored.document, pointer.value());
    if (value == nullptr) {
      http::WriteError(w, "no value at the path", 404);
      return;
    }
    w.headers.Set("ETag", EntityTag(stored.version));
    WriteValueText(w, *value);
  };
}

http::LaterHandler JSONHandler::HandleAdd(JSONResource resource) {
  return [this, resource = std::move(resource)](const http::Request& r, http::Response& w,
                                                http::Done done) {
    if (!AdmitAction(r, w)) {
      done();
      return;
    }
    const auto pointer = pointerParameter(r);
    if (!pointer) {
      http::WriteError(w, pointer.error().message(), 400);
      done();
      return;
    }
    const auto amount = AmountParameter(r);
    if (!amount) {
      http::WriteError(w, "by is not a number", 400);
      done();
      return;
    }
    change(
        resource, r, w, std::move(done), history::By::kAdd,
        [&](const json::Value& current) -> change::Made {
          // The sum starts from the document the pipeline passes in; a value read earlier by this
          // handler could be out of date by now.
          json::PatchOutcome outcome = json::AddToNumber(current, pointer.value(), *amount);
          if (outcome.status != json::PatchOutcome::kApplied) return {409, outcome.message, {}};
          return {200, {}, std::move(outcome.value)};
        },
        [&](const store::Versioned& stored) {
          w.headers.Set("ETag", EntityTag(stored.version));
          // Dereferenced without a null test because a failed add was refused with 409 and never
          // gets here, while an applied one has left a number at this pointer.
          WriteValueText(w, *json::Resolve(*stored.document, pointer.value()));
        });
  };
}

}  // namespace tarv::handlers
