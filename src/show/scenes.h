// The show's scenes: which layout the overlay draws ("starting", "game",
// "casters", "break", "victory", "ending"), kept in the state as `scene`,
// and the scene action that switches it, covered by the stinger when the
// operator wants it. Pure functions, callable from any thread.
#pragma once

#include <string_view>

#include "json/value.h"
#include "show/ruling.h"

namespace tarv::show {

inline constexpr std::string_view kScenes[] = {"starting", "game",    "casters",
                                               "break",    "victory", "ending"};
inline constexpr std::string_view kDefaultScene = "game";

bool IsScene(std::string_view name);

// The scene that `state` shows: its `scene` when that names a scene, else
// "game" (absent, unknown, not text).
std::string_view SceneOf(const json::Value& state);

// Whether a scene change plays the stinger when its request does not say:
// `sceneStinger` of the controller config, true unless it is false.
bool StingerByDefault(const json::Value& controllerConfig);

// `state` (an object) with `scene` set to `name` and, when `stinger`, its
// `stingerRequestId` one up (1 when it is absent or not a number), so that
// the overlays see both in one update and play the stinger over the switch.
json::Value WithScene(json::Value state, std::string_view name, bool stinger);

// The scene action: switches to `name`, the stinger as `stinger` says.
// Answers {"scene": <name>, "stinger": <whether it plays>}. The scene shown
// already is no change (stinger false), but a `scene` that only counted as
// it (absent or unknown, shown as "game") is set, with no stinger. Refused
// with 400 for a name that is no scene, 409 for a state that is no object.
Ruling ChangeScene(const json::Value& state, std::string_view name, bool stinger);

}  // namespace tarv::show
