// What the server does to the state on its own clock: a running countdown
// or until timer with an `endScene` that reaches its end switches the scene
// and stops; a lower third on air reaches its `until` and goes off. Pure
// functions of the state and the server's time, so that the schedule (see
// schedule.h) can find the next moment and do what is due from the state
// alone, at start as after every change. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "json/value.h"
#include "show/ruling.h"

namespace tarv::show {

// The earliest moment (epoch ms of the server's clock) at which something
// is due in `state`, which may have passed; nothing when nothing will be.
std::optional<std::int64_t> NextDue(const json::Value& state);

// `state` with everything due by `now` done, in one change: each timer
// that has ended with an `endScene` stops (running false, ended), the scene
// switching to the `endScene` of the one that ended last, with the stinger
// when `stinger` (see ChangeScene); the lower third on air whose `until`
// has passed goes off. What is done is no longer due in the state it makes,
// so it cannot be done twice. Unchanged when nothing is due.
Ruling DoDue(const json::Value& state, std::int64_t now, bool stinger);

}  // namespace tarv::show
