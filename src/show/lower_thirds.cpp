/*
 * Decides which lower third is on air and until when. The three actions first read the queue
 * through readQueue, which refuses a wrong shape and keeps just the items that count, and then
 * store a new `onAir` through withOnAir. NextLowerThird and TakeLowerThird differ in how they
 * choose the item and share take for the rest. LowerThirdEndsAt reads the `until` that take wrote,
 * for the timed removal.
 */
#include "show/lower_thirds.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tarv::show {

namespace {

json::Value answer(json::Value onAir) {
  return json::Object::FromMembers({{"onAir", std::move(onAir)}});
}

// The queue of `state`, or the refusal of a queue of the wrong shape. An
// absent queue reads as an empty one.
struct Queue {
  const json::Value* lowerThirds = nullptr;  // nullptr when absent
  // These point into the state that was read, so a Queue must not outlive it.
  std::vector<const json::Value*> items;     // those that count
};

// Whether the pages draw `item`: an object with an id of text, not empty;
// texts that are text (or absent, or null); seconds above 0 (or absent, or
// null).
bool counts(const json::Value& item) {
  const json::Value* id = item.Find("id");
  if (id == nullptr || !id->IsString() || id->AsString().empty()) return false;
  for (const char* key : {"line1", "line2", "image"}) {
    const json::Value* text = item.Find(key);
    if (text != nullptr && !text->IsNull() && !text->IsString()) return false;
  }
  const json::Value* seconds = item.Find("seconds");
  // The finite check keeps an infinite or NaN length away from the rounding in take.
  return seconds == nullptr || seconds->IsNull() ||
         (seconds->IsNumber() && std::isfinite(seconds->AsDouble()) && seconds->AsDouble() > 0);
}

Result<Queue> readQueue(const json::Value& state) {
  if (!state.IsObject()) return Error::New("the state is not an object");
  Queue queue;
  queue.lowerThirds = state.Find("lowerThirds");
  if (queue.lowerThirds == nullptr) return queue;
  if (!queue.lowerThirds->IsObject()) return Error::New("lowerThirds is not an object");
  const json::Value* items = queue.lowerThirds->Find("items");
  if (items == nullptr) return queue;
  if (!items->IsArray()) return Error::New("lowerThirds/items is not a list");
  for (const json::Value& item : items->AsArray()) {
    // Filtering here lets the callers dereference an item's `id` without checking it again.
    if (counts(item)) queue.items.push_back(&item);
  }
  return queue;
}

// Points into the state, or is null when nothing is on air or its `id` is not text.
const std::string* onAirId(const Queue& queue) {
  const json::Value* onAir = queue.lowerThirds ? queue.lowerThirds->Find("onAir") : nullptr;
  const json::Value* id = onAir ? onAir->Find("id") : nullptr;
  return id != nullptr && id->IsString() ? &id->AsString() : nullptr;
}

// `state` with `onAir` set in its queue.
json::Value withOnAir(const json::Value& state, const Queue& queue, json::Value onAir) {
  // Starts from a copy of the stored object, so `items` and other members are kept.
  json::Value lowerThirds = queue.lowerThirds ? *queue.lowerThirds : json::Value(json::Object());
  lowerThirds = WithMember(std::move(lowerThirds), "onAir", std::move(onAir));
  return WithMember(state, "lowerThirds", std::move(lowerThirds));
}

Ruling take(const json::Value& state, const Queue& queue, const json::Value& item,
            std::int64_t now) {
  const json::Value* seconds = item.Find("seconds");
  json::Value until;
  if (seconds != nullptr && seconds->IsNumber()) {
    // At `now` 1000000, 7.5 seconds give 1007500. 100000 seconds are cut to 86400, and the cut
    // comes before the rounding so that the product stays far within 64 bits. Without a number in
    // `seconds`, `until` stays null.
    until = now + std::llround(std::min(seconds->AsDouble(), kMaxLowerThirdSeconds) * 1000);
  }
  json::Value onAir = json::Object::FromMembers(
      {{"id", *item.Find("id")}, {"since", now}, {"until", std::move(until)}});
  // The same `onAir` goes into the state and the answer, so whoever asked sees what is stored.
  return Ruling::Changed(withOnAir(state, queue, onAir), answer(onAir));
}

}  // namespace

Ruling NextLowerThird(const json::Value& state, std::int64_t now) {
  auto queue = readQueue(state);
  if (!queue) return Ruling::Refused(409, queue.error().message());
  const auto& items = queue.value().items;
  if (items.empty()) return Ruling::Refused(409, "there is no lower third to take");
  std::size_t next = 0;
  if (const std::string* id = onAirId(queue.value())) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i]->Find("id")->AsString() == *id) {
        // With a, b and c listed and c on air, (2 + 1) % 3 is 0 and a follows. An id that is not
        // found leaves `next` at 0, and of items with the same id the first is the one matched.
        next = (i + 1) % items.size();
        break;
      }
    }
  }
  return take(state, queue.value(), *items[next], now);
}

Ruling TakeLowerThird(const json::Value& state, std::string_view id, std::int64_t now) {
  auto queue = readQueue(state);
  if (!queue) return Ruling::Refused(409, queue.error().message());
  for (const json::Value* item : queue.value().items) {
    if (item->Find("id")->AsString() == id) return take(state, queue.value(), *item, now);
  }
  return Ruling::Refused(404, "no lower third has the id \"" + std::string(id) + "\"");
}

Ruling LowerThirdOff(const json::Value& state) {
  auto queue = readQueue(state);
  if (!queue) return Ruling::Refused(409, queue.error().message());
  const json::Value* lowerThirds = queue.value().lowerThirds;
  const json::Value* onAir = lowerThirds ? lowerThirds->Find("onAir") : nullptr;
  // Reported as unchanged so that nothing is stored. An `onAir` of another kind than null, even a
  // malformed one, goes on to be cleared.
  if (onAir == nullptr || onAir->IsNull()) return Ruling::Unchanged(answer(nullptr));
  return Ruling::Changed(withOnAir(state, queue.value(), nullptr), answer(nullptr));
}

// Does not go through readQueue, so an `until` is found even when `items` has the wrong shape.
std::optional<std::int64_t> LowerThirdEndsAt(const json::Value& state) {
  const json::Value* lowerThirds = state.Find("lowerThirds");
  const json::Value* onAir = lowerThirds ? lowerThirds->Find("onAir") : nullptr;
  const json::Value* until = onAir ? onAir->Find("until") : nullptr;
  // Beyond what a double holds exactly no clock reaches it.
  if (until == nullptr || !until->IsNumber() || !(std::abs(until->AsDouble()) < 9.0e15)) {
    return std::nullopt;
  }
  // Rounded up so that the item does not go off early: 1000.2 becomes 1001, and at 1000 it is
  // still on air.
  return static_cast<std::int64_t>(std::ceil(until->AsDouble()));
}

}  // namespace tarv::show
