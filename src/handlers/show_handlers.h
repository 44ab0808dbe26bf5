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

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handlers/json_handlers.h"
#include "http/message.h"

namespace tarv::handlers {

inline constexpr std::string_view kShowFormat = "tarv-show/1";

class ShowHandler {
 public:
  // Whether a request comes from this machine.
  using ThisMachine = std::function<bool(const http::Request& r)>;

  // `resources`: one per document, in the order a load replaces them.
  ShowHandler(JSONHandler& documents, std::vector<JSONResource> resources, ThisMachine thisMachine)
      : documents_(documents),
        resources_(std::move(resources)),
        thisMachine_(std::move(thisMachine)) {}

  // GET: the show file of the documents as they stand, indented (as their
  // files are), with "Content-Disposition" naming a download
  // "tarv-show-YYYY-MM-DD-HHMM.json" (local time).
  // PUT: loads a show file. A file that is not JSON, of another format, with
  // a member of "documents" that is not one of the documents, or with none,
  // or with an app config that is not an object, is refused with 400 and the
  // reason, and nothing changes. The app config's "server" member (port,
  // access) stays as it is unless the query has "server=1"; then a "server"
  // that the next start would not take as it stands (see
  // config::ResolveServerPort, access::ReadSettings) is refused with 400
  // naming the member, and one whose access lets more devices in than the
  // stored app config's is refused (409) unless the query also has
  // "access=lower" and the request comes from this machine (else 403). A
  // document that could not be loaded at the next start is refused with 413
  // (see change::Pipeline::Change). Answers {"versions":{<key>:"<new version>",...}}
  // in the API envelope ("show"). Refused (403) from another site's page.
  // Any other method: 405 with "Allow: GET, PUT".
  void Handle(const http::Request& r, http::Response& w);

  // Both may take long: a load waits for the files, and the show file of
  // large documents takes a while to encode.
  static bool Blocks(const http::Request& r) { return r.method == "PUT" || r.method == "GET"; }

 private:
  void save(http::Response& w);
  void load(const http::Request& r, http::Response& w);
  // The status and message that refuse the app config `app` of a show
  // file loaded with its server settings, or 200.
  std::pair<int, std::string> checkServer(const http::Request& r, const json::Value& app);

  JSONHandler& documents_;
  const std::vector<JSONResource> resources_;
  const ThisMachine thisMachine_;
};

}  // namespace tarv::handlers
