#include "util/http.h"

#include <utility>

namespace tarv::util {

http::Handler NoCache(http::Handler next) {
  return [next = std::move(next)](const http::Request& r, http::Response& w) {
    w.headers.Set("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    w.headers.Set("Pragma", "no-cache");
    w.headers.Set("Expires", "0");
    next(r, w);
  };
}

http::Handler StripPrefix(std::string prefix, http::Handler inner) {
  return [prefix = std::move(prefix), inner = std::move(inner)](const http::Request& r,
                                                                http::Response& w) {
    auto startsWithPrefix = [&](const std::string& path) {
      return path.compare(0, prefix.size(), prefix) == 0;
    };
    if (!startsWithPrefix(r.path) || !startsWithPrefix(r.rawPath)) {
      http::WriteError(w, "404 page not found", 404);
      return;
    }
    http::Request stripped = r;
    stripped.path.erase(0, prefix.size());
    stripped.rawPath.erase(0, prefix.size());
    inner(stripped, w);
  };
}

}  // namespace tarv::util
