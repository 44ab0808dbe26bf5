#include "handlers/json_handlers.h"

#include <atomic>
#include <future>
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

bool ifMatchHolds(const std::string* ifMatch, std::uint64_t version) {
  return ifMatch == nullptr || http::EntityTagListMatches(*ifMatch, EntityTag(version), true);
}

// A value alone, as tools that show a text take it: a string as its text,
// anything else as compact JSON.
// The JSON Pointer in the query's "path", or the message that refuses it.
Result<json::Pointer> pointerParameter(const http::Request& r) {
  const auto text = http::QueryValue(r.query, "path");
  if (!text) return Error::New("the query needs path=<JSON Pointer>");
  auto pointer = json::ParsePointer(*text);
  if (!pointer) return Error::Wrap("path", pointer.error());
  return pointer;
}

json::Value saveErrorPayload(std::string_view key, const Error& error) {
  json::Object payload;
  payload.Set("error", error.message());
  payload.Set("key", key);
  payload.Set("time", realtime::NowMillis());
  return payload;
}

// The API response envelope {"data":...,"ok":true,"type":...}, compact.
Result<std::string> encodeAPIResponse(std::string_view messageType, const json::Value& data) {
  // The envelope's members in sorted order, written around the data so that
  // a stored document is never copied.
  std::string text = "{\"data\":";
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
    http::WriteError(w, e.message(), 500);
    return;
  }
  w.headers.Set("Content-Type", "text/plain; charset=utf-8");
  w.headers.Set("Cache-Control", "no-store");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.body = std::move(text);
}

std::optional<double> AmountParameter(const http::Request& r) {
  const auto text = http::QueryValue(r.query, "by");
  if (!text) return 1.0;
  std::string_view number = *text;
  // A sign written out, as in "by=+1".
  if (number.starts_with('+')) number.remove_prefix(1);
  auto value = json::Read(number, json::Mode::kExactlyOne);
  if (!value || !value.value().IsNumber()) return std::nullopt;
  return value.value().AsDouble();
}

std::string EntityTag(std::uint64_t version) { return '"' + std::to_string(version) + '"'; }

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
  if (!latest.answer || latest.answer->version < stored.version) latest.answer = answer;
  return answer;
}

void JSONHandler::writeStored(http::Response& w, const JSONResource& resource,
                              const store::Versioned& stored, LatestAnswer& latest) {
  const auto answer = answerFor(resource, stored, latest);
  if (!answer) {
    w.headers.Set("ETag", EntityTag(stored.version));
    http::WriteError(w, answer.error().message(), 500);
    return;
  }
  const Encoded& a = *answer.value();
  w.headers.Set("ETag", a.etag);
  WriteSharedJSONText(w, a.body);
}

void JSONHandler::Change(const JSONResource& resource, const std::string* ifMatch,
                         const Origin& origin, const Make& make, const Answer& answer,
                         http::Done done) {
  // `done` follows both the answer and the save, whichever ends last.
  auto toFinish = std::make_shared<std::atomic<int>>(2);
  auto finish = [toFinish, done = std::move(done)] {
    if (--*toFinish == 0) done();
  };
  Outcome outcome;
  bool unchanged = false;
  {
    std::lock_guard lock(changeMu_);
    json::Document before;
    auto stored =
        Store.Apply(resource.Key, [&](const store::Versioned& current) -> Result<json::Document> {
          if (!ifMatchHolds(ifMatch, current.version)) {
            outcome.status = 412;
            return Error::New(std::string(http::StatusText(412)));
          }
          Made made = make(*current.document);
          if (made.unchanged) {
            unchanged = true;
            outcome.stored = current;
            return Error::New("unchanged");
          }
          if (made.status != 200) {
            outcome.status = made.status;
            return Error::New(std::move(made.message));
          }
          // What is stored must load again at the next start.
          if (Error e = store::CheckLoadable(made.value)) {
            outcome.status = 413;
            return e;
          }
          before = current.document;
          return json::MakeDocument(std::move(made.value));
        });
    if (stored) {
      outcome.stored = std::move(stored).value();
      // The disk starts on the save first. The history records the change
      // before the clients hear of it, so that a page that reads the history
      // on an update finds that update in it.
      Store.SaveThrough(resource.Key, resource.FilePath, outcome.stored.version,
                        [this, key = resource.Key, finish](const Error& saveError) {
                          if (saveError) {
                            // Behind the change's own broadcast, which holds the lock.
                            std::lock_guard behind(changeMu_);
                            Hub.Broadcast("store/save-error", saveErrorPayload(key, saveError));
                          }
                          finish();
                        });
      History.Add(resource.Key, *before, outcome.stored.document, outcome.stored.version, origin.by,
                  origin.client, realtime::NowMillis());
      Hub.Broadcast(resource.MessageType + ":update", *outcome.stored.document);
    } else if (unchanged) {
      // Answered once the file holds the document as it is, as a change is.
      Store.SaveThrough(resource.Key, resource.FilePath, outcome.stored.version,
                        [finish](const Error&) { finish(); });
    } else {
      outcome.message = stored.error().message();
      finish();
    }
  }
  answer(outcome);
  finish();
}

