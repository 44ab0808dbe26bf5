// The show's timers, kept in the state as `timers`: an object of named
// timers, each
//   {"label", "mode": "countdown" | "countup" | "until", "durationMs",
//    "untilEpochMs", "startedAtEpochMs", "elapsedMs", "running", "endText",
//    "endScene"}
// in epoch milliseconds of the server's clock. A running timer's run is
// `elapsedMs` plus the time since `startedAtEpochMs`, so nothing ticks: the
// pages compute what they show from the state and the server's time.
//
// The timer actions of the buttons (start, pause, resume, reset, add, until)
// as pure functions of the state and the server's time, and what the server
// itself does when a timer with an `endScene` ends. "main" is always
// offered: an action on it creates it, as a 5-minute countdown, when the
// state has none. Callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "show/ruling.h"
#include "util/error.h"

namespace tarv::show {

inline constexpr std::string_view kMainTimer = "main";
// The longest length a timer may have, and the most an action may add.
inline constexpr std::int64_t kMaxTimerMs = 24 * 60 * 60 * 1000;
inline constexpr std::int64_t kMainTimerMs = 5 * 60 * 1000;

enum class TimerMode { kCountdown, kCountup, kUntil };

struct Timer {
  std::string label;
  TimerMode mode = TimerMode::kCountdown;
  std::int64_t durationMs = 0;
  std::optional<std::int64_t> untilEpochMs;
  std::optional<std::int64_t> startedAtEpochMs;
  std::int64_t elapsedMs = 0;
  bool running = false;
  std::string endText;
  std::string endScene;  // "" or a scene (see scenes.h)

  // What it has run by `now`: elapsedMs, plus the time since it started
  // while it runs.
  std::int64_t RunAt(std::int64_t now) const;
  // When a running countdown or until timer reaches its end; nothing for
  // one that is paused, counts up or has no time to count to.
  std::optional<std::int64_t> EndsAt() const;
};

// The timer that `value` holds, members that it lacks (or holds as null)
// as a new timer has them, numbers rounded to whole ms. Fails, naming the
// member, as the pages find a timer broken: a value that is no object, an
// unknown mode, a durationMs that is not from 0 to 24 h, an elapsedMs that
// is not from 0 to 48 h, a time that is not from 0 (epoch ms), a running
// that is not true or false, running with no startedAtEpochMs (or, for an
// until timer, no untilEpochMs). A label or endText that is not text reads
// as "", an endScene that is no scene as "" (no end action).
Result<Timer> ReadTimer(const json::Value& value);

// `original` (the timer's object as stored, or null) with every member of
// `timer` set in it; members of its own stay.
json::Value WriteTimer(const Timer& timer, json::Value original);

// The timer that the state offers as "main" when it has none.
Timer MainTimer();

// A time of day on the desk PC's clock.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
};

// "HH:MM" (or "H:MM"), 00:00 to 23:59; nothing for anything else.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text);

// A whole number of milliseconds from `least` to `most` ("+" and "-" signs
// written out are taken); nothing for anything else.
std::optional<std::int64_t> ParseMilliseconds(std::string_view text, std::int64_t least,
                                              std::int64_t most);

// The local time zone as the rules need it: epoch seconds to the
// broken-down local time, and back (mktime's rules: fields out of range
// carry over; -1 when it cannot be told).
struct TimeZone {
  std::function<std::tm(std::time_t)> local;
  std::function<std::time_t(std::tm)> fromLocal;
};

// The desk PC's own time zone (platform/clock.h).
TimeZone MachineTimeZone();

// The first moment after `nowMs` (epoch ms) at which the local clock of
// `zone` shows `time`: today's, or tomorrow's when today's has passed.
std::int64_t NextTimeOfDay(std::int64_t nowMs, TimeOfDay time, const TimeZone& zone);

// What a timer action does. Each is a function of the timer and `now`, the
// server's time in epoch ms:
// - start: runs from zero; with `ms`, a countdown of that length (an until
//   timer becomes a countdown), else its own length or time to count to.
// - pause: keeps what it has run and stops (an until timer keeps what it
//   has left as its durationMs, as the pages show it); resume: runs on from
//   there (an until timer's end moves on by the pause).
// - reset: back to zero, stopped.
// - add: `ms` more on what it shows (negative: less): a countdown's time
//   left (from 0 to 24 h), a countup's run (0 to 48 h), a running until
//   timer's end (from now to 24 h on), a paused one's time left.
// - until: counts down to `untilMs`, running; its durationMs the time to go.
// Pausing a paused timer, resuming a running one, resetting one at zero and
// adding 0 change nothing.
enum class TimerAction { kStart, kPause, kResume, kReset, kAdd, kUntil };

// The action of a route's last part ("start", "pause", ...).
std::optional<TimerAction> TimerActionNamed(std::string_view name);

struct TimerRequest {
  TimerAction action = TimerAction::kStart;
  std::optional<std::int64_t> ms;       // start's length, add's amount
  std::optional<std::int64_t> untilMs;  // until's end, epoch ms
};

// The timer `name` of `state` after `request` at `now`. Answers the timer
// as stored. Refused with 404 for a timer that the state does not have
// ("main" it always has), 409 for a state or `timers` that is no object, a
// timer that ReadTimer refuses, or a start of an until timer that has no
// time to count to.
Ruling ActOnTimer(const json::Value& state, std::string_view name, const TimerRequest& request,
                  std::int64_t now);

}  // namespace tarv::show
