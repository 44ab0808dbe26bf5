// The show file: the four documents in one JSON file, so that an operator
// can keep tonight's show and bring it back next week, or hand it to
// another desk.
//
//   {"documents":{"config:app":...,"config:controller":...,
//                 "config:overlay":...,"state":...},"format":"tarv-show/1"}
//
// GET /api/show answers it as a download; PUT /api/show replaces the
// documents that a file holds, all or nothing, each as a change of its own
// (saved, recorded as "load", broadcast). Shared by every request thread.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "handlers/json_handlers.h"
#include "http/message.h"

namespace tarv::handlers {

inline constexpr std::string_view kShowFormat = "tarv-show/1";

class ShowHandler {
 public:
  // `resources`: one per document, in the order a load replaces them.
  ShowHandler(JSONHandler& documents, std::vector<JSONResource> resources)
      : documents_(documents), resources_(std::move(resources)) {}

  // GET: the show file of the documents as they stand, indented, with
  // "Content-Disposition" naming a download "tarv-show-YYYY-MM-DD-HHMM.json"
  // (local time).
  // PUT: loads a show file. A file that is not JSON, of another format, with
  // a member of "documents" that is not one of the documents, or with none,
  // is refused with 400 and the reason, and nothing changes. The app
  // config's "server" member (port, access) stays as it is unless the query
  // has "server=1". Answers {"versions":{<key>:"<new version>",...}} in the
  // API envelope ("show"). Refused (403) from another site's page.
  // Any other method: 405 with "Allow: GET, PUT".
  void Handle(const http::Request& r, http::Response& w);

  static bool Blocks(const http::Request& r) { return r.method == "PUT"; }

 private:
  void save(http::Response& w);
  void load(const http::Request& r, http::Response& w);

  JSONHandler& documents_;
  const std::vector<JSONResource> resources_;
};

}  // namespace tarv::handlers