JSONHandler::Outcome JSONHandler::ChangeAndWait(const JSONResource& resource,
                                                const std::string* ifMatch, const Origin& origin,
                                                const Make& make) {
  Outcome outcome;
  std::promise<void> saved;
  Change(
      resource, ifMatch, origin, make, [&](const Outcome& made) { outcome = made; },
      [&saved] { saved.set_value(); });
  saved.get_future().wait();
  return outcome;
}

void JSONHandler::change(const JSONResource& resource, const http::Request& r, http::Response& w,
                         http::Done done, history::By by, const Make& make,
                         const std::function<void(const store::Versioned&)>& answer) {
  Change(
      resource, r.headers.Get("If-Match"), {by, ClientOf(r)}, make,
      [&](const Outcome& outcome) {
        if (outcome.status != 200) {
          http::WriteError(w, outcome.message, outcome.status);
          return;
        }
        answer(outcome.stored);
      },
      std::move(done));
}

// A JSON Merge Patch (application/merge-patch+json) or a JSON Patch
// (application/json-patch+json), chosen by the request's Content-Type.
void JSONHandler::patch(const JSONResource& resource, const http::Request& r, http::Response& w,
                        http::Done done, LatestAnswer& latest) {
  const std::string* contentType = r.headers.Get("Content-Type");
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
      [&](const json::Value& current) -> Made {
        if (merge) return {200, {}, json::MergePatch(current, patch)};
        json::PatchOutcome outcome = json::ApplyPatch(current, patch);
        switch (outcome.status) {
          case json::PatchOutcome::kApplied:
            return {200, {}, std::move(outcome.value)};
          case json::PatchOutcome::kInvalid:
            return {400, std::move(outcome.message), {}};
          case json::PatchOutcome::kTooLarge:
            return {413, std::move(outcome.message), {}};
          case json::PatchOutcome::kConflict:
            break;
        }
        return {409, std::move(outcome.message), {}};
      },
      [&](const store::Versioned& stored) { writeStored(w, resource, stored, latest); });
}

JSONHandler::DocumentRoute JSONHandler::Handle(JSONResource resource) {
  auto latest = std::make_shared<LatestAnswer>();
  DocumentRoute route;
  route.reads = [this, resource, latest](const http::Request& r, http::Response& w) {
    if (r.method != "GET") {
      http::WriteError(w, "Method Not Allowed", 405);
      return;
    }
    const store::Versioned stored = Store.GetVersioned(resource.Key);
    const std::string* ifNoneMatch = r.headers.Get("If-None-Match");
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
        [&](const json::Value&) -> Made {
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
    if (!http::AllowOnly(r, w, "POST")) {
      done();
      return;
    }
    // A page of any site may send this request without asking first: only
    // our own pages, and tools that send no Origin, may change a document.
    if (!http::SameOrigin(r)) {
      http::WriteError(w, "Forbidden", 403);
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
        [&](const json::Value& current) -> Made {
          json::PatchOutcome outcome = json::AddToNumber(current, pointer.value(), *amount);
          if (outcome.status != json::PatchOutcome::kApplied) return {409, outcome.message, {}};
          return {200, {}, std::move(outcome.value)};
        },
        [&](const store::Versioned& stored) {
          w.headers.Set("ETag", EntityTag(stored.version));
          WriteValueText(w, *json::Resolve(*stored.document, pointer.value()));
        });
  };
}

}  // namespace tarv::handlers
