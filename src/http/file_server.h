// Serving files from disk: a folder tree under a URL path, or one named file.
//
// Every request opens and reads the disk afresh; nothing is cached. Files
// are sent piece by piece (Response::source), never read whole. Handlers
// built here may block on the disk: register them as blocking routes,
// unless RecentFiles says that the file is in memory. They keep
// only their folder's path, so one may serve many routes and threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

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

// The URL paths of files served lately. A file served a moment ago has its
// folder entries, its metadata and its bytes in the system's memory, so
// serving it again does not wait on the disk: its route may run on the I/O
// thread, where a trip to the blocking pool would cost more than the file.
// Shared by every thread.
class RecentFiles {
 public:
  explicit RecentFiles(std::chrono::steady_clock::duration within = std::chrono::seconds(10),
                       std::size_t most = 4096)
      : within_(within), most_(most) {}

  // Whether `path` was served within the time.
  bool Recent(const std::string& path) const;
  void Served(const std::string& path);

 private:
  const std::chrono::steady_clock::duration within_;
  const std::size_t most_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> served_;
};

}  // namespace tarv::http
