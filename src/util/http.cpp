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
    if (!r.path.starts_with(prefix) || !r.rawPath.starts_with(prefix)) {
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
