#include "http/connection_state.h"

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <utility>

namespace tarv::http {

namespace {

// How long a passed deadline waits while the client's bytes wait unread.
constexpr auto kBehindGrace = std::chrono::seconds(1);

}  // namespace

ConnectionState::ConnectionState(boost::asio::any_io_executor e)
    : executor(std::move(e)), timer(executor) {
  timer.expires_at(kNever);
}

void WatchDeadline(std::shared_ptr<ConnectionState> state) {
  state->timer.async_wait([state](const boost::system::error_code&) mutable {
    if (state->stream == nullptr) return;
    if (Clock::now() >= state->deadline) {
      boost::system::error_code ec;
      if (state->stream->available(ec) > 0 && !ec) {
        // Bytes wait unread: this server fell behind (a long stretch of
        // work on the I/O thread), not the client. Looked at again once
        // the read has had them.
        state->deadline = Clock::now() + kBehindGrace;
      } else {
        state->timedOut = true;
        state->deadline = kNever;
        state->stream->cancel(ec);
      }
    }
    state->timer.expires_at(state->deadline);
    WatchDeadline(std::move(state));
  });
}

void LingerFor(ConnectionState& state, std::optional<std::uint64_t> unread) {
  state.lingers = true;
  state.drainLimit = static_cast<std::size_t>(
      std::min<std::uint64_t>(unread.value_or(kMaxLingerBytes), kMaxLingerBytes));
}

void SetDeadline(ConnectionState& state, Clock::time_point at) {
  state.deadline = at;
  if (at < state.timer.expiry()) state.timer.expires_at(at);
}

void ConnectionSet::Add(std::shared_ptr<ConnectionState> state) {
  std::lock_guard lock(mu_);
  open_.insert(std::move(state));
}

void ConnectionSet::Remove(const std::shared_ptr<ConnectionState>& state) {
  std::lock_guard lock(mu_);
  open_.erase(state);
  cv_.notify_all();
}

void ConnectionSet::ForEach(
    const std::function<void(const std::shared_ptr<ConnectionState>&)>& visit) {
  std::lock_guard lock(mu_);
  for (const auto& state : open_) visit(state);
}

bool ConnectionSet::WaitEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return open_.empty(); });
}

}  // namespace tarv::http
