/*
 * Keeps routes in two tables, chosen by whether the pattern ends in "/", and finds the one for a
 * request. The registering methods leave the parts of a Route they do not use null, and the server
 * picks how to run it by what is set. Find returns a pointer into these tables, so they must
 * outlive the match.
 */
#include "http/router.h"

#include "http/path.h"

namespace tarv::http {

namespace {

std::string withQuery(std::string location, const Request& r) {
  if (!r.query.empty()) {
    location += '?';
    location += r.query;
  }
  return location;
}

}  // namespace

void Router::Handle(std::string pattern, Handler handler, BlockingTest blocks, bool waitsLong) {
  add(std::move(pattern),
      Route{std::move(handler), nullptr, std::move(blocks), waitsLong, nullptr, nullptr});
}

void Router::HandleLater(std::string pattern, LaterHandler handler, BlockingTest blocks,
                         bool waitsLong) {
  add(std::move(pattern),
      Route{nullptr, std::move(handler), std::move(blocks), waitsLong, nullptr, nullptr});
}

void Router::Handle(std::string pattern, Handler handler, LaterHandler later, BlockingTest blocks) {
  add(std::move(pattern),
      Route{std::move(handler), std::move(later), std::move(blocks), false, nullptr, nullptr});
}

void Router::HandleStreamed(std::string pattern, Handler handler, BlockingTest blocks,
                            RequestTest streams, BodyOpener open) {
  add(std::move(pattern), Route{std::move(handler), nullptr, std::move(blocks), false,
                                std::move(streams), std::move(open)});
}

// Registering a pattern again replaces its route; "/a" and "/a/" are separate entries.
void Router::add(std::string pattern, Route route) {
  if (!pattern.empty() && pattern.back() == '/') {
    subtrees_.insert_or_assign(std::move(pattern), std::move(route));
  } else {
    exact_.insert_or_assign(std::move(pattern), std::move(route));
  }
}

Router::Match Router::Find(const Request& r) const {
  Match match;
  const std::string clean = CleanPath(r.path);
  if (clean != r.path) {
    // `clean` is decoded and must be escaped again; the query was never decoded and is passed on
    // as sent.
    match.redirect = withQuery(EscapePath(clean), r);
    return match;
  }
  // Comes before the slash redirect: with both "/a" and "/a/" registered, "/a" is answered by its
  // own route.
  if (auto it = exact_.find(r.path); it != exact_.end()) {
    match.route = &it->second;
    return match;
  }
  if (subtrees_.contains(r.path + "/")) {
    match.redirect = withQuery(EscapePath(r.path + "/"), r);
    return match;
  }
  // Keys sort in descending byte order, so a longer pattern comes before any
  // of its own prefixes: the first prefix of the path found is the longest.
  for (const auto& [pattern, route] : subtrees_) {
    // The pattern's final slash keeps "/docs/" from matching "/docsx".
    if (r.path.compare(0, pattern.size(), pattern) == 0) {
      match.route = &route;
      return match;
    }
  }
  return match;
}

}  // namespace tarv::http
