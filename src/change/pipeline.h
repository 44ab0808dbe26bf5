// The one way a document changes: the store takes the new document, its save
// begins on the store's thread while the history records it (with what made
// it and who) and every WebSocket client has the broadcast queued; the one who
// asked hears of the outcome at once, and is told again once the file holds
// the change (or a "store/save-error" message has been broadcast behind it
// when it could not be written). The HTTP routes and the server's own timed
// changes both come through here, so a change the server makes itself is
// stored, recorded, broadcast and saved exactly as one a request makes.
//
// Shared by every request thread and the server's own threads. One lock is
// held from a replacement to its broadcast, so that the history and the
// clients receive overlapping changes in the order the store took them and
// end with the stored document. Listeners (Watch) are called after that lock
// is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "json/value.h"
#include "realtime/hub.h"
#include "store/json_store.h"

namespace tarv::change {

// A document as a change addresses it.
struct Document {
  std::string Key;                 // the document's key in the store
  std::filesystem::path FilePath;  // the document's file
  std::string MessageType;         // the envelope's type; + ":update" for the broadcast
};

// Who made a change: the history's `by` and `client`.
struct Origin {
  history::By by = history::By::kPut;
  std::string client;
};

// The author of the changes that the server makes on its own clock.
inline constexpr std::string_view kServerClient = "server";
inline Origin ServerOrigin() { return {history::By::kServer, std::string(kServerClient)}; }

// What a change makes of a document: the new document, or the status and
// message with which it is refused; or, `unchanged`, nothing to store: the
// change ends with the current document as it is, and no new version,
// history entry or broadcast is made.
struct Made {
  int status = 200;
  std::string message;
  json::Value value;
  bool unchanged = false;
};
using Make = std::function<Made(const json::Value& current)>;

// The stored document (the current one when nothing changed), or the status
// and message of the refusal.
struct Outcome {
  int status = 200;
  std::string message;
  store::Versioned stored;
};

// Whether a change may go on against the current version (If-Match); an
// empty one always holds. Refused with 412.
using Condition = std::function<bool(std::uint64_t version)>;

class Pipeline {
 public:
  Pipeline(store::JSONStore& store, realtime::Hub& hub, history::History& history)
      : store_(store), hub_(hub), history_(history) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  using Answer = std::function<void(const Outcome& outcome)>;
  using Done = std::function<void()>;
  // Stores what `make` makes of `document`, when `condition` holds for its
  // version and the next start could load its file (else 413:
  // store::CheckLoadable); records it in the history, broadcasts it and has
  // it saved. `answer` gets the outcome at once, refused or stored; `done`
  // follows once an answer may say that the change holds: at once after a
  // refusal, else when the file holds the change (or a later version) or
  // its save has failed. `make` is called under the change lock: it must
  // not change a document itself.
  void Change(const Document& document, const Condition& condition, const Origin& origin,
              const Make& make, const Answer& answer, Done done);
  // The same, returning the outcome once `done` would be called.
  Outcome ChangeAndWait(const Document& document, const Condition& condition, const Origin& origin,
                        const Make& make);

  // `listener` hears of every stored change: the document's key and what it
  // now holds. Called on the changing thread after the change's broadcast,
  // outside the change lock; it must not block. Two changes made at once may
  // reach it in either order: a listener that needs the newest reads the
  // store. Added once at start, before the server serves.
  using Listener = std::function<void(const std::string& key, const store::Versioned& stored)>;
  void Watch(Listener listener) { listeners_.push_back(std::move(listener)); }

  // `amendment` takes what every change makes of the document `key`, with
  // the document before it, and returns what is stored in its place: so
  // that what follows from a change (a chapter of the show's moment) is
  // part of that change, undone with it. Called under the change lock,
  // after `make` and before the store's checks, only for a change that
  // stores something; it must not block or change a document itself.
  // Added once at start, before the server serves.
  using Amendment = std::function<json::Value(const json::Value& before, json::Value made)>;
  void Amend(std::string key, Amendment amendment) {
    amendments_.push_back({std::move(key), std::move(amendment)});
  }

 private:
  store::JSONStore& store_;
  realtime::Hub& hub_;
  history::History& history_;
  std::vector<Listener> listeners_;
  std::vector<std::pair<std::string, Amendment>> amendments_;
  std::mutex changeMu_;
};

}  // namespace tarv::change
