// Requests as the server reads them: the head and body through our parser,
// the target split and decoded, the route found by the router with the
// program's patterns, and the file path that a file mount would open.
// Whatever the bytes, a routed path is clean, a redirect leads to a route,
// and a file path stays inside the mount's folder.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/file_rules.h"
#include "http/path.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "util/http.h"

namespace {

using tarv::http::Request;
using tarv::http::Response;

void require(bool holds) {
  if (!holds) std::abort();
}

// A file mount's handler as the file server sees the request: the path
// names something inside the folder `folder` of the served tree.
tarv::http::Handler fileMount(std::string folder) {
  return [folder = std::move(folder)](const Request& r, Response&) {
    const std::optional<std::string> inFolder =
        tarv::http::PathInFolder(r.path, tarv::http::kWindowsPaths);
    if (!inFolder) return;
    const std::string_view p = *inFolder;
    // The folder itself ("overlay"), or something inside it ("overlay/...").
    require(p.starts_with(folder) || (!folder.empty() && p == folder.substr(0, folder.size() - 1)));
    require(p.empty() || (p.front() != '/' && p.back() != '/'));
    for (std::size_t i = 0; i <= p.size();) {
      const std::size_t slash = std::min(p.find('/', i), p.size());
      const std::string_view element = p.substr(i, slash - i);
      require(element != ".." && element != "." && (p.empty() || !element.empty()));
      i = slash + 1;
    }
  };
}

const tarv::http::Router& router() {
  static const tarv::http::Router table = [] {
    tarv::http::Router r;
    const auto api = [](const Request& q, Response&) { require(!q.path.empty()); };
    for (const char* pattern :
         {"/", "/api/health", "/api/access-info", "/api/update", "/api/update/check",
          "/api/update/open-download-page", "/api/tarv", "/api/state", "/api/config/app",
          "/api/config/controller", "/api/config/overlay", "/api/csv/", "/api/images/", "/ws"}) {
      r.Handle(pattern, api);
    }
    // The front-end is served from one tree, images and fonts from their own.
    r.Handle("/controller/", fileMount("controller/"));
    r.Handle("/overlay/", fileMount("overlay/"));
    r.Handle("/shared/", fileMount("shared/"));
    r.Handle("/imgs/", tarv::util::StripPrefix("/imgs/", fileMount("")));
    r.Handle("/fonts/", tarv::util::StripPrefix("/fonts/", fileMount("")));
    return r;
  }();
  return table;
}

void route(Request request) {
  auto target = tarv::http::ParseTarget(request.target);
  if (!target) return;
  request.path = std::move(target->path);
  request.rawPath = std::move(target->rawPath);
  request.query = std::move(target->query);
  // A redirect for an unclean path, then perhaps one for a subtree root
  // without its slash: then a route.
  for (int hop = 0;; ++hop) {
    const tarv::http::Router::Match match = router().Find(request);
    if (match.route != nullptr) {
      require(tarv::http::CleanPath(request.path) == request.path);
      Response response;
      match.route->handler(request, response);
      return;
    }
    require(!match.redirect.empty() && hop < 2);
    auto next = tarv::http::ParseTarget(match.redirect);
    require(next.has_value());
    require(next->query == request.query);
    request.path = std::move(next->path);
    request.rawPath = std::move(next->rawPath);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Pipelined requests, each read as the server reads it.
  for (int n = 0; n < 4 && !bytes.empty(); ++n) {
    tarv::http::RequestParser parser;
    parser.eager(true);
    parser.header_limit(64 * 1024);
    parser.body_limit(1024 * 1024);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_done()) return 0;
    require(used > 0 && used <= bytes.size());
    bytes.remove_prefix(used);
    route(std::move(parser.request));
  }
  return 0;
}
