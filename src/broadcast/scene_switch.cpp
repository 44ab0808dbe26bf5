/*
 * Compares a newly stored state with the last one and, when the scene moves to one that names an
 * OBS scene, switches OBS through a chain of asynchronous calls. prepareCut makes the cut current;
 * then the switch goes out at once, or waits in pending_ until the cut is ready and the cover
 * reported, or until a thread finds the deadline past. switchNow sends it and opens a fresh record
 * in last_, which the answer and OBS's event fill in. restoreTransition ends the chain. Callbacks
 * are called with the mutex released, since replies take it again.
 */
#include "broadcast/scene_switch.h"

#include <utility>

#include "realtime/server_clock.h"
#include "show/scenes.h"
#include "show/stinger_cover.h"

namespace tarv::broadcast {

namespace {

constexpr std::string_view kCutKind = "cut_transition";

std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  return value != nullptr && value->IsString() ? value->AsString() : std::string();
}

json::Value unixOrNull(std::int64_t ms) { return ms == 0 ? json::Value() : json::Value(ms); }

}  // namespace

std::string ObsSceneFor(const json::Value& appConfig, std::string_view showScene) {
  const json::Value* obs = appConfig.Find("obs");
  const json::Value* scenes = obs == nullptr ? nullptr : obs->Find("scenes");
  return scenes == nullptr ? std::string() : textOf(*scenes, showScene);
}

std::optional<SceneMove> MoveOf(const json::Value& before, const json::Value& after,
                                const json::Value& appConfig) {
  const std::string_view scene = show::SceneOf(after);
  if (scene == show::SceneOf(before)) return std::nullopt;
  std::string obsScene = ObsSceneFor(appConfig, scene);
  if (obsScene.empty()) return std::nullopt;
  SceneMove move{std::move(obsScene), std::nullopt};
  const auto request = show::StingerRequestOf(after);
  const auto was = show::StingerRequestOf(before);
  // A request counts only when it is new: 7 before and 8 after gives a cover to wait for, while 7
  // and 7 is an old stinger and the switch is immediate. With none before, one present now is new.
  if (request && (!was || *request != *was)) move.coverRequest = request;
  return move;
}

// The thread starts in the last initialiser, and coverWait_ is declared last, because it reads the
// lock, the flag and pending_ straight away; a member declared after it might not be built yet.
SceneSwitch::SceneSwitch(Call call, ProgramScene programScene, std::function<void()> changed,
                         Clock::duration coverLimit)
    : call_(std::move(call)),
      programScene_(std::move(programScene)),
      changed_(std::move(changed)),
      coverLimit_(coverLimit),
      coverWait_([this] { waitForCovers(); }) {}

// The flag is set under the lock so that the thread cannot check it, miss the notify and then
// sleep for good. A switch still waiting is dropped, not made. Replies capture this, so none may
// arrive once the object is gone.
SceneSwitch::~SceneSwitch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  coverWait_.join();
}

void SceneSwitch::Begin(const json::Value& state, std::uint64_t version) {
  std::lock_guard lock(mu_);
  state_ = state;
  version_ = version;
}

void SceneSwitch::StateStored(const json::Value& state, std::uint64_t version,
                              const json::Value& appConfig) {
  std::optional<SceneMove> move;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mu_);
    if (version <= version_) return;
    move = MoveOf(state_, state, appConfig);
    state_ = state;
    version_ = version;
    if (!move) return;
    serial = ++serial_;
    if (move->coverRequest) {
      pending_.emplace();
      pending_->obsScene = move->obsScene;
      pending_->request = *move->coverRequest;
      pending_->deadline = Clock::now() + coverLimit_;
      pending_->serial = serial;
    } else {
      // A switch at once supersedes one that waits.
      pending_.reset();
    }
  }
  wake_.notify_all();
  if (move->coverRequest) {
    prepareCut([this, serial] { cutReady(serial); });
    return;
  }
  prepareCut([this, serial, obsScene = move->obsScene] {
    {
      std::lock_guard lock(mu_);
      // The cut may be ready only after a newer move was stored: if this is serial 4 and serial_
      // is 5 by now, the newer one does the switching.
      if (serial != serial_) return;
    }
    switchNow(obsScene, 0, Clock::now());
  });
}

