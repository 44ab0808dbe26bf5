// The show's scene carried to OBS: each show scene may name an OBS scene
// (config:app `obs.scenes`); a stored change of the state's `scene` switches
// OBS's program scene to it, at the stinger's cover point when the change
// plays the stinger (its stingerRequestId bumped), else at once; always
// with a cut, so that OBS's picture changes on the frame the overlay's does.
// OBS's current transition is set to its cut while the switch is pending
// and put back once that transition has ended (SceneTransitionEnded), or
// after the next connect.
//
// The timings of the last switch, on the server's clock (the cover report,
// the request sent, its answer, OBS's CurrentProgramSceneChanged), are kept
// for GET /api/broadcast.
//
// Any thread: a change's listener, the overlay's report and the link's
// replies and events each take the object's lock, and the link is called
// outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "broadcast/link.h"
#include "json/value.h"

namespace tarv::broadcast {

// The OBS scene that `showScene` names in `appConfig` (`obs.scenes`); ""
// for none.
std::string ObsSceneFor(const json::Value& appConfig, std::string_view showScene);

// What a change of the state asks of OBS: its scene, at the cover of the
// stinger `coverRequest` when the change plays one.
struct SceneMove {
  std::string obsScene;
  std::optional<double> coverRequest;
  friend bool operator==(const SceneMove&, const SceneMove&) = default;
};

// The move that the state `after`, following `before`, asks for: a change
// of the show's scene that names an OBS scene; nullopt otherwise.
std::optional<SceneMove> MoveOf(const json::Value& before, const json::Value& after,
                                const json::Value& appConfig);

class SceneSwitch {
 public:
  using Clock = std::chrono::steady_clock;
  // Sends a request to OBS (Link::Call).
  using Call = std::function<void(std::string requestType, json::Value data, Link::Reply reply)>;
  // The program scene OBS shows now (from the link's snapshot).
  using ProgramScene = std::function<std::string()>;

  // `changed` is called (outside the lock) when LastSwitch changes.
  // `coverLimit`: how long a switch waits for the cover report before it
  // is made without it (no overlay plays the stinger).
  SceneSwitch(Call call, ProgramScene programScene, std::function<void()> changed,
              Clock::duration coverLimit = std::chrono::seconds(5));
  ~SceneSwitch();
  SceneSwitch(const SceneSwitch&) = delete;
  SceneSwitch& operator=(const SceneSwitch&) = delete;

  // The state as it stood at start, against which the first change counts.
  void Begin(const json::Value& state, std::uint64_t version);
  // A stored state of `version`, with the app config of now. An older
  // version than one seen already is ignored.
  void StateStored(const json::Value& state, std::uint64_t version, const json::Value& appConfig);
  // An overlay's cover report for stinger `requestId`, taken at `at` (Unix
  // ms, non-zero) and `steadyAt`, from which its time on the server's clock
  // is measured.
  void Covered(double requestId, std::int64_t at, Clock::time_point steadyAt);
  // An event from OBS.
  void Event(const std::string& eventType, const json::Value& data, Clock::time_point at);
  // After each connect: a transition left as the cut is put back.
  void Connected();

  // {"obsScene", "coverAt", "requestedAt", "answeredAt", "eventAt" (Unix
  // ms, null for what did not happen), "error" (null or words)}, or null
  // before the first switch.
  json::Value LastSwitch() const;

 private:
  struct Pending {
    std::string obsScene;
    double request = 0;
    bool cutReady = false;  // the cut is OBS's current transition
    bool covered = false;   // the cover came before the cut was ready
    std::int64_t coverAt = 0;
    Clock::time_point coverSteady;
    Clock::time_point deadline;  // made without the cover after it
    std::uint64_t serial = 0;
  };
  struct Timing {
    std::string obsScene;
    std::int64_t coverAt = 0;
    std::int64_t requestedAt = 0;
    std::int64_t answeredAt = 0;
    std::int64_t eventAt = 0;
    std::string error;
    Clock::time_point steadyBase;  // requestedAt's steady time
    std::int64_t base = 0;         // ... and its server ms
  };

  void prepareCut(std::function<void()> then);
  void cutReady(std::uint64_t serial);
  void waitForCovers();
  void switchNow(const std::string& obsScene, std::int64_t coverAt, Clock::time_point steadyAt);
  void restoreTransition();
  std::int64_t unixOf(const Timing& timing, Clock::time_point at) const;

  const Call call_;
  const ProgramScene programScene_;
  const std::function<void()> changed_;
  const Clock::duration coverLimit_;
  mutable std::mutex mu_;  // guards the members below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t serial_ = 0;
  json::Value state_;
  std::uint64_t version_ = 0;
  std::optional<Pending> pending_;
  // The transition to put back once the switch is made; "" for none.
  std::string restore_;
  std::optional<Timing> last_;
  std::thread coverWait_;  // makes a switch whose cover does not come
};

}  // namespace tarv::broadcast
