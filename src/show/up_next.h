// The matches up next, kept in the state as `upNext`: a list of
//   {"p1": P, "p2": P, "round": text, "format": {"type", "games"}}
// with P the player members that the roster fills:
//   {"name", "team", "teamImage", "memberImage", "standingImage", "handle",
//    "pronouns"}
// and the action that loads the first of them into the scoreboard. Pure
// functions, callable from any thread.
#pragma once

#include <string_view>

#include "json/value.h"
#include "show/ruling.h"

namespace tarv::show {

// A player's member in up next, and its name in the scoreboard's row
// `tarv[0]` without the side's number ("name" -> "pName1", "pName2").
struct PlayerMember {
  std::string_view upNext;
  std::string_view row;
};
inline constexpr PlayerMember kPlayerMembers[] = {
    {"name", "pName"},
    {"team", "pTeam"},
    {"teamImage", "pTeamImage"},
    {"memberImage", "pMemberImage"},
    {"standingImage", "pStandingImage"},
    {"handle", "pHandle"},
    {"pronouns", "pPronouns"},
};

// Loads the first match of up next into `tarv[0]` and drops it from the
// list, in one change: both players whole (a member that the match's player
// lacks, or holds as null, becomes ""), the round (the same, when it is not
// text), the format when the match has one (else the row's stays), both
// scores 0 and both "[L]" cleared. Answers {"loaded": <the match>, "left":
// <matches left>}. Refused with 409 when up next is empty (or absent) or is
// no list, when its first match is one that the pages leave out (no
// object, a player that is no object, a player's member that is not text),
// naming the fault, and when the state has no row `tarv[0]`.
Ruling LoadUpNext(const json::Value& state);

}  // namespace tarv::show
