/*
 * Extends one reading of the wall clock with the time that the steady clock has counted since.
 * ServerNowMillis and SteadyAt convert in opposite directions around the same anchor, and
 * whichever is called first fixes it.
 */
#include "realtime/server_clock.h"

namespace tarv::realtime {

namespace {

struct Anchor {
  std::int64_t epochMillis;
  std::chrono::steady_clock::time_point steady;
};

const Anchor& anchor() {
  // A local static is initialised once even when threads race to it, so all callers convert with
  // the same pair.
  static const Anchor kAnchor{std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count(),
                              std::chrono::steady_clock::now()};
  return kAnchor;
}

}  // namespace

std::int64_t ServerNowMillis() {
  const Anchor& a = anchor();
  return a.epochMillis + std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - a.steady)
                             .count();
}

std::chrono::steady_clock::time_point SteadyAt(std::int64_t epochMillis) {
  const Anchor& a = anchor();
  // With an anchor at 1000000, an `epochMillis` of 1000500 gives the anchor's steady time plus 500
  // ms.
  return a.steady + std::chrono::milliseconds(epochMillis - a.epochMillis);
}

std::optional<json::Value> ClockPong(const json::Value& payload, std::int64_t nowMillis) {
  const json::Value* t = payload.IsObject() ? payload.Find("t") : nullptr;
  if (t == nullptr || !t->IsNumber()) return std::nullopt;
  return json::Object::FromMembers({{"server", nowMillis}, {"t", *t}});
}

}  // namespace tarv::realtime
