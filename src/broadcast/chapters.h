// The chapters of a stream or a recording: from the moment OBS said that the
// output started (on the server's clock), the show's moments as times
// relative to it, kept in the state as
//   "chapters": {"startedAt": <Unix ms>, "by": "stream" | "record",
//                "items": [{"at": <ms from the start>, "title": <text>}]}
// so that they are saved in the show file and undone with the change that
// made them. A moment is a change of the show's scene, or a match loaded
// from up next or begun (both players' names changed); its item is added in
// the change that makes it. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tarv::broadcast {

// "mm:ss", or "h:mm:ss" from an hour on, of `ms` (negative counts as 0).
std::string ChapterTime(std::int64_t ms);

// The chapter title of a show scene ("starting" -> "Starting soon").
std::string SceneTitle(std::string_view scene);

// The title of the match on the scoreboard's first row of `state`: "<round>:
// <player 1> vs <player 2>", without the round when it has none; nullopt
// when the state holds no row.
std::optional<std::string> MatchTitle(const json::Value& state);

// `state` with a new chapter list begun at `now` by `by` ("stream" or
// "record"), whose first item, at 0, is the scene it shows.
json::Value BeginChapters(json::Value state, std::string_view by, std::int64_t now);

// What a change makes of the state, `made` from `before`, with the chapters
// of its moments added at `now`: the scene's title when the scene changed,
// the match's when a match was loaded from up next or both players' names
// changed (in that order when both). Left as it is when the state holds no
// chapter list begun, or when the change sets the chapters itself (an undo,
// a show file loaded).
json::Value WithMoments(const json::Value& before, json::Value made, std::int64_t now);

// The chapter list `chapters` of a state as lines "mm:ss <title>" for a
// video's description, each ending in a newline; "" when it has none.
std::string ChaptersText(const json::Value& chapters);

}  // namespace tarv::broadcast
