/*
 * Reads timers from the state's JSON into Timer values, applies one action to them and writes them
 * back, with the caller giving the time as `now`. ActOnTimer is the path through it: ReadTimer
 * checks the stored object, act changes a copy, WriteTimer lays the result over the stored
 * members, and a comparison decides between a changed and an unchanged ruling. No running count is
 * stored; RunAt and EndsAt derive it from the start time. The parsing functions and NextTimeOfDay
 * turn text and local clock times into the milliseconds that the actions work with.
 */
#include "show/timers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "show/scenes.h"

namespace tarv::show {

namespace {

// In the order of TimerMode: ReadTimer casts an index of this list to the enum and WriteTimer
// indexes it by the enum, so both must be changed together.
constexpr std::string_view kModeNames[] = {"countdown", "countup", "until"};
// In the order of TimerAction, since TimerActionNamed casts the index found here.
constexpr std::string_view kActionNames[] = {"start", "pause", "resume", "reset", "add", "until"};
// The longest run a timer may have kept, and the latest time it may name.
constexpr std::int64_t kMaxElapsedMs = 2 * kMaxTimerMs;
// Below 2^53, so whole numbers up to it are exact as the doubles that ReadTimer compares.
constexpr std::int64_t kLatestTime = std::int64_t{1} << 52;

json::Value timeValue(const std::optional<std::int64_t>& ms) {
  return ms ? json::Value(*ms) : json::Value();
}

}  // namespace

// With elapsedMs 10000 and a start 5000 ms before `now`, the run is 15000. A start later than
// `now` adds 0, so a clock set back never takes the run below elapsedMs.
std::int64_t Timer::RunAt(std::int64_t now) const {
  if (!running || !startedAtEpochMs) return elapsedMs;
  return elapsedMs + std::max<std::int64_t>(0, now - *startedAtEpochMs);
}

// A countdown of 60000 ms started at 100000 with 20000 already run ends at 140000, since only
// 40000 were left at that start.
std::optional<std::int64_t> Timer::EndsAt() const {
  if (!running) return std::nullopt;
  if (mode == TimerMode::kCountdown && startedAtEpochMs) {
    return *startedAtEpochMs + durationMs - elapsedMs;
  }
  if (mode == TimerMode::kUntil) return untilEpochMs;
  return std::nullopt;
}

Result<Timer> ReadTimer(const json::Value& value) {
  if (!value.IsObject()) return Error::New("not an object");
  Timer timer;
  // A number of ms from `least` to `most`, read as a whole one; `out` as
  // it is for a member that is absent or null.
  const auto number = [&value](std::string_view key, std::int64_t least, std::int64_t most,
                               auto& out, std::string_view wanted) -> Error {
    const json::Value* v = value.Find(key);
    if (v == nullptr || v->IsNull()) return {};
    const double d = v->IsNumber() ? v->AsDouble() : std::nan("");
    // Written as a negation so that NaN, which stands for a value that is no number, fails too.
    // The range is checked before rounding, which keeps llround within what it can return.
    if (!(d >= static_cast<double>(least) && d <= static_cast<double>(most))) {
      return Error::New(std::string(key) + " is not " + std::string(wanted));
    }
    out = std::llround(d);
    return {};
  };
  if (const json::Value* mode = value.Find("mode")) {
    const auto* name =
        mode->IsString() ? std::find(std::begin(kModeNames), std::end(kModeNames), mode->AsString())
                         : std::end(kModeNames);
    if (name == std::end(kModeNames)) return Error::New("mode is not countdown, countup or until");
    timer.mode = static_cast<TimerMode>(name - std::begin(kModeNames));
  }
  // The list is built in full, in this order, before the loop looks at it, so with several bad
  // members the first one listed is the one reported.
  for (Error e : {
           number("durationMs", 0, kMaxTimerMs, timer.durationMs, "a length from 0 to 86400000 ms"),
           number("elapsedMs", 0, kMaxElapsedMs, timer.elapsedMs, "a run from 0 to 172800000 ms"),
           number("startedAtEpochMs", 0, kLatestTime, timer.startedAtEpochMs,
                  "a time (epoch ms) or null"),
           number("untilEpochMs", 0, kLatestTime, timer.untilEpochMs, "a time (epoch ms) or null"),
       }) {
    if (e) return e;
  }
  if (const json::Value* running = value.Find("running")) {
    if (!running->IsBool()) return Error::New("running is not true or false");
    timer.running = running->AsBool();
  }
  if (timer.running && !timer.startedAtEpochMs) {
    return Error::New("running has no startedAtEpochMs");
  }
  // act reads untilEpochMs of a running until timer without checking it, when pausing and adding,
  // and relies on this refusal.
  if (timer.running && timer.mode == TimerMode::kUntil && !timer.untilEpochMs) {
    return Error::New("running has no untilEpochMs");
  }
  // Texts of the wrong kind, and an end scene that is no scene, count as
  // none, as the pages read them.
  const auto text = [&value](std::string_view key) {
    const json::Value* v = value.Find(key);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
  };
  timer.label = text("label");
  timer.endText = text("endText");
  timer.endScene = text("endScene");
  if (!IsScene(timer.endScene)) timer.endScene.clear();
  return timer;
}

json::Value WriteTimer(const Timer& timer, json::Value original) {
  if (!original.IsObject()) original = json::Object();
  json::Object& o = *original.MutableObject();
  o.Set("label", timer.label);
  o.Set("mode", kModeNames[static_cast<int>(timer.mode)]);
  o.Set("durationMs", timer.durationMs);
  o.Set("untilEpochMs", timeValue(timer.untilEpochMs));
  o.Set("startedAtEpochMs", timeValue(timer.startedAtEpochMs));
  o.Set("elapsedMs", timer.elapsedMs);
  o.Set("running", timer.running);
  o.Set("endText", timer.endText);
  o.Set("endScene", timer.endScene);
  return original;
}

Timer MainTimer() {
  Timer timer;
  timer.durationMs = kMainTimerMs;
  return timer;
}

// The length test leaves exactly two characters after the colon and one or two before it: "9:05"
// has its colon at 1 and size 4. With two digits at most, the sum in `number` cannot overflow.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  const auto hour = number(text.substr(0, colon));
  const auto minute = number(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

std::optional<std::int64_t> ParseMilliseconds(std::string_view text, std::int64_t least,
                                              std::int64_t most) {
  // One sign at most: "+" written out, or "-".
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  // from_chars takes a "-" but no "+", hence the prefix removed above. Empty text and numbers too
  // big for 64 bits give an error code, and text left over, as in "5s", shows in `end`.
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < least || ms > most) {
    return std::nullopt;
  }
  return ms;
}

TimeZone MachineTimeZone() { return {platform::LocalTime, platform::FromLocalTime}; }

// Tries the wanted time on today's date and the two after it, and takes the first that lies after
// `nowMs`. At exactly 20:00:00.000, asking for 20:00 therefore gives tomorrow's. Division
// truncates toward zero, so -1500 ms needs the extra -1 to become second -2.
std::int64_t NextTimeOfDay(std::int64_t nowMs, TimeOfDay time, const TimeZone& zone) {
  // Whole seconds, rounded down also before 1970.
  const std::time_t now = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
  const std::tm today = zone.local(now);
  // Tomorrow's, or the day after when a change of the zone's offset skips
  // tomorrow's too.
  for (int days = 0; days <= 2; ++days) {
    std::tm wanted = today;
    // May pass the end of the month; fromLocal carries it over, so January 32 is February 1.
    wanted.tm_mday += days;
    wanted.tm_hour = time.hour;
    wanted.tm_min = time.minute;
    wanted.tm_sec = 0;
    // Leaves it to the conversion whether summer time holds on that date, which may differ from
    // today.
    wanted.tm_isdst = -1;
    const std::time_t at = zone.fromLocal(wanted);
    if (at != static_cast<std::time_t>(-1) && static_cast<std::int64_t>(at) * 1000 > nowMs) {
      return static_cast<std::int64_t>(at) * 1000;
    }
  }
  // Reached when no day gave a usable later time; a day from now keeps the answer in the future.
  return nowMs + kMaxTimerMs;
}

std::optional<TimerAction> TimerActionNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kActionNames); ++i) {
    if (kActionNames[i] == name) return static_cast<TimerAction>(i);
  }
  return std::nullopt;
}

