// The set's format in the show state: `tarv[0].format`, {"type": "bestOf" |
// "firstTo", "games": <whole number 1-99>}, and the wins a player needs to
// take the set. Pure functions of values, safe on any thread.
#pragma once

#include <optional>

#include "json/value.h"

namespace tarv::match {

inline constexpr int kMaxGames = 99;

// The wins that take the set of `format`: floor(games/2)+1 for best-of,
// `games` for first-to. None (nullopt) for no format: `format` absent
// (nullptr), null, or of any other shape (not an object, another type, games
// not a whole number from 1 to 99), which counts as no format at all.
std::optional<int> WinsNeeded(const json::Value* format);

// The score after a press of `by` at `score`, with `winsNeeded` its cap
// (nullopt: none). A press up stops at the cap, and a score already past it
// (a format set after the score) stays as it is; a press down stops at 0.
double ScoreAfter(double score, double by, std::optional<int> winsNeeded);

}  // namespace tarv::match
