// The stinger's cover point as the overlays report it: the moment at which
// a playback covers the whole frame, so that what changes under it (the
// overlay's layout, the broadcast software's scene) changes unseen. The
// overlay reports each playback of the state's stingerRequestId once; the
// server takes the moment on its own clock and tells the controllers
// ("stinger:covered").
//
// A report counts only for the request that the state holds now, and only
// once per client: a repeat, a report of another request and anything that
// is no report are dropped, so that a misbehaving page cannot flood the
// controllers. Any thread; Report takes the object's lock and never calls
// out while holding it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "json/value.h"

namespace tarv::show {

class StingerCover {
 public:
  using Clock = std::chrono::steady_clock;

  struct Cover {
    double requestId = 0;
    std::uint64_t client = 0;  // the overlay's id in the list of clients
    std::int64_t at = 0;       // Unix ms on the server's clock
    Clock::time_point steadyAt;
  };

  // `currentRequest` gives the state's stingerRequestId now (nullopt when it
  // holds none); `tell` sends the controllers' message with its payload.
  StingerCover(std::function<std::optional<double>()> currentRequest,
               std::function<void(const json::Value& payload)> tell);

  // The report {"requestId":<number>} of client `client`, made at `at` (Unix
  // ms) and `steadyAt`. Returns the cover taken, after telling the
  // controllers {"at","client","requestId"}; nullopt when dropped.
  std::optional<Cover> Report(std::uint64_t client, const json::Value& payload, std::int64_t at,
                              Clock::time_point steadyAt);

  // The last cover taken, if any.
  std::optional<Cover> Latest() const;

 private:
  const std::function<std::optional<double>()> currentRequest_;
  const std::function<void(const json::Value&)> tell_;
  mutable std::mutex mu_;  // guards the members below
  // The request that reports were last taken for, and who reported it.
  std::optional<double> request_;
  std::vector<std::uint64_t> reported_;
  std::optional<Cover> latest_;
};

// The state's stingerRequestId, when it is a number.
std::optional<double> StingerRequestOf(const json::Value& state);

}  // namespace tarv::show