// One half of a meeting with Covered: each sets its own flag, and whichever comes second takes
// pending_ and makes the switch. Taking it under the lock means the switch is made once, by one of
// the two or by the waiting thread.
void SceneSwitch::cutReady(std::uint64_t serial) {
  std::optional<Pending> due;
  {
    std::lock_guard lock(mu_);
    if (!pending_ || pending_->serial != serial) return;
    pending_->cutReady = true;
    if (!pending_->covered) return;
    due = std::move(pending_);
    pending_.reset();
  }
  switchNow(due->obsScene, due->coverAt, due->coverSteady);
}

void SceneSwitch::Covered(double requestId, std::int64_t at, Clock::time_point steadyAt) {
  std::optional<Pending> due;
  {
    std::lock_guard lock(mu_);
    if (!pending_ || pending_->request != requestId || pending_->covered) return;
    pending_->covered = true;
    pending_->coverAt = at;
    pending_->coverSteady = steadyAt;
    if (!pending_->cutReady) return;
    due = std::move(pending_);
    pending_.reset();
  }
  switchNow(due->obsScene, due->coverAt, due->coverSteady);
}

void SceneSwitch::waitForCovers() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Once covered, the deadline no longer matters and only the cut is awaited, which cutReady
    // sees to. Each wake-up goes back to the top and judges afresh, as pending_ may have been
    // made, taken or replaced meanwhile.
    if (!pending_ || pending_->covered) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < pending_->deadline) {
      wake_.wait_until(lock, pending_->deadline);
      continue;
    }
    // Past the deadline the switch goes out even if the cut is not ready yet; cutReady then finds
    // nothing pending.
    Pending due = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    switchNow(due.obsScene, 0, Clock::now());
    {
      std::lock_guard told(mu_);
      if (last_ && last_->obsScene == due.obsScene && last_->error.empty()) {
        last_->error = "no overlay reported the stinger's cover point: switched without it";
      }
    }
    changed_();
    lock.lock();
  }
}

// Every branch ends in then, so a failed or odd answer costs the cut but not the switch, which
// goes out with the transition OBS has.
void SceneSwitch::prepareCut(std::function<void()> then) {
  call_("GetCurrentSceneTransition", nullptr, [this, then](const CallResult& current) {
    if (current.status != CallResult::Status::kOk ||
        textOf(current.data, "transitionKind") == kCutKind) {
      then();
      return;
    }
    std::string previous = textOf(current.data, "transitionName");
    call_("GetSceneTransitionList", nullptr, [this, then, previous](const CallResult& list) {
      std::string cut;
      const json::Value* transitions = list.data.Find("transitions");
      if (transitions != nullptr && transitions->IsArray()) {
        for (const json::Value& transition : transitions->AsArray()) {
          if (textOf(transition, "transitionKind") == kCutKind) {
            cut = textOf(transition, "transitionName");
            break;
          }
        }
      }
      if (cut.empty()) {
        then();
        return;
      }
      call_("SetCurrentSceneTransition", json::Object::FromMembers({{"transitionName", cut}}),
            [this, then, previous](const CallResult& set) {
              if (set.status == CallResult::Status::kOk) {
                std::lock_guard lock(mu_);
                // The first name kept wins: when two moves overlap, the later one must not
                // overwrite the transition to put back.
                if (restore_.empty()) restore_ = previous;
              }
              then();
            });
    });
  });
}

// With base 1000, 2.5 ms later gives 1002 and 2.5 ms earlier gives 997, where a plain cast would
// give 998.
std::int64_t SceneSwitch::unixOf(const Timing& timing, Clock::time_point at) const {
  // Rounded down, whichever side of the base `at` lies.
  return timing.base +
         std::chrono::floor<std::chrono::milliseconds>(at - timing.steadyBase).count();
}