namespace {

// The timer after `request` at `now`; an error for an action that it
// cannot take.
Result<Timer> act(Timer timer, const TimerRequest& request, std::int64_t now) {
  // `timer` is a copy, and a case that breaks early returns it as it came, which ActOnTimer then
  // finds unchanged.
  const Error noEnd = Error::New("the timer has no time to count down to (until?time=HH:MM)");
  switch (request.action) {
    case TimerAction::kStart:
      if (request.ms) {
        if (timer.mode == TimerMode::kUntil) timer.mode = TimerMode::kCountdown;
        timer.durationMs = *request.ms;
      } else if (timer.mode == TimerMode::kUntil) {
        if (!timer.untilEpochMs) return noEnd;
        // An end 90 s ahead gives 90000; one already past gives 0.
        timer.durationMs = std::clamp<std::int64_t>(*timer.untilEpochMs - now, 0, kMaxTimerMs);
      }
      timer.elapsedMs = 0;
      timer.startedAtEpochMs = now;
      timer.running = true;
      break;
    case TimerAction::kPause:
      if (!timer.running) break;
      if (timer.mode == TimerMode::kUntil) {
        // Held as the time it has left, which a resume counts down from.
        timer.durationMs = std::clamp<std::int64_t>(*timer.untilEpochMs - now, 0, kMaxTimerMs);
        // durationMs now holds only what is left, so a run kept here would be subtracted a second
        // time on resume.
        timer.elapsedMs = 0;
      } else {
        // Capped so that ReadTimer accepts the stored timer again.
        timer.elapsedMs = std::min(timer.RunAt(now), kMaxElapsedMs);
      }
      timer.startedAtEpochMs.reset();
      timer.running = false;
      break;
    case TimerAction::kResume:
      if (timer.running) break;
      if (timer.mode == TimerMode::kUntil) {
        // Paused with 30000 ms left, it now ends 30000 ms from `now`, however long the pause was.
        timer.untilEpochMs = now + std::max<std::int64_t>(0, timer.durationMs - timer.elapsedMs);
      }
      timer.startedAtEpochMs = now;
      timer.running = true;
      break;
    case TimerAction::kReset:
      timer.elapsedMs = 0;
      timer.startedAtEpochMs.reset();
      timer.running = false;
      break;
    case TimerAction::kAdd: {
      const std::int64_t ms = request.ms.value_or(0);
      // Must leave before the start is moved to `now` below, which would count as a change.
      if (ms == 0) break;
      if (timer.mode == TimerMode::kUntil && timer.running) {
        timer.untilEpochMs = std::clamp(*timer.untilEpochMs + ms, now, now + kMaxTimerMs);
        break;
      }
      // From what it has run by now, so that the time shown moves by `ms`
      // and no more, wherever the clamp stops it.
      std::int64_t run = timer.RunAt(now);
      // `run` already includes the time up to `now`; with the old start that time would be counted
      // twice.
      if (timer.running) timer.startedAtEpochMs = now;
      if (timer.mode != TimerMode::kCountup) {
        // A paused until timer shows what it has left, as a countdown.
        run = std::min(run, timer.durationMs);
        // The min above keeps the clamp's lower bound from passing its upper one, and lets an
        // ended countdown gain the full amount: length 300000, run 400000, add 60000 gives run
        // 300000, length 360000, 60000 left. Taking 240000 from a length of 300000 with 120000 run
        // stops at 120000, so 0 is left.
        timer.durationMs = std::clamp(timer.durationMs + ms, run, kMaxTimerMs);
        timer.elapsedMs = run;
      } else {
        timer.elapsedMs = std::clamp<std::int64_t>(run + ms, 0, kMaxElapsedMs);
      }
      break;
    }
    case TimerAction::kUntil:
      timer.mode = TimerMode::kUntil;
      timer.untilEpochMs = request.untilMs.value_or(now);
      // What it has to go, as a paused until timer shows it.
      timer.durationMs = std::clamp<std::int64_t>(*timer.untilEpochMs - now, 0, kMaxTimerMs);
      timer.elapsedMs = 0;
      timer.startedAtEpochMs = now;
      timer.running = true;
      break;
  }
  return timer;
}

}  // namespace

