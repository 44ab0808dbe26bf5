/*
 * Compares the state before and after a change to find the show's moments, and keeps them as items
 * timed from the list's start. BeginChapters makes the list, WithMoments appends to it, and
 * ChaptersText prints it using ChapterTime. State members that are missing or of the wrong type
 * read as empty or as no moment, so a damaged state yields fewer chapters rather than an error.
 */
#include "broadcast/chapters.h"

#include <charconv>
#include <utility>

#include "show/scenes.h"

namespace tarv::broadcast {

namespace {

// Two digits of `n` (0..99).
void appendTwo(std::string& out, std::int64_t n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

// Absent, non-string and empty all give "", so the name comparisons below treat them alike.
std::string textOf(const json::Value* value) {
  return value != nullptr && value->IsString() ? value->AsString() : std::string();
}

const json::Value* firstRow(const json::Value& state) {
  const json::Value* rows = state.Find("tarv");
  if (rows == nullptr || !rows->IsArray() || rows->AsArray().empty()) return nullptr;
  const json::Value& row = rows->AsArray().front();
  return row.IsObject() ? &row : nullptr;
}

std::string playerName(const json::Value* row, std::string_view member) {
  return row == nullptr ? std::string() : textOf(row->Find(member));
}

// Whether `made` took the first match of `before`'s up next: the list one
// shorter by it, and its players' names on the scoreboard.
bool loadedFromUpNext(const json::Value& before, const json::Value& made) {
  const json::Value* was = before.Find("upNext");
  const json::Value* is = made.Find("upNext");
  if (was == nullptr || !was->IsArray() || was->AsArray().empty()) return false;
  if (is == nullptr || !is->IsArray() || is->AsArray().size() + 1 != was->AsArray().size()) {
    return false;
  }
  const json::Array& list = was->AsArray();
  for (std::size_t i = 0; i < is->AsArray().size(); ++i) {
    // The new list must be the old one shifted by one: [A, B, C] to [B, C] passes, but [A, C],
    // where B was taken out, fails at once because A is not B.
    if (!(is->AsArray()[i] == list[i + 1])) return false;
  }
  const json::Value& match = list.front();
  const json::Value* row = firstRow(made);
  if (!match.IsObject() || row == nullptr) return false;
  const json::Value* p1 = match.Find("p1");
  const json::Value* p2 = match.Find("p2");
  // A first match that was merely deleted from the list is no moment; its players must also stand
  // on the scoreboard.
  return p1 != nullptr && p2 != nullptr && textOf(p1->Find("name")) == playerName(row, "pName1") &&
         textOf(p2->Find("name")) == playerName(row, "pName2");
}

bool bothNamesChanged(const json::Value& before, const json::Value& made) {
  const json::Value* was = firstRow(before);
  const json::Value* is = firstRow(made);
  if (is == nullptr) return false;
  // Both must differ, so correcting one player's spelling adds no chapter, while swapping the two
  // sides does. A state that had no row before counts as having two empty names.
  return playerName(was, "pName1") != playerName(is, "pName1") &&
         playerName(was, "pName2") != playerName(is, "pName2");
}

json::Value item(std::int64_t at, std::string title) {
  return json::Object::FromMembers({{"at", at}, {"title", std::move(title)}});
}

}  // namespace

std::string ChapterTime(std::int64_t ms) {
  // Part seconds are dropped: 3,725,999 ms is 3725 s, which gives 1 hour, 62 % 60 = 2 minutes and
  // 5 seconds, "1:02:05".
  const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
  const std::int64_t hours = seconds / 3600;
  std::string out;
  if (hours > 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, hours).ptr;
    out.append(digits, end);
    out += ':';
  }
  appendTwo(out, seconds / 60 % 60);
  out += ':';
  appendTwo(out, seconds % 60);
  return out;
}

std::string SceneTitle(std::string_view scene) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"starting", "Starting soon"}, {"game", "Game"},       {"casters", "Casters"},
      {"break", "Be right back"},    {"victory", "Victory"}, {"ending", "Thanks for watching"},
  };
  for (const auto& [name, title] : kTitles) {
    if (name == scene) return std::string(title);
  }
  // A scene without a title in the table goes by its own name.
  return std::string(scene);
}

std::optional<std::string> MatchTitle(const json::Value& state) {
  const json::Value* row = firstRow(state);
  if (row == nullptr) return std::nullopt;
  std::string title = textOf(row->Find("round"));
  if (!title.empty()) title += ": ";
  title += playerName(row, "pName1") + " vs " + playerName(row, "pName2");
  return title;
}

json::Value BeginChapters(json::Value state, std::string_view by, std::int64_t now) {
  json::Array items;
  // The scene is the one in the state now, even when `now` is an earlier start worked out after a
  // reconnect.
  items.push_back(item(0, SceneTitle(show::SceneOf(state))));
  if (json::Object* o = state.MutableObject()) {
    o->Set("chapters", json::Object::FromMembers(
                           {{"startedAt", now}, {"by", by}, {"items", std::move(items)}}));
  }
  return state;
}

json::Value WithMoments(const json::Value& before, json::Value made, std::int64_t now) {
  const json::Value* chapters = made.Find("chapters");
  const json::Value* had = before.Find("chapters");
  // Equal lists mean that the change left the chapters alone. Without this test, an undo that
  // brings back an older list and scene would gain an item for the scene it returns to.
  if (chapters == nullptr || had == nullptr || !(*chapters == *had)) return made;
  const json::Value* startedAt = chapters->Find("startedAt");
  const json::Value* items = chapters->Find("items");
  if (startedAt == nullptr || !startedAt->IsNumber() || items == nullptr || !items->IsArray()) {
    return made;
  }
  // With a start of 1,000,000 and a change at 1,090,000 this is 90,000, printed as "01:30".
  const auto at = now - static_cast<std::int64_t>(startedAt->AsDouble());
  json::Array added = items->AsArray();
  const std::size_t count = added.size();
  if (show::SceneOf(before) != show::SceneOf(made)) {
    added.push_back(item(at, SceneTitle(show::SceneOf(made))));
  }
  // Either sign gives one item, not two. The up next test catches a match that keeps a player,
  // such as A vs B followed by A vs C, where only one name changes.
  if (loadedFromUpNext(before, made) || bothNamesChanged(before, made)) {
    if (auto title = MatchTitle(made)) added.push_back(item(at, std::move(*title)));
  }
  if (added.size() == count) return made;
  // The list is copied before it is set, because `chapters` points into `made`, which the next
  // lines alter.
  json::Value list = *chapters;
  list.MutableObject()->Set("items", std::move(added));
  made.MutableObject()->Set("chapters", std::move(list));
  return made;
}

std::string ChaptersText(const json::Value& chapters) {
  const json::Value* items = chapters.Find("items");
  if (items == nullptr || !items->IsArray()) return {};
  std::string text;
  for (const json::Value& entry : items->AsArray()) {
    const json::Value* at = entry.Find("at");
    const json::Value* title = entry.Find("title");
    // A malformed entry is skipped and the rest are still printed.
    if (at == nullptr || !at->IsNumber() || title == nullptr || !title->IsString()) continue;
    text += ChapterTime(static_cast<std::int64_t>(at->AsDouble()));
    text += ' ';
    // One line each, whatever a player's name holds.
    for (char c : title->AsString()) text += c == '\n' || c == '\r' ? ' ' : c;
    text += '\n';
  }
  return text;
}

}  // namespace tarv::broadcast
