// The server's clock: what every time in the show state is measured on (a
// timer's start, a lower third's end) and what the pages set their own
// clocks by. It is the PC's wall clock as it was when the program started,
// run on from there by the steady clock: a change of the PC's clock while
// the program runs (by hand, or a time sync) moves nothing, and the next
// start takes the PC's clock as it is then. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "json/value.h"

namespace tarv::realtime {

// Unix milliseconds on the server's clock. The first call fixes where the
// clock starts; the program makes it at start.
std::int64_t ServerNowMillis();

// The steady time at which the server's clock reads `epochMillis` (in the
// past for a time gone by): what the server's own timed work waits for.
std::chrono::steady_clock::time_point SteadyAt(std::int64_t epochMillis);

// A page sets its clock by the server's with "clock:ping" {"t": <its own
// time>}, answered to it alone with "clock:pong" {"t": <the same>, "server":
// <the server's clock>}: it keeps the answer that came back quickest. The
// answer's payload for a ping's `payload` at `nowMillis`, or nothing for a
// ping without a finite number `t`.
std::optional<json::Value> ClockPong(const json::Value& payload, std::int64_t nowMillis);

}  // namespace tarv::realtime