void SceneSwitch::switchNow(const std::string& obsScene, std::int64_t coverAt,
                            Clock::time_point steadyAt) {
  // Every time on the server's clock, measured from one steady reading.
  const Clock::time_point sentSteady = Clock::now();
  const std::int64_t sentAt = realtime::ServerNowMillis();
  {
    std::lock_guard lock(mu_);
    Timing timing;
    timing.obsScene = obsScene;
    timing.steadyBase = sentSteady;
    timing.base = sentAt;
    timing.requestedAt = sentAt;
    // coverAt only tells whether there was a report; the time itself is worked out from steadyAt,
    // so that it shares one base with the other times.
    if (coverAt != 0) timing.coverAt = unixOf(timing, steadyAt);
    last_ = std::move(timing);
  }
  if (programScene_() == obsScene) {
    // OBS makes no transition, and sends no event, for the scene it shows.
    {
      std::lock_guard lock(mu_);
      last_->error = "OBS showed this scene already";
    }
    // No transition runs, so no SceneTransitionEnded will come to do this; the same holds for a
    // failed switch below.
    restoreTransition();
    changed_();
    return;
  }
  call_("SetCurrentProgramScene", json::Object::FromMembers({{"sceneName", obsScene}}),
        [this, obsScene](const CallResult& result) {
          bool failed = false;
          {
            std::lock_guard lock(mu_);
            // An answer to a switch already replaced by one to another scene must not be written
            // into the new record.
            if (!last_ || last_->obsScene != obsScene) return;
            const Clock::time_point at =
                result.answeredAt == Clock::time_point() ? Clock::now() : result.answeredAt;
            last_->answeredAt = unixOf(*last_, at);
            if (result.status != CallResult::Status::kOk) {
              last_->error = result.comment.empty() ? "OBS did not switch" : result.comment;
              failed = true;
            }
          }
          if (failed) restoreTransition();
          changed_();
        });
}

void SceneSwitch::Event(const std::string& eventType, const json::Value& data,
                        Clock::time_point at) {
  if (eventType == "SceneTransitionEnded") {
    // Only a transition that has ended may be swapped for another: OBS
    // hands a running one's state to the next, which then refuses to start.
    restoreTransition();
    return;
  }
  if (eventType != "CurrentProgramSceneChanged") return;
  {
    std::lock_guard lock(mu_);
    if (!last_ || last_->eventAt != 0 || last_->obsScene != textOf(data, "sceneName")) return;
    last_->eventAt = unixOf(*last_, at);
  }
  changed_();
}

void SceneSwitch::restoreTransition() {
  std::string previous;
  {
    std::lock_guard lock(mu_);
    // A switch that waits for its cover keeps the cut.
    if (pending_) return;
    // Taken out under the lock, so that two callers do not both send it.
    previous = std::exchange(restore_, std::string());
  }
  if (previous.empty()) return;
  call_("SetCurrentSceneTransition", json::Object::FromMembers({{"transitionName", previous}}),
        [this, previous](const CallResult& result) {
          if (result.status != CallResult::Status::kNotConnected) return;
          // Put back after the next connect.
          std::lock_guard lock(mu_);
          if (restore_.empty()) restore_ = previous;
        });
}

void SceneSwitch::Connected() { restoreTransition(); }

json::Value SceneSwitch::LastSwitch() const {
  std::lock_guard lock(mu_);
  if (!last_) return nullptr;
  return json::Object::FromMembers({
      {"obsScene", last_->obsScene},
      {"coverAt", unixOrNull(last_->coverAt)},
      {"requestedAt", unixOrNull(last_->requestedAt)},
      {"answeredAt", unixOrNull(last_->answeredAt)},
      {"eventAt", unixOrNull(last_->eventAt)},
      {"error", last_->error.empty() ? json::Value() : json::Value(last_->error)},
  });
}

}  // namespace tarv::broadcast
