/*
 * Saves the server's documents as one downloadable JSON file and loads such a file back. A load
 * checks the whole file before it changes anything, so a file refused by those checks leaves every
 * document as it was. The documents are then replaced one by one, each as its own change with its
 * own version. This machine's "server" settings survive a load unless the query has server=1, and
 * then checkServer decides whether the file's settings may come in.
 */
#include "handlers/show_handlers.h"

#include <ctime>
#include <string>

#include "access/settings.h"
#include "config/server.h"
#include "handlers/history_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/clock.h"

namespace tarv::handlers {

namespace {

// The member of the app config that belongs to this machine: its port and
// its access settings.
constexpr std::string_view kServerMember = "server";

std::string downloadName() {
  const std::tm tm = platform::LocalTime(std::time(nullptr));
  // With a four-digit year the name takes 30 characters, ending in "-1407.json" at 14:07, so it
  // fits with room to spare. It holds only letters, digits, "-" and ".", and needs no escaping in
  // the quoted file name of the header.
  char name[64];
  std::strftime(name, sizeof name, "tarv-show-%Y-%m-%d-%H%M.json", &tm);
  return name;
}

std::string keyList(const std::vector<JSONResource>& resources) {
  std::string list;
  for (const JSONResource& resource : resources) {
    if (!list.empty()) list += ", ";
    list += resource.Key;
  }
  return list;
}

// `loaded` with the "server" member of `current` in place of its own (or
// without one, when `current` has none).
json::Value keepServer(json::Value loaded, const json::Value& current) {
  // `loaded` must be an object, or this dereferences null; load() has refused any other config:app
  // before it gets here. It is taken by value, so the parsed file itself stays unchanged.
  json::Object& object = *loaded.MutableObject();
  if (const json::Value* server = current.Find(kServerMember)) {
    object.Set(std::string(kServerMember), *server);
  } else {
    // Without this, a machine that has no server settings would take over those in the file.
    object.Erase(kServerMember);
  }
  return loaded;
}

}  // namespace

void ShowHandler::Handle(const http::Request& r, http::Response& w) {
  if (r.method == "GET") {
    save(w);
  } else if (r.method == "PUT") {
    load(r, w);
  } else {
    w.headers.Set("Allow", "GET, PUT");
    http::WriteError(w, "Method Not Allowed", 405);
  }
}

void ShowHandler::save(http::Response& w) {
  json::Object documents;
  for (const JSONResource& resource : resources_) {
    documents.Set(resource.Key, *documents_.Store.Get(resource.Key));
  }
  json::Object show;
  show.Set("documents", std::move(documents));
  show.Set("format", kShowFormat);
  // Encoded before any header is set, so a failure is answered as an error and not offered as a
  // download.
  auto text = json::Write(json::Value(std::move(show)), json::Style::kIndented);
  if (!text) {
    http::WriteError(w, text.error().message(), 500);
    return;
  }
  w.headers.Set("Content-Type", "application/json; charset=utf-8");
  w.headers.Set("Cache-Control", "no-store");
  w.headers.Set("Content-Disposition", "attachment; filename=\"" + downloadName() + "\"");
  w.body = std::move(text).value();
  w.body += '\n';
}

// Returns {200, ""} when the file's server settings may be loaded, else the status and message to
// refuse with: 400 for a bad port or faulty settings, 409 when wider access is not confirmed, 403
// when it is confirmed from another machine.
std::pair<int, std::string> ShowHandler::checkServer(const http::Request& r,
                                                     const json::Value& app) {
  const std::string prefix = "config:app in the show file: ";
  const config::ResolvedPort port = config::ResolveServerPort(app);
  if (port.error) return {400, prefix + port.error.message()};
  const access::Settings loaded = access::ReadSettings(app);
  if (!loaded.faults.empty()) return {400, prefix + loaded.faults.front()};

  const access::Mode current = access::ReadSettings(*documents_.Store.Get("config:app")).mode;
  // Compared with the mode in the stored config; an equal or stricter mode needs no consent and
  // passes at once.
  if (!access::MoreOpen(loaded.mode, current)) return {200, {}};
  const std::string opens =
      prefix + "server.access \"" + std::string(access::ModeName(loaded.mode)) +
      "\" lets more devices in than \"" + std::string(access::ModeName(current)) + "\" now";
  // The confirmation is asked for before the sender is looked at, so another device without
  // access=lower gets the 409, and the 403 only once it sends that.
  if (http::QueryValue(r.query, "access") != "lower") {
    return {409, opens + "; load it with access=lower to allow that"};
  }
  if (!thisMachine_(r)) return {403, opens + "; only this machine may allow that"};
  return {200, {}};
}

void ShowHandler::load(const http::Request& r, http::Response& w) {
  if (!http::SameOrigin(r)) {
    http::WriteError(w, "Forbidden", 403);
    return;
  }
  const bool withServer = http::QueryValue(r.query, "server") == "1";
  std::string_view body = r.body;
  // A file saved by an editor that starts it with a byte-order mark.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto parsed = json::Read(body, json::Mode::kExactlyOne);
  if (!parsed) {
    http::WriteError(w, "the show file is not JSON: " + parsed.error().message(), 400);
    return;
  }
  const json::Value& show = parsed.value();
  const json::Value* format = show.Find("format");
  if (format == nullptr || !format->IsString()) {
    http::WriteError(w, "the file has no \"format\": it is not a show file", 400);
    return;
  }
  if (format->AsString() != kShowFormat) {
    http::WriteError(w,
                     "the show file's format is \"" + format->AsString() +
                         "\"; this server reads \"" + std::string(kShowFormat) + "\"",
                     400);
    return;
  }
  const json::Value* documents = show.Find("documents");
  if (documents == nullptr || !documents->IsObject()) {
    http::WriteError(w, "the show file has no \"documents\" object", 400);
    return;
  }
  // An empty object would pass the key check below and be answered as a successful load that
  // changed nothing.
  if (documents->AsObject().empty()) {
    http::WriteError(w, "the show file holds no documents", 400);
    return;
  }
  // The replacing loop walks `resources_` and would silently skip a key it does not know, so an
  // unknown one is refused here, before anything is stored.
  for (const auto& [key, value] : documents->AsObject()) {
    bool known = false;
    for (const JSONResource& resource : resources_) known = known || resource.Key == key;
    if (!known) {
      http::WriteError(
          w, "\"" + key + "\" is not one of the documents (" + keyList(resources_) + ")", 400);
      return;
    }
  }
  if (const json::Value* app = documents->Find("config:app")) {
    // Whatever the query: an app config that is not an object holds no
    // server settings, and the next start would take the defaults.
    if (!app->IsObject()) {
      http::WriteError(w, "config:app in the show file is not an object", 400);
      return;
    }
    // Without server=1 the file's server settings are dropped by keepServer, so faults in them do
    // not matter.
    if (withServer) {
      auto [status, message] = checkServer(r, *app);
      if (status != 200) {
        http::WriteError(w, message, status);
        return;
      }
    }
  }

  // Checked whole: now each document is replaced as a change of its own.
  const change::Origin origin{history::By::kLoad, ClientOf(r)};
  json::Object versions;
  // The order is that of `resources_`, not of the file, and a document missing from the file is
  // left alone.
  for (const JSONResource& resource : resources_) {
    const json::Value* loaded = documents->Find(resource.Key);
    if (loaded == nullptr) continue;
    const bool keep = resource.Key == "config:app" && !withServer;
    const change::Outcome outcome = documents_.Changes.ChangeAndWait(
        resource, {}, origin, [&](const json::Value& current) -> change::Made {
          // keepServer runs inside the callback, so it keeps the server settings as they stand at
          // the moment of the change, not as they were when the checks ran.
          return {200, {}, keep ? keepServer(*loaded, current) : *loaded};
        });
    if (outcome.status != 200) {
      // Not reached: a load sets no condition and its documents fit any.
      http::WriteError(w, outcome.message, outcome.status);
      return;
    }
    // Sent as a string, since a reader that holds JSON numbers as doubles would round a 64-bit
    // version above 2^53. Version 7 of config:app appears as {"config:app":"7"}, without the inner
    // quotes of an ETag.
    versions.Set(resource.Key, std::to_string(outcome.stored.version));
  }
  json::Object data;
  data.Set("versions", std::move(versions));
  WriteAPIResponse(w, "show", json::Value(std::move(data)));
}

}  // namespace tarv::handlers
