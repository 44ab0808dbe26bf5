/*
 * Finds and carries out what the passing of time does to the state: timers that end with a scene
 * change, and a lower third that runs out. NextDue and DoDue draw on the same two sources, endings
 * and LowerThirdEndsAt, so that a moment announced by one is acted on by the other. DoDue gathers
 * its changes in a copy and returns them as one ruling.
 */
#include "show/due_work.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "show/lower_thirds.h"
#include "show/scenes.h"
#include "show/timers.h"

namespace tarv::show {

namespace {

// A timer whose end the server acts on, and when.
struct Ending {
  std::string name;
  Timer timer;
  std::int64_t at = 0;
};

// Timers that cannot be read, have no `endScene` or give no end time are left out, so they neither
// wake the schedule nor get stopped by DoDue.
std::vector<Ending> endings(const json::Value& state) {
  std::vector<Ending> found;
  const json::Value* timers = state.Find("timers");
  if (timers == nullptr || !timers->IsObject()) return found;
  for (const auto& [name, value] : timers->AsObject()) {
    auto timer = ReadTimer(value);
    if (!timer || timer.value().endScene.empty()) continue;
    if (const auto at = timer.value().EndsAt()) found.push_back({name, timer.value(), *at});
  }
  return found;
}

}  // namespace

std::optional<std::int64_t> NextDue(const json::Value& state) {
  std::optional<std::int64_t> next = LowerThirdEndsAt(state);
  for (const Ending& ending : endings(state)) {
    if (!next || ending.at < *next) next = ending.at;
  }
  return next;
}

Ruling DoDue(const json::Value& state, std::int64_t now, bool stinger) {
  if (!state.IsObject()) return Ruling::Unchanged({});
  json::Value after = state;
  bool changed = false;
  const Ending* last = nullptr;
  const auto ended = endings(state);
  for (const Ending& ending : ended) {
    if (ending.at > now) continue;
    // With `>=`, two timers that ended at the same moment leave the later one in the list to
    // choose the scene. The pointer stays good because `ended` is not altered.
    if (last == nullptr || ending.at >= last->at) last = &ending;
    Timer stopped = ending.timer;
    stopped.running = false;
    stopped.startedAtEpochMs.reset();
    if (stopped.mode == TimerMode::kCountdown) stopped.elapsedMs = stopped.durationMs;
    json::Value timers = *after.Find("timers");
    timers =
        WithMember(std::move(timers), ending.name, WriteTimer(stopped, *timers.Find(ending.name)));
    after = WithMember(std::move(after), "timers", std::move(timers));
    changed = true;
  }
  if (last != nullptr) {
    // Built on `after`, so the stopped timers and the new scene land in one state. An `endScene`
    // that is no scene is refused here, and the timers still stop.
    Ruling scene = ChangeScene(after, last->timer.endScene, stinger);
    if (!scene.unchanged && scene.status == 200) after = std::move(scene.state);
  }
  if (const auto until = LowerThirdEndsAt(state); until && *until <= now) {
    // An `until` is found only in an object `lowerThirds` with an `onAir`.
    json::Value lowerThirds = WithMember(*after.Find("lowerThirds"), "onAir", nullptr);
    after = WithMember(std::move(after), "lowerThirds", std::move(lowerThirds));
    changed = true;
  }
  // Never a change that changes nothing, which would be due again at once.
  if (!changed || after == state) return Ruling::Unchanged({});
  return Ruling::Changed(std::move(after), {});
}

}  // namespace tarv::show
