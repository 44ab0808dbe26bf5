/*
 * Answers HTTP requests that list, read, store and delete files of an asset library, turning the
 * library's records and outcomes into JSON, headers and statuses. Listings, reads and deletes are
 * answered within one call. An upload takes several: Streams picks out PUT, OpenUpload checks the
 * origin and the path and has the library begin, and the sink it returns hands on the body piece
 * by piece until End finishes the upload and writes the answer. Between those calls the upload's
 * state lives in its sink alone.
 */
#include "handlers/asset_handlers.h"

#include <charconv>
#include <utility>

#include "assets/names.h"
#include "handlers/system_handlers.h"
#include "http/file_server.h"
#include "http/websocket.h"
#include "json/value.h"

namespace tarv::handlers {

namespace {

// Handle and OpenUpload cut this length off the path without comparing it, so they must be given
// only paths that begin with it; substr throws on a path shorter than these 12 characters.
// "/api/assets/logo/a.png" leaves "logo/a.png" for Split.
constexpr std::string_view kPrefix = "/api/assets/";

// The switch has no default, so a compiler can warn when a new refusal lacks a status; kFailed and
// any value not listed end as 500.
int statusOf(assets::Refusal refusal) {
  switch (refusal) {
    case assets::Refusal::kNone:
      return 200;
    case assets::Refusal::kName:
      return 400;
    case assets::Refusal::kCase:
      return 409;
    case assets::Refusal::kType:
      return 415;
    case assets::Refusal::kTooLarge:
      return 413;
    case assets::Refusal::kDiskFull:
      return 507;
    case assets::Refusal::kPrecondition:
      return 412;
    case assets::Refusal::kNotFound:
      return 404;
    case assets::Refusal::kFailed:
      break;
  }
  return 500;
}

json::Value recordValue(const assets::Record& record) {
  json::Object object;
  object.Set("kind", record.kind);
  object.Set("name", record.name);
  object.Set("size", static_cast<double>(record.size));
  object.Set("modified", LocalRFC3339(static_cast<std::time_t>(record.modified)));
  object.Set("etag", record.etag);
  // Width and height appear together or not at all, so a reader of the JSON must cope without
  // them.
  if (record.pixels) {
    object.Set("width", static_cast<double>(record.pixels->width));
    object.Set("height", static_cast<double>(record.pixels->height));
  }
  return object;
}

assets::Conditions conditionsOf(const http::Request& r) {
  assets::Conditions conditions;
  if (const std::string* value = r.headers.Get("If-Match")) conditions.ifMatch = *value;
  if (const std::string* value = r.headers.Get("If-None-Match")) conditions.ifNoneMatch = *value;
  return conditions;
}

// The announced length of the body; nullopt for a body sent in chunks.
std::optional<std::uint64_t> contentLength(const http::Request& r) {
  const std::string* value = r.headers.Get("Content-Length");
  if (value == nullptr) return std::nullopt;
  const std::string_view text = http::TrimOWS(*value);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // from_chars stops at the first character that is no digit, so "12x" yields 12 with `end` short
  // of the text and is refused, as are an empty text, a sign and a number beyond 64 bits. The
  // caller cannot tell these from a missing header.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

void refuse(http::Response& w, const assets::Outcome& outcome) {
  http::WriteError(w, outcome.message, statusOf(outcome.refusal));
}

// A page of another site may send a PUT or DELETE that changes a file
// without asking first: only our own pages and tools without an Origin may.
bool fromOwnPages(const http::Request& r, http::Response& w) {
  if (http::SameOrigin(r)) return true;
  http::WriteError(w, "Forbidden", 403);
  return false;
}

// Owns one upload from OpenUpload on; destroying the sink before End drops the upload without
// Finish.
class UploadSink final : public http::BodySink {
 public:
  explicit UploadSink(std::unique_ptr<assets::Upload> upload) : upload_(std::move(upload)) {}

  bool Write(std::string_view piece) override { return upload_->Write(piece); }

  void End(http::Response& w) override {
    const assets::Outcome outcome = upload_->Finish();
    if (outcome.refusal != assets::Refusal::kNone) {
      refuse(w, outcome);
      return;
    }
    WriteJSON(w, recordValue(outcome.record));
    // Set after WriteJSON, so that this choice stands whatever status that call leaves: 201 for a
    // new file, 200 for a replaced one.
    w.status = outcome.replaced ? 200 : 201;
    w.headers.Set("ETag", outcome.record.etag);
  }

 private:
  std::unique_ptr<assets::Upload> upload_;
};

}  // namespace

void AssetHandler::HandleList(const http::Request& r, http::Response& w) {
  if (r.method != "HEAD" && !http::AllowOnly(r, w, "GET")) return;
  json::Array kinds;
  for (const auto& kind : library_.kinds()) {
    json::Array extensions;
    for (const auto& extension : kind.extensions) extensions.emplace_back(extension);
    json::Object entry;
    entry.Set("kind", kind.id);
    entry.Set("extensions", std::move(extensions));
    entry.Set("maxBytes", static_cast<double>(kind.maxBytes));
    if (!kind.ownLimits.empty()) {
      json::Object limits;
      for (const auto& own : kind.ownLimits) {
        limits.Set(own.extension, static_cast<double>(own.maxBytes));
      }
      entry.Set("extensionMaxBytes", std::move(limits));
    }
    entry.Set("folders", kind.inFolders);
    kinds.emplace_back(std::move(entry));
  }
  json::Array records;
  for (const auto& record : library_.List()) records.push_back(recordValue(record));
  json::Object listing;
  listing.Set("kinds", std::move(kinds));
  listing.Set("assets", std::move(records));
  WriteJSON(w, listing);
}

void AssetHandler::Handle(const http::Request& r, http::Response& w) {
  const bool reads = r.method == "GET" || r.method == "HEAD";
  if (!reads && r.method != "DELETE") {
    // PUT is listed although it gets a 405 here, because uploads are meant to arrive through
    // OpenUpload.
    w.headers.Set("Allow", "GET, HEAD, PUT, DELETE");
    http::WriteError(w, "Method Not Allowed", 405);
    return;
  }
  const auto named = library_.Split(std::string_view(r.path).substr(kPrefix.size()));
  if (!named) {
    http::WriteError(w, "There is no such kind of file.", 404);
    return;
  }
  if (!reads) {
    if (!fromOwnPages(r, w)) return;
    const assets::Outcome outcome = library_.Remove(*named->kind, named->name, conditionsOf(r));
    if (outcome.refusal != assets::Refusal::kNone) {
      refuse(w, outcome);
      return;
    }
    w.status = 204;
    return;
  }
  // Checked before PathOf builds a path from the name. This covers reads only: Remove and Begin
  // receive the name as Split gave it and report through their outcome.
  if (std::string problem =
          assets::NameProblem(named->name, assets::InFolder(*named->kind, named->name));
      !problem.empty()) {
    http::WriteError(w, "This name cannot be used: " + problem + ".", 400);
    return;
  }
  http::ServeFile(r, w, library_.PathOf(*named->kind, named->name));
}

bool AssetHandler::Streams(const http::Request& r) { return r.method == "PUT"; }

// A null return means that `w` already holds the refusal; otherwise the answer is written later,
// by the sink's End.
std::unique_ptr<http::BodySink> AssetHandler::OpenUpload(const http::Request& r,
                                                         http::Response& w) {
  w.headers.Set("X-Content-Type-Options", "nosniff");
  if (!fromOwnPages(r, w)) return nullptr;
  const auto named = library_.Split(std::string_view(r.path).substr(kPrefix.size()));
  if (!named) {
    http::WriteError(w, "There is no such kind of file.", 404);
    return nullptr;
  }
  assets::Outcome refused;
  // The library gets the announced length and the conditions before any of the body, so it can
  // refuse without reading it; `refused` is read only when no upload comes back.
  auto upload =
      library_.Begin(*named->kind, named->name, contentLength(r), conditionsOf(r), refused);
  if (!upload) {
    refuse(w, refused);
    return nullptr;
  }
  return std::make_unique<UploadSink>(std::move(upload));
}

}  // namespace tarv::handlers