Ruling ActOnTimer(const json::Value& state, std::string_view name, const TimerRequest& request,
                  std::int64_t now) {
  if (!state.IsObject()) return Ruling::Refused(409, "the state is not an object");
  const json::Value* timers = state.Find("timers");
  if (timers != nullptr && !timers->IsObject()) {
    return Ruling::Refused(409, "timers is not an object");
  }
  const json::Value* stored = timers ? timers->Find(name) : nullptr;
  if (stored == nullptr && name != kMainTimer) {
    return Ruling::Refused(404, "no timer named \"" + std::string(name) + "\"");
  }
  auto before = stored ? ReadTimer(*stored) : Result<Timer>(MainTimer());
  if (!before) {
    return Ruling::Refused(409, "timer " + std::string(name) + ": " + before.error().message());
  }
  const json::Value original = stored ? *stored : json::Value();
  // The timer written back without the action. Comparing with this rather than with `original`
  // keeps mere tidying, such as a missing label filled in or a fraction rounded, from counting as
  // a change.
  const json::Value unchanged = WriteTimer(before.value(), original);
  auto after = act(before.value(), request, now);
  if (!after) {
    return Ruling::Refused(409, "timer " + std::string(name) + ": " + after.error().message());
  }
  json::Value written = WriteTimer(after.value(), original);
  // Pausing a "main" that the state lacks ends here: the default timer is answered but not stored.
  if (written == unchanged) return Ruling::Unchanged(stored ? original : std::move(written));
  json::Value all = timers ? *timers : json::Value(json::Object());
  all = WithMember(std::move(all), std::string(name), written);
  return Ruling::Changed(WithMember(state, "timers", std::move(all)), std::move(written));
}

}  // namespace tarv::show
