#include "show/timers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "show/scenes.h"

namespace tarv::show {

namespace {

constexpr std::string_view kModeNames[] = {"countdown", "countup", "until"};
constexpr std::string_view kActionNames[] = {"start", "pause", "resume", "reset", "add", "until"};
// The largest whole number that a double holds exactly.
constexpr double kMaxExact = 9007199254740992.0;

std::optional<std::int64_t> wholeNumber(const json::Value& value) {
  if (!value.IsNumber()) return std::nullopt;
  const double d = value.AsDouble();
  if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > kMaxExact) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Reads the optional member `key` of `object` with `read`, which returns
// false for a value of the wrong kind.
template <typename Read>
Error readMember(const json::Value& object, std::string_view key, std::string_view wanted,
                 Read read) {
  const json::Value* value = object.Find(key);
  if (value == nullptr || read(*value)) return {};
  return Error::New(std::string(key) + " is not " + std::string(wanted));
}

json::Value timeValue(const std::optional<std::int64_t>& ms) {
  return ms ? json::Value(*ms) : json::Value();
}

}  // namespace

std::int64_t Timer::RunAt(std::int64_t now) const {
  if (!running || !startedAtEpochMs) return elapsedMs;
  return elapsedMs + std::max<std::int64_t>(0, now - *startedAtEpochMs);
}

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
  const auto text = [](std::string& out) {
    return [&out](const json::Value& v) {
      if (!v.IsString()) return false;
      out = v.AsString();
      return true;
    };
  };
  const auto time = [](std::optional<std::int64_t>& out) {
    return [&out](const json::Value& v) {
      if (v.IsNull()) {
        out.reset();
        return true;
      }
      out = wholeNumber(v);
      return out.has_value();
    };
  };
  const auto mode = [&timer](const json::Value& v) {
    for (std::size_t i = 0; i < std::size(kModeNames); ++i) {
      if (v.IsString() && v.AsString() == kModeNames[i]) {
        timer.mode = static_cast<TimerMode>(i);
        return true;
      }
    }
    return false;
  };
  const auto length = [](std::int64_t& out, std::int64_t most) {
    return [&out, most](const json::Value& v) {
      const auto ms = wholeNumber(v);
      if (!ms || *ms < 0 || *ms > most) return false;
      out = *ms;
      return true;
    };
  };
  const auto running = [&timer](const json::Value& v) {
    if (!v.IsBool()) return false;
    timer.running = v.AsBool();
    return true;
  };
  const auto scene = [&timer](const json::Value& v) {
    if (!v.IsString() || !(v.AsString().empty() || IsScene(v.AsString()))) return false;
    timer.endScene = v.AsString();
    return true;
  };
  for (Error e : {
           readMember(value, "label", "text", text(timer.label)),
           readMember(value, "mode", "countdown, countup or until", mode),
           readMember(value, "durationMs", "a whole number from 0 to 86400000",
                      length(timer.durationMs, kMaxTimerMs)),
           readMember(value, "untilEpochMs", "a time (epoch ms) or null", time(timer.untilEpochMs)),
           readMember(value, "startedAtEpochMs", "a time (epoch ms) or null",
                      time(timer.startedAtEpochMs)),
           readMember(value, "elapsedMs", "a whole number from 0",
                      length(timer.elapsedMs, static_cast<std::int64_t>(kMaxExact))),
           readMember(value, "running", "true or false", running),
           readMember(value, "endText", "text", text(timer.endText)),
           readMember(value, "endScene", "\"\" or a scene", scene),
       }) {
    if (e) return e;
  }
  if (timer.running && !timer.startedAtEpochMs) {
    return Error::New("running has no startedAtEpochMs");
  }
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
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < least || ms > most) {
    return std::nullopt;
  }
  return ms;
}

TimeZone MachineTimeZone() { return {platform::LocalTime, platform::FromLocalTime}; }

std::int64_t NextTimeOfDay(std::int64_t nowMs, TimeOfDay time, const TimeZone& zone) {
  // Whole seconds, rounded down also before 1970.
  const std::time_t now = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
  const std::tm today = zone.local(now);
  // Tomorrow's, or the day after when a change of the zone's offset skips
  // tomorrow's too.
  for (int days = 0; days <= 2; ++days) {
    std::tm wanted = today;
    wanted.tm_mday += days;
    wanted.tm_hour = time.hour;
    wanted.tm_min = time.minute;
    wanted.tm_sec = 0;
    wanted.tm_isdst = -1;
    const std::time_t at = zone.fromLocal(wanted);
    if (at != static_cast<std::time_t>(-1) && static_cast<std::int64_t>(at) * 1000 > nowMs) {
      return static_cast<std::int64_t>(at) * 1000;
    }
  }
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
  const Error noEnd = Error::New("the timer has no time to count down to (until?time=HH:MM)");
  switch (request.action) {
    case TimerAction::kStart:
      if (request.ms) {
        if (timer.mode == TimerMode::kUntil) timer.mode = TimerMode::kCountdown;
        timer.durationMs = *request.ms;
      } else if (timer.mode == TimerMode::kUntil && !timer.untilEpochMs) {
        return noEnd;
      }
      timer.elapsedMs = 0;
      timer.startedAtEpochMs = now;
      timer.running = true;
      break;
    case TimerAction::kPause:
      if (!timer.running) break;
      timer.elapsedMs = timer.RunAt(now);
      timer.startedAtEpochMs.reset();
      timer.running = false;
      break;
    case TimerAction::kResume:
      if (timer.running) break;
      if (timer.mode == TimerMode::kUntil && !timer.untilEpochMs) return noEnd;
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
      if (ms == 0) break;
      if (timer.mode == TimerMode::kUntil) {
        if (!timer.untilEpochMs) return noEnd;
        timer.untilEpochMs = std::clamp(*timer.untilEpochMs + ms, now, now + kMaxTimerMs);
        break;
      }
      // From what it has run by now, so that the time shown moves by `ms`
      // and no more, wherever the clamp stops it.
      std::int64_t run = timer.RunAt(now);
      if (timer.running) timer.startedAtEpochMs = now;
      if (timer.mode == TimerMode::kCountdown) {
        run = std::min(run, timer.durationMs);
        timer.durationMs = std::clamp(timer.durationMs + ms, run, kMaxTimerMs);
        timer.elapsedMs = run;
      } else {
        timer.elapsedMs = std::max<std::int64_t>(0, run + ms);
      }
      break;
    }
    case TimerAction::kUntil:
      timer.mode = TimerMode::kUntil;
      timer.untilEpochMs = request.untilMs.value_or(now);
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
  const json::Value unchanged = WriteTimer(before.value(), original);
  auto after = act(before.value(), request, now);
  if (!after) {
    return Ruling::Refused(409, "timer " + std::string(name) + ": " + after.error().message());
  }
  json::Value written = WriteTimer(after.value(), original);
  if (written == unchanged) return Ruling::Unchanged(stored ? original : std::move(written));
  json::Value all = timers ? *timers : json::Value(json::Object());
  all = WithMember(std::move(all), std::string(name), written);
  return Ruling::Changed(WithMember(state, "timers", std::move(all)), std::move(written));
}

}  // namespace tarv::show
