/*
 * Takes the clients' reports that their stinger covers the picture, and passes on the first from
 * each client for the current request. Report checks the request against the state, records the
 * client under the lock, then tells the others. Latest hands out the last report that was
 * accepted.
 */
#include "show/stinger_cover.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarv::show {

StingerCover::StingerCover(std::function<std::optional<double>()> currentRequest,
                           std::function<void(const json::Value&)> tell)
    : currentRequest_(std::move(currentRequest)), tell_(std::move(tell)) {}

std::optional<StingerCover::Cover> StingerCover::Report(std::uint64_t client,
                                                        const json::Value& payload, std::int64_t at,
                                                        Clock::time_point steadyAt) {
  const json::Value* requestId = payload.IsObject() ? payload.Find("requestId") : nullptr;
  if (requestId == nullptr || !requestId->IsNumber()) return std::nullopt;
  const double request = requestId->AsDouble();
  // Read before the lock: the store has locks of its own.
  const std::optional<double> current = currentRequest_();
  if (!current || *current != request) return std::nullopt;
  Cover cover{request, client, at, steadyAt};
  {
    std::lock_guard lock(mu_);
    // A new request starts an empty list, so a client that reported request 7 can report 8 as
    // well.
    if (request_ != request) {
      request_ = request;
      reported_.clear();
    }
    if (std::find(reported_.begin(), reported_.end(), client) != reported_.end()) {
      return std::nullopt;
    }
    reported_.push_back(client);
    // Stays in place when the request changes, until a report for the new one is accepted.
    latest_ = cover;
  }
  // Called after the lock is released, so that `tell_` may itself call Latest without a deadlock.
  tell_(json::Object::FromMembers({{"at", at}, {"client", client}, {"requestId", request}}));
  return cover;
}

std::optional<StingerCover::Cover> StingerCover::Latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

std::optional<double> StingerRequestOf(const json::Value& state) {
  const json::Value* id = state.IsObject() ? state.Find("stingerRequestId") : nullptr;
  if (id == nullptr || !id->IsNumber() || !std::isfinite(id->AsDouble())) return std::nullopt;
  return id->AsDouble();
}

}  // namespace tarv::show
