// Serving files from disk: a folder tree under a URL path, or one named file.
//
// Every request opens and reads the disk afresh; nothing is cached. Files
// are sent piece by piece (Response::source), never read whole. Handlers
// built here block on the disk: register them as blocking routes. They keep
// only their folder's path, so one may serve many routes and threads at once.
#pragma once

#include <filesystem>

#include "http/message.h"

namespace tarv::http {

// Serves the tree under `root`. The request's URL path (with a leading "/"
// added when it lacks one) is cleaned and looked up under `root`, so nothing
// outside it can be reached. A folder is answered with its index.html, or
// else with an HTML listing of its entries; a folder URL without its "/",
// a file URL with one and a URL ending in "/index.html" are redirected (301,
// relative). Files get a content type by extension or by their first bytes,
// Last-Modified, an entity tag and "Accept-Ranges" "bytes"; conditional
// requests, ranges and HEAD are answered as RFC 9110 says. Every method is
// served as GET. Missing files are 404 "404 page not found", files that may
// not be read 403 "403 Forbidden".
class FileServer {
 public:
  explicit FileServer(std::filesystem::path root);
  void Serve(const Request& r, Response& w) const;

 private:
  std::filesystem::path root_;
};

// Serves the one file `file` as FileServer serves a file: a "Content-Type"
// already set on `w` is kept. A folder or anything else that is not a
// regular file is 404.
void ServeFile(const Request& r, Response& w, const std::filesystem::path& file);

}  // namespace tarv::http
