/*
 * Tests the show's timers: what an action makes of a stored timer, when a timer ends, how
 * parameters are read, and how a time of day becomes an epoch time. timer() writes a stored timer
 * as JSON, ActOnTimer applies a request at the fixed time kNow, and describe() turns the answer
 * into a short text to compare, so those cases read no clock. The zone tests first use a zone of
 * fixed offset, computed by daysFromCivil, and then the machine's own. Timers count in
 * milliseconds, while the zone functions work in seconds.
 */
#include "show/timers.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/clock.h"

namespace tarv::show {
namespace {

// The test that keeps a timer's own members repeats this number inside its expected JSON, so the
// two must change together.
constexpr std::int64_t kNow = 1'765'900'000'000;
constexpr std::int64_t kHour = 60 * 60 * 1000;

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

// A timer in a few words: mode, length, run, start, end and whether it runs,
// the times relative to kNow.
std::string describe(const json::Value& value) {
  // Reads through ReadTimer, so an answer that the reader itself would refuse shows up as "broken:
  // ..." and fails the comparison.
  auto timer = ReadTimer(value);
  if (!timer) return "broken: " + timer.error().message();
  const Timer& t = timer.value();
  // A missing time gives "-". A past time needs no sign added, since std::to_string writes the
  // minus: 100 s before kNow becomes "now-100000".
  const auto at = [](const std::optional<std::int64_t>& ms) {
    if (!ms) return std::string("-");
    const std::int64_t d = *ms - kNow;
    return d == 0 ? std::string("now") : (d > 0 ? "now+" : "now") + std::to_string(d);
  };
  // Indexed by the numeric value of the mode, so the order must match that of the enumerators.
  const char* modes[] = {"countdown", "countup", "until"};
  return std::string(modes[static_cast<int>(t.mode)]) + " d=" + std::to_string(t.durationMs) +
         " e=" + std::to_string(t.elapsedMs) + " s=" + at(t.startedAtEpochMs) +
         " u=" + at(t.untilEpochMs) + (t.running ? " running" : " stopped");
}

// startedAgo counts back from kNow and untilIn counts forward, so an untilIn of -5'000 is an end
// that passed 5 s ago. Leaving either out writes null.
std::string timer(std::string_view mode, std::int64_t duration, std::int64_t elapsed,
                  std::optional<std::int64_t> startedAgo, bool running,
                  std::optional<std::int64_t> untilIn = std::nullopt) {
  const auto time = [](std::optional<std::int64_t> ms) {
    return ms ? std::to_string(*ms) : std::string("null");
  };
  return R"({"mode":")" + std::string(mode) + R"(","durationMs":)" + std::to_string(duration) +
         R"(,"elapsedMs":)" + std::to_string(elapsed) + R"(,"startedAtEpochMs":)" +
         time(startedAgo ? std::optional(kNow - *startedAgo) : std::nullopt) +
         R"(,"untilEpochMs":)" + time(untilIn ? std::optional(kNow + *untilIn) : std::nullopt) +
         R"(,"running":)" + (running ? "true" : "false") + "}";
}

// For kStart ms is a length, and for kAdd it is a change that may be negative. untilMs is an epoch
// time and not relative to kNow.
TimerRequest act(TimerAction action, std::optional<std::int64_t> ms = std::nullopt,
                 std::optional<std::int64_t> untilMs = std::nullopt) {
  return {action, ms, untilMs};
}

TEST(Timers, EachActionAsAFunctionOfTheTimerAndTheServersTime) {
  using A = TimerAction;
  // 100 s into 300 s, so 200 s are left. Adding 60 s first books the run and restarts from now:
  // e=100000 and d=360000 leave 260 s. Removing 400 s would put the length below the run, so it is
  // held at d=100000 and the timer ends now.
  const std::string running = timer("countdown", 300'000, 0, 100'000, true);
  // 40 s past the end of its 60 s. Adding 30 s must give 30 s from now, so the run is held at the
  // length (e=60000) before d becomes 90000. Counting the full 100 s would leave the timer still
  // ended.
  const std::string ended = timer("countdown", 60'000, 0, 100'000, true);
  // A pause moves the time since the start into elapsedMs and clears the start: 5'000 before plus
  // 10'000 since gives e=15000. A resume sets a new start and leaves elapsedMs alone, so the run
  // goes on where it stopped.
  const struct {
    const char* name;
    // The text may be a partial timer. Members left out take defaults, so a lone durationMs of
    // 1500.4 reads as a stopped countdown of 1500 ms. An empty text stores no timer at all, and
    // main is then offered as a countdown of 300000 ms.
    std::string stored;  // timers.main; "" for none
    // An until timer keeps its time left in durationMs while paused: paused 90 s before its end it
    // holds d=90000, and a resume sets the end to now plus 90 s, even if the old end has passed.
    // With no end and no length given, a start is refused.
    TimerRequest request;
    // 409 is for a stored timer that cannot be read or has nothing to count to. A timer with a bad
    // member is refused even for a reset, and is not repaired.
    int status;
    // Limits hold the value and do not refuse it: a countdown stops at 86400000 ms, and a countup
    // run of 172'799'000 plus 5'000 is cut to 172800000. Removing time stops at 0 for a countup
    // and at now for an until timer.
    std::string after;  // describe() of the answer, or the refusal's message
    // Set where the action finds nothing to do: a pause while stopped, a resume while running, a
    // reset at zero or an add of 0. The answer still carries the timer.
    bool unchanged = false;
  } cases[] = {
      {"start: main offered as 5 minutes", "", act(A::kStart), 200,
       "countdown d=300000 e=0 s=now u=- running"},
      {"start with a length", "", act(A::kStart, 60'000), 200,
       "countdown d=60000 e=0 s=now u=- running"},
      {"start again runs from zero", running, act(A::kStart), 200,
       "countdown d=300000 e=0 s=now u=- running"},
      {"start with a length makes an until timer a countdown",
       timer("until", 0, 0, 5'000, true, kHour), act(A::kStart, 90'000), 200,
       "countdown d=90000 e=0 s=now u=now+3600000 running"},
      {"start of an until timer runs to its end", timer("until", 0, 0, std::nullopt, false, kHour),
       act(A::kStart), 200, "until d=3600000 e=0 s=now u=now+3600000 running"},
      {"start of an until timer with no end", timer("until", 0, 0, std::nullopt, false),
       act(A::kStart), 409,
       "timer main: the timer has no time to count down to (until?time=HH:MM)"},
      {"pause keeps the run", timer("countdown", 300'000, 5'000, 10'000, true), act(A::kPause), 200,
       "countdown d=300000 e=15000 s=- u=- stopped"},
      {"pause of a paused timer", timer("countdown", 300'000, 15'000, std::nullopt, false),
       act(A::kPause), 200, "countdown d=300000 e=15000 s=- u=- stopped", true},
      {"pause of absent main", "", act(A::kPause), 200, "countdown d=300000 e=0 s=- u=- stopped",
       true},
      {"resume runs on", timer("countup", 0, 15'000, std::nullopt, false), act(A::kResume), 200,
       "countup d=0 e=15000 s=now u=- running"},
      {"resume of a running timer", running, act(A::kResume), 200,
       "countdown d=300000 e=0 s=now-100000 u=- running", true},
      {"pause of an until timer holds what it has left", timer("until", 0, 0, 1'000, true, 90'000),
       act(A::kPause), 200, "until d=90000 e=0 s=- u=now+90000 stopped"},
      {"resume of an until timer: its end moves by the pause",
       timer("until", 90'000, 0, std::nullopt, false, -5'000), act(A::kResume), 200,
       "until d=90000 e=0 s=now u=now+90000 running"},
      {"reset", running, act(A::kReset), 200, "countdown d=300000 e=0 s=- u=- stopped"},
      {"reset at zero", timer("countdown", 300'000, 0, std::nullopt, false), act(A::kReset), 200,
       "countdown d=300000 e=0 s=- u=- stopped", true},
      {"add to a running countdown", running, act(A::kAdd, 60'000), 200,
       "countdown d=360000 e=100000 s=now u=- running"},
      {"remove more than a countdown has left: ends now", running, act(A::kAdd, -400'000), 200,
       "countdown d=100000 e=100000 s=now u=- running"},
      {"add to an ended countdown: from 0", ended, act(A::kAdd, 30'000), 200,
       "countdown d=90000 e=60000 s=now u=- running"},
      {"add past a day: a day", timer("countdown", 300'000, 0, std::nullopt, false),
       act(A::kAdd, 86'400'000), 200, "countdown d=86400000 e=0 s=- u=- stopped"},
      {"remove from a countup: not below 0", timer("countup", 0, 3'000, std::nullopt, false),
       act(A::kAdd, -5'000), 200, "countup d=0 e=0 s=- u=- stopped"},
      {"add to a running countup", timer("countup", 0, 0, 1'000, true), act(A::kAdd, 5'000), 200,
       "countup d=0 e=6000 s=now u=- running"},
      {"remove from an until timer: not before now", timer("until", 0, 0, 0, true, 30'000),
       act(A::kAdd, -60'000), 200, "until d=0 e=0 s=now u=now running"},
      {"add to an until timer: a day from now at most", timer("until", 0, 0, 0, true, kHour),
       act(A::kAdd, 86'400'000), 200, "until d=0 e=0 s=now u=now+86400000 running"},
      {"add to a paused until timer: its time left", timer("until", 60'000, 0, std::nullopt, false),
       act(A::kAdd, 1'000), 200, "until d=61000 e=0 s=- u=- stopped"},
      {"pause of a countup past two days: two days", timer("countup", 0, 172'799'000, 5'000, true),
       act(A::kPause), 200, "countup d=0 e=172800000 s=- u=- stopped"},
      {"add 0", running, act(A::kAdd, 0), 200, "countdown d=300000 e=0 s=now-100000 u=- running",
       true},
      {"until", running, act(A::kUntil, std::nullopt, kNow + kHour), 200,
       "until d=3600000 e=0 s=now u=now+3600000 running"},
      {"a length in parts of a ms", R"({"durationMs":1500.4})", act(A::kStart), 200,
       "countdown d=1500 e=0 s=now u=- running"},
      {"an unknown mode", R"({"mode":"sideways"})", act(A::kStart), 409,
       "timer main: mode is not countdown, countup or until"},
      {"a length over a day", R"({"durationMs":86400001})", act(A::kStart), 409,
       "timer main: durationMs is not a length from 0 to 86400000 ms"},
      {"a negative length", R"({"durationMs":-1})", act(A::kStart), 409,
       "timer main: durationMs is not a length from 0 to 86400000 ms"},
      {"a run below 0", R"({"elapsedMs":-1})", act(A::kReset), 409,
       "timer main: elapsedMs is not a run from 0 to 172800000 ms"},
      {"a start that is no time", R"({"startedAtEpochMs":"noon"})", act(A::kReset), 409,
       "timer main: startedAtEpochMs is not a time (epoch ms) or null"},
      {"running with no start", R"({"running":true})", act(A::kPause), 409,
       "timer main: running has no startedAtEpochMs"},
      {"running until with no end", R"({"mode":"until","running":true,"startedAtEpochMs":1})",
       act(A::kPause), 409, "timer main: running has no untilEpochMs"},
      {"a mode that is no text", R"({"mode":1})", act(A::kStart), 409,
       "timer main: mode is not countdown, countup or until"},
      {"a timer that is no object", "[]", act(A::kStart), 409, "timer main: not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value state =
        read(c.stored.empty() ? R"({"timers":{}})" : R"({"timers":{"main":)" + c.stored + "}}");
    const Ruling ruling = ActOnTimer(state, "main", c.request, kNow);
    // Stops the test on a wrong status, since the fields read below depend on it. The message is
    // printed to show why an action was refused.
    ASSERT_EQ(ruling.status, c.status) << ruling.message;
    if (c.status != 200) {
      EXPECT_EQ(ruling.message, c.after);
      continue;
    }
    EXPECT_EQ(describe(ruling.answer), c.after);
    EXPECT_EQ(ruling.unchanged, c.unchanged);
    // The answer is the timer as the new state holds it.
    if (!c.unchanged) {
      // Compared only after a change. This shows that the caller is answered with the same timer
      // that will be stored, member for member.
      EXPECT_EQ(text(*ruling.state.Find("timers")->Find("main")), text(ruling.answer));
    }
  }
}

TEST(Timers, OnlyMainIsOfferedAndEverythingElseOfTheStateStays) {
  // "color" is unknown to the timer code and must survive. "lobby" is no scene and 5 is no text,
  // so both of these come back as empty texts.
  const json::Value state =
      read(R"({"scene":"break","timers":{"side":{"label":"Break","mode":"countup",)"
           R"("color":"red","endScene":"lobby","endText":5}}})");
  const Ruling side = ActOnTimer(state, "side", act(TimerAction::kStart), kNow);
  ASSERT_EQ(side.status, 200);
  // A member of the timer's own stays; so do the other members and timers.
  EXPECT_EQ(text(side.answer),
            R"({"color":"red","durationMs":0,"elapsedMs":0,"endScene":"","endText":"",)"
            R"("label":"Break","mode":"countup","running":true,)"
            R"("startedAtEpochMs":1765900000000,"untilEpochMs":null})");
  EXPECT_EQ(text(*side.state.Find("scene")), R"("break")");
  // Starts from the state that the first action returned, so the comparison after it shows that
  // acting on main leaves the side timer as it was.
  const Ruling main = ActOnTimer(side.state, "main", act(TimerAction::kStart), kNow);
  ASSERT_EQ(main.status, 200);
  EXPECT_EQ(text(*main.state.Find("timers")->Find("side")), text(side.answer));

  const struct {
    const char* name;
    std::string state;
    std::string timer;
    int status;
    std::string message;
  } refusals[] = {
      {"another name", R"({})", "other", 404, R"(no timer named "other")"},
      {"timers that are no object", R"({"timers":[]})", "main", 409, "timers is not an object"},
      {"a state that is no object", "[]", "main", 409, "the state is not an object"},
  };
  // An unknown name gets 404 even in an empty state, where main would be offered. Data of the
  // wrong shape gets 409 and is not replaced.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const Ruling ruling = ActOnTimer(read(r.state), r.timer, act(TimerAction::kStart), kNow);
    EXPECT_EQ(ruling.status, r.status);
    EXPECT_EQ(ruling.message, r.message);
  }
}

TEST(Timers, EndsAtForRunningCountdownsAndUntilTimersOnly) {
  // endsIn is relative to kNow. The running countdown has 300'000 - 20'000 - 100'000 = 180'000 ms
  // left. One that ended while away gives -40'000, a moment in the past and not an empty value, so
  // its end can still be acted on. A countup has no end even when it has a length.
  const struct {
    const char* name;
    std::string timer;
    std::optional<std::int64_t> endsIn;
  } cases[] = {
      {"running countdown", timer("countdown", 300'000, 20'000, 100'000, true), 180'000},
      {"ended while away", timer("countdown", 60'000, 0, 100'000, true), -40'000},
      {"paused countdown", timer("countdown", 300'000, 20'000, std::nullopt, false), std::nullopt},
      {"countup", timer("countup", 300'000, 0, 1'000, true), std::nullopt},
      {"until", timer("until", 0, 0, 1'000, true, 5'000), 5'000},
      {"paused until", timer("until", 0, 0, std::nullopt, false, 5'000), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = ReadTimer(read(c.timer));
    ASSERT_TRUE(t.ok()) << t.error().message();
    const auto at = t.value().EndsAt();
    ASSERT_EQ(at.has_value(), c.endsIn.has_value());
    if (at) {
      EXPECT_EQ(*at - kNow, *c.endsIn);
    }
  }
}

TEST(Timers, ParametersReadStrictly) {
  // The hour may have one digit but the minutes need two, and nothing may stand before or after.
  // 24:00 is refused, so midnight is written 00:00.
  const struct {
    const char* text;
    std::optional<std::pair<int, int>> time;
  } times[] = {
      {"19:30", std::pair(19, 30)}, {"9:05", std::pair(9, 5)},  {"00:00", std::pair(0, 0)},
      {"23:59", std::pair(23, 59)}, {"24:00", std::nullopt},    {"12:60", std::nullopt},
      {"1930", std::nullopt},       {"12:3", std::nullopt},     {"12:345", std::nullopt},
      {"-1:00", std::nullopt},      {"ab:cd", std::nullopt},    {"", std::nullopt},
      {" 9:30", std::nullopt},      {"12:30:00", std::nullopt}, {"123:00", std::nullopt},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.text);
    const auto parsed = ParseTimeOfDay(t.text);
    ASSERT_EQ(parsed.has_value(), t.time.has_value());
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->hour, parsed->minute), *t.time);
    }
  }
  // One sign at most, then digits to the end of the text. Both limits are included, and a number
  // too long for 64 bits gives no value instead of wrapping round into the range.
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } numbers[] = {
      {"60000", 60'000},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"86400000", 86'400'000},
      {"86400001", std::nullopt},
      {"-86400001", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    EXPECT_EQ(ParseMilliseconds(n.text, -kMaxTimerMs, kMaxTimerMs), n.ms);
  }
  // The lower limit belongs to the caller: "-5" passes above, where negative changes are allowed,
  // but "-1" fails when the range starts at 0.
  EXPECT_EQ(ParseMilliseconds("-1", 0, kMaxTimerMs), std::nullopt);
}

// Days since 1970-01-01 of a civil date; `day` may run past its month.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, std::int64_t d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no later month.
  y -= m <= 2;
  // Integer division rounds toward zero, so a negative year is lowered by 399 first to get the
  // 400-year block below it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: the fraction gives 0 for March and (153 + 2) / 5 = 31 for April. Adding -3
  // to the unsigned month wraps round to the right value. The day is simply added, so 32 March
  // comes out as 1 April.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and the last number moves day zero to 1970-01-01.
  // That date gives era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// A zone a fixed `offset` seconds east of UTC.
TimeZone fixedZone(long offset) {
  // Shifting the time by the offset and reading it as UTC gives the zone's wall clock. The second
  // function is the inverse and subtracts the offset again.
  return {[offset](std::time_t t) { return platform::UtcTime(t + offset); },
          [offset](std::tm tm) {
            // std::tm counts years from 1900 and months from 0, hence the two additions. A day
            // past the end of the month is accepted, which lets a caller ask for tomorrow by
            // raising tm_mday.
            return static_cast<std::time_t>(
                daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - offset);
          }};
}

TEST(Timers, UntilCountsToTheNextSuchTimeOfTheZone) {
  // 2026-03-10 10:00:00 in UTC+9 (01:00:00 UTC).
  const std::int64_t at10 = (daysFromCivil(2026, 3, 10) * 86400 + 3600) * 1000;
  const struct {
    const char* name;
    // Seconds east of UTC. At -5 hours, 01:00 UTC on 10 March is still 20:00 on the 9th, so the
    // next midnight is 4 hours away.
    long offset;
    std::int64_t now;
    TimeOfDay time;
    std::int64_t expected;
  } cases[] = {
      {"later today", 9 * 3600, at10, {19, 30}, at10 + 9 * kHour + 30 * 60'000},
      {"earlier: tomorrow", 9 * 3600, at10, {9, 0}, at10 + 23 * kHour},
      {"now exactly: tomorrow", 9 * 3600, at10, {10, 0}, at10 + 24 * kHour},
      {"a moment after: tomorrow", 9 * 3600, at10 + 500, {10, 0}, at10 + 24 * kHour},
      {"a minute before", 9 * 3600, at10 - 60'000, {10, 0}, at10},
      {"midnight, in another zone", -5 * 3600, at10, {0, 0}, at10 + 4 * kHour},
      {"across the month's end",
       9 * 3600,
       (daysFromCivil(2026, 3, 31) * 86400 + 3600) * 1000,
       {9, 0},
       (daysFromCivil(2026, 4, 1) * 86400) * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result lies strictly after now: asked for 10:00 at exactly 10:00, it is a day later.
    // Half a second past 10:00 gives that same moment, so the result falls on the full minute and
    // not 24 hours from now.
    EXPECT_EQ(NextTimeOfDay(c.now, c.time, fixedZone(c.offset)), c.expected);
  }
}

TEST(Timers, TheMachinesZoneReadsBackItsOwnTimes) {
  const TimeZone zone = MachineTimeZone();
  // The last moment lies 200 days on, in July instead of December, so a zone with summer time is
  // tried both with and without it.
  for (std::int64_t now : {kNow, kNow + 12 * kHour, kNow + 200 * 24 * kHour}) {
    SCOPED_TRACE(now);
    const std::time_t t = static_cast<std::time_t>(now / 1000);
    // A round trip through local time must give the same second, or the times computed from the
    // machine's zone would be shifted.
    EXPECT_EQ(platform::FromLocalTime(platform::LocalTime(t)), t);
    // Noon is a time that no zone skips.
    const std::int64_t noon = NextTimeOfDay(now, {12, 0}, zone);
    EXPECT_GT(noon, now);
    // 25 hours and not 24, because the day on which the clocks go back is an hour longer.
    EXPECT_LE(noon - now, 25 * kHour);
    const std::tm local = platform::LocalTime(static_cast<std::time_t>(noon / 1000));
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_EQ(local.tm_min, 0);
    // The seconds and milliseconds of now must not carry over into the result.
    EXPECT_EQ(noon % 60'000, 0);
  }
}

}  // namespace
}  // namespace tarv::show
