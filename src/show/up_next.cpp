/*
 * Takes the first match off the state's `upNext` and writes its players, round and format into the
 * first row of `tarv`. The work is done on copies, and each refusal returns before the new state
 * is put together, so a refused load changes nothing.
 */
#include "show/up_next.h"

#include <string>
#include <utility>

namespace tarv::show {

namespace {

// Absent, null and other kinds all become "", so that a text of the match shown before does not
// stay in the row.
json::Value textOf(const json::Value* value) {
  return value != nullptr && value->IsString() ? *value : json::Value("");
}

}  // namespace

Ruling LoadUpNext(const json::Value& state) {
  if (!state.IsObject()) return Ruling::Refused(409, "the state is not an object");
  const json::Value* upNext = state.Find("upNext");
  if (upNext != nullptr && !upNext->IsArray()) {
    return Ruling::Refused(409, "upNext is not a list");
  }
  if (upNext == nullptr || upNext->AsArray().empty()) {
    return Ruling::Refused(409, "up next is empty");
  }
  const json::Value& match = upNext->AsArray().front();
  if (!match.IsObject()) return Ruling::Refused(409, "upNext/0 is not a match");
  const json::Value* rows = state.Find("tarv");
  if (rows == nullptr || !rows->IsArray() || rows->AsArray().empty() ||
      !rows->AsArray().front().IsObject()) {
    return Ruling::Refused(409, "the state has no players' row (/tarv/0)");
  }
  // Starts from the old row, so members not set below keep their values.
  json::Value row = rows->AsArray().front();
  for (const char* side : {"1", "2"}) {
    const std::string key = std::string("p") + side;
    const json::Value* player = match.Find(key);
    if (player == nullptr || !player->IsObject()) {
      return Ruling::Refused(409, "upNext/0/" + key + " is not a player");
    }
    for (const PlayerMember& member : kPlayerMembers) {
      const json::Value* value = player->Find(member.upNext);
      if (value != nullptr && !value->IsNull() && !value->IsString()) {
        return Ruling::Refused(
            409, "upNext/0/" + key + "/" + std::string(member.upNext) + " is not text");
      }
      // For side "2", the member "name" lands in "pName2". A value that is neither text nor null
      // was refused just above, so textOf blanks only missing and null ones here.
      row = WithMember(std::move(row), std::string(member.row) + side, textOf(value));
    }
    row = WithMember(std::move(row), std::string("pScore") + side, 0);
    row = WithMember(std::move(row), std::string("pLosers") + side, false);
  }
  row = WithMember(std::move(row), "round", textOf(match.Find("round")));
  if (const json::Value* format = match.Find("format")) {
    row = WithMember(std::move(row), "format", *format);
  }
  json::Array newRows = rows->AsArray();
  newRows.front() = std::move(row);
  // The last match leaves an empty list, which the next load refuses as empty.
  json::Array left(upNext->AsArray().begin() + 1, upNext->AsArray().end());
  // Counts `left` here because the list is moved into the state below.
  json::Value answer = json::Object::FromMembers(
      {{"left", static_cast<std::int64_t>(left.size())}, {"loaded", match}});
  json::Value after = WithMember(state, "tarv", std::move(newRows));
  after = WithMember(std::move(after), "upNext", std::move(left));
  return Ruling::Changed(std::move(after), std::move(answer));
}

}  // namespace tarv::show
