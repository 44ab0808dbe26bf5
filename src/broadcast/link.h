// The server's link to OBS Studio over its WebSocket protocol (obs-websocket
// 5): connects to the host and port of the settings, authenticates with the
// password, reconnects with a backoff (0.5 s doubling to 10 s) when OBS goes
// or comes, re-reads after each connect what the desk shows (the version,
// the scenes in OBS's own order, the program scene, streaming, recording and
// the replay buffer) and follows OBS's events to keep that up to date.
// A wrong password (close 4009) is not tried again until the settings or
// the password change.
//
// The link runs on a thread of its own: no call here blocks on the network.
// Every listener is called on that thread, one at a time, and must not
// block; a listener may call any member. Listeners are added before Start.
// State, Call and Configure may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace tarv::broadcast {

// The settings the link follows (config:app `obs`).
struct Settings {
  bool enabled = false;
  std::string host = "127.0.0.1";
  int port = 4455;
  friend bool operator==(const Settings&, const Settings&) = default;
};

enum class LinkState {
  kOff,            // not enabled
  kConnecting,     // the first attempt since the settings took effect
  kConnected,      // identified, and the state re-read
  kWrongPassword,  // OBS refused the password: waits for new settings or password
  kUnreachable,    // nothing answers at host:port
  kReconnecting,   // the link was lost and is being made again
  kError,          // anything else; `words` says what
};
// "off", "connecting", "connected", "wrong-password", "unreachable",
// "reconnecting", "error".
std::string_view LinkStateName(LinkState state);

// What the link knows of OBS. Times are the server's epoch milliseconds;
// 0 for none.
struct Snapshot {
  LinkState state = LinkState::kOff;
  std::string words = "off";  // the state in words for the operator
  std::string obsVersion;     // while connected
  std::int64_t since = 0;     // when `state` began
  std::string programScene;
  std::vector<std::string> scenes;  // in OBS's own order, top first
  bool streaming = false;
  std::int64_t streamingSince = 0;
  bool recording = false;
  bool recordingPaused = false;
  std::int64_t recordingSince = 0;
  std::string recordFolder;
  bool replayBuffer = false;
  std::optional<std::string> lastReplayFile;
  std::int64_t lastReplayAt = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The outcome of a request.
struct CallResult {
  enum class Status {
    kOk,            // OBS answered with success; `data` holds its responseData
    kNotConnected,  // no link to OBS (or lost before the answer)
    kFailed,        // OBS answered with an error: `code`, `comment`
    kTimedOut,      // no answer within the time limit
  };
  Status status = Status::kNotConnected;
  int code = 0;
  std::string comment;  // OBS's own words, or the link's when OBS gave none
  json::Value data;     // responseData (an object) or null
  std::chrono::steady_clock::time_point answeredAt;
};

// The time limit of a request.
inline constexpr auto kRequestTimeLimit = std::chrono::seconds(5);

class Link {
 public:
  Link();
  ~Link();  // Stops
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Starts the link's thread; nothing connects until Configure enables it.
  void Start();
  // Closes the link and joins its thread; no listener is called afterwards.
  void Stop();

  // Takes the settings and password. A change of either closes the link and
  // connects anew at once (and ends a wait after a wrong password); the same
  // again does nothing.
  void Configure(const Settings& settings, std::string password);

  Snapshot State() const;

  // Sends a request to OBS. `reply` is called once on the link's thread: with
  // OBS's answer, kNotConnected at once when there is no link (or when it is
  // lost before the answer), or kTimedOut after kRequestTimeLimit, whose
  // comment is "OBS did not answer <requestType> in 5 s". `data`: an object,
  // or null for none.
  using Reply = std::function<void(const CallResult& result)>;
  void Call(std::string requestType, json::Value data, Reply reply);

  // Calls `work` on the link's thread after `delay` (never, once stopped).
  void After(std::chrono::milliseconds delay, std::function<void()> work);

  // Every event OBS sends, with its type, data (an object or null) and the
  // moment it arrived; called after the snapshot has taken it in.
  using EventListener = std::function<void(const std::string& eventType, const json::Value& data,
                                           std::chrono::steady_clock::time_point at)>;
  void OnEvent(EventListener listener);
  // Each time the link is up and the state re-read (after every connect).
  void OnConnected(std::function<void()> listener);
  // Each time the snapshot changes.
  void OnChange(std::function<void()> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarv::broadcast
