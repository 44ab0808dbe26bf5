/*
 * Joins OBS's state, the desk's settings for it and the show's scene into one JSON answer, and
 * pushes that to the controllers when its text changes. A change of the link, the stored settings,
 * the state or the password ends in Changed, which has Answer build the whole anew rather than
 * patch the last one. The link gets its settings and password through configure, which reads both
 * afresh on each call.
 */
#include "broadcast/broadcast.h"

#include <utility>

#include "broadcast/protocol.h"
#include "json/writer.h"

namespace tarv::broadcast {

namespace {

json::Value sinceOrNull(std::int64_t since) {
  return since > 0 ? json::Value(since) : json::Value(nullptr);
}

json::Value textOrNull(const std::string& text) {
  return text.empty() ? json::Value(nullptr) : json::Value(text);
}

}  // namespace

Settings ReadSettings(const json::Value& appConfig) {
  Settings settings;
  const json::Value* obs = appConfig.Find("obs");
  if (obs == nullptr || !obs->IsObject()) return settings;
  settings.enabled = BoolMember(*obs, "enabled", settings.enabled);
  const std::string host = StringMember(*obs, "host");
  if (!host.empty()) settings.host = host;
  const double port = NumberMember(*obs, "port", settings.port);
  // The range is tested before the casts, since casting a double that an int cannot hold is
  // undefined. The round trip then refuses fractions: 4455.5 becomes 4455, which differs, so the
  // default stays.
  if (port >= 1 && port <= 65535 && static_cast<double>(static_cast<int>(port)) == port) {
    settings.port = static_cast<int>(port);
  }
  return settings;
}

Broadcast::Broadcast(store::JSONStore& store, realtime::Hub& hub, PasswordStore& password)
    : store_(store), hub_(hub), password_(password) {
  link_.OnChange([this] { Changed(); });
}

void Broadcast::Watch(change::Pipeline& changes) {
  changes.Watch([this](const std::string& key, const store::Versioned&) {
    if (key == "config:app") {
      configure();
      Changed();
    } else if (key == "state") {
      Changed();
    }
  });
}

void Broadcast::AddMembers(Members add) { members_.push_back(std::move(add)); }

void Broadcast::Start() {
  link_.Start();
  configure();
}

void Broadcast::Stop() { link_.Stop(); }

void Broadcast::configure() {
  link_.Configure(ReadSettings(*store_.Get("config:app")), password_.Current());
}

Error Broadcast::SetPassword(std::string_view password) {
  Error e = password_.Set(password);
  // Runs even when Set failed: the link gets whatever password is current, and the caller still
  // gets the error.
  configure();
  Changed();
  return e;
}

json::Value Broadcast::Answer() const {
  const Settings settings = ReadSettings(*store_.Get("config:app"));
  const Snapshot s = link_.State();
  json::Object link = json::Object::FromMembers({
      {"state", LinkStateName(s.state)},
      {"words", s.words},
      {"obsVersion", textOrNull(s.obsVersion)},
      {"since", sinceOrNull(s.since)},
  });
  json::Array scenes(s.scenes.begin(), s.scenes.end());
  json::Value lastReplay = nullptr;
  if (s.lastReplayFile) {
    lastReplay = json::Object::FromMembers({{"file", *s.lastReplayFile}, {"at", s.lastReplayAt}});
  }
  // Held in a local because showScene points into it.
  const json::Document state = store_.Get("state");
  const json::Value* showScene = state->Find("scene");
  json::Object answer = json::Object::FromMembers({
      {"enabled", settings.enabled},
      {"host", settings.host},
      {"port", settings.port},
      {"passwordSet", password_.IsSet()},
      {"link", std::move(link)},
      {"programScene", textOrNull(s.programScene)},
      {"scenes", std::move(scenes)},
      {"streaming", json::Object::FromMembers(
                        {{"active", s.streaming}, {"since", sinceOrNull(s.streamingSince)}})},
      {"recording", json::Object::FromMembers({{"active", s.recording},
                                               {"paused", s.recordingPaused},
                                               {"since", sinceOrNull(s.recordingSince)},
                                               {"folder", textOrNull(s.recordFolder)}})},
      {"replayBuffer", json::Object::FromMembers({{"active", s.replayBuffer}})},
      {"lastReplay", std::move(lastReplay)},
      {"tally", json::Array()},
      {"lastSwitch", nullptr},
      {"showScene", showScene != nullptr ? *showScene : json::Value(nullptr)},
  });
  // Runs last, in the order added, so an added function may replace a member set above, such as
  // the empty tally. Under Changed it runs with sentMu_ held and must not call Changed itself: the
  // mutex is not recursive.
  for (const auto& add : members_) add(answer);
  return answer;
}

void Broadcast::Changed() {
  // The lock spans building, comparing and sending; otherwise a thread with an older answer could
  // send it after a newer one.
  std::lock_guard lock(sentMu_);
  const json::Value answer = Answer();
  auto text = json::Write(answer, json::Style::kCompact);
  if (!text || text.value() == lastSent_) return;
  lastSent_ = std::move(text).value();
  hub_.NotifyControllers("broadcast:update", answer);
}

}  // namespace tarv::broadcast
