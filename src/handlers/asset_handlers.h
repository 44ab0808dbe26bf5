// The assets API: "/api/assets" lists every image, font and CSV file that
// the pages can use; "/api/assets/<kind>/<name>" reads (GET, HEAD), writes
// (PUT, the file's bytes as the body, streamed to disk) and removes
// (DELETE) one. Writes and removals are refused to pages of other sites, as
// document changes are; the access gate has let the request in already.
//
// Serve HandleList and Handle through util::Inert, as the file mounts are
// served, so that a file is never taken for more than it is; OpenUpload's
// answers carry "X-Content-Type-Options: nosniff" themselves. The handlers
// walk the disk: they run on the blocking pool.
#pragma once

#include "assets/library.h"
#include "http/message.h"
#include "http/router.h"

namespace tarv::handlers {

class AssetHandler {
 public:
  explicit AssetHandler(assets::Library& library) : library_(library) {}

  // "/api/assets": GET and HEAD only.
  void HandleList(const http::Request& r, http::Response& w);
  // "/api/assets/<kind>/<name>" but PUT: GET, HEAD and DELETE.
  void Handle(const http::Request& r, http::Response& w);
  // Whether `r` writes a file: a PUT, whose body goes to OpenUpload.
  static bool Streams(const http::Request& r);
  // Starts a PUT: refuses on the head what the head shows, else the sink
  // that writes the body to disk and answers 201 or 200 with the record.
  std::unique_ptr<http::BodySink> OpenUpload(const http::Request& r, http::Response& w);

 private:
  assets::Library& library_;
};

}  // namespace tarv::handlers
