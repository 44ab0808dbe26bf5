// The lower-third queue, kept in the state as `lowerThirds`:
//   {"items": [{"id", "line1", "line2", "image", "seconds"}],
//    "onAir": {"id", "since", "until"} | null}
// with `since` and `until` in epoch ms of the server's clock (`until` null:
// on air until taken off). The actions that put an item on air and take it
// off, as pure functions of the state and the server's time. Callable from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "show/ruling.h"

namespace tarv::show {

// The longest that an item's `seconds` hold it on air.
inline constexpr double kMaxLowerThirdSeconds = 24 * 60 * 60;

// Each answers {"onAir": <onAir as stored>}. An item counts as the pages
// draw it: an object with an `id` of text that is not empty, `line1`,
// `line2` and `image` text (or absent, or null), `seconds` a number above 0
// (or absent, or null); the others are passed over. It goes on air from
// `now`, until `now` plus its `seconds` (a day at most) when it has them,
// else until it is taken off. Each is refused with 409 for a state or
// `lowerThirds` that is no object, or `items` that is no list.

// The item after the one on air (after the last, the first), or the first
// when none is on air or the one on air is no longer listed. Refused with
// 409 when no item counts.
Ruling NextLowerThird(const json::Value& state, std::int64_t now);
// The item `id`, again from `now` when it is on air already. Refused with
// 404 when no item has that id.
Ruling TakeLowerThird(const json::Value& state, std::string_view id, std::int64_t now);
// No item on air. None on air already is no change.
Ruling LowerThirdOff(const json::Value& state);

// When the item on air goes off by itself (its `until`), if it does.
std::optional<std::int64_t> LowerThirdEndsAt(const json::Value& state);

}  // namespace tarv::show
