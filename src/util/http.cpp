/*
 * Decorates request handlers: each function moves the handler it is given into a closure and
 * returns that closure as a new handler. Wrappers can therefore be nested, the outermost seeing
 * the request first. The closures change nothing they captured, so requests share no changing
 * state here.
 */
#include "util/http.h"

#include <utility>

#include "http/file_rules.h"

namespace tarv::util {

http::Handler NoCache(http::Handler next) {
  // The headers are set before `next` runs, so a value that `next` sets itself wins.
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
    // Both paths lose the same number of characters, so both must begin with the prefix: with
    // "/imgs", a raw "/%69mgs/a" decodes to a match, but cutting five characters from it would
    // leave "gs/a".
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

http::Handler ReadOnly(std::string why, http::Handler next) {
  return [message = "Method Not Allowed: " + why, next = std::move(next)](const http::Request& r,
                                                                          http::Response& w) {
    if (r.method == "GET" || r.method == "HEAD") {
      next(r, w);
      return;
    }
    w.headers.Set("Allow", "GET, HEAD");
    http::WriteError(w, message, 405);
  };
}

http::Handler Inert(http::Handler next) {
  return [next = std::move(next)](const http::Request& r, http::Response& w) {
    w.headers.Set("X-Content-Type-Options", "nosniff");
    next(r, w);
    // The type is known only once `next` has answered, and is null when it set none.
    const std::string* type = w.headers.Get("Content-Type");
    if (type != nullptr && http::HasMediaType(*type, "image/svg+xml")) {
      w.headers.Set("Content-Security-Policy",
                    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'");
    }
  };
}

}  // namespace tarv::util
