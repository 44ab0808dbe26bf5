#include "show/schedule.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarv::show {

namespace {

constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace

Schedule::Schedule(std::function<std::optional<std::int64_t>()> nextDue,
                   std::function<std::int64_t()> now, std::function<void()> work)
    : nextDue_(std::move(nextDue)), now_(std::move(now)), work_(std::move(work)) {}

Schedule::~Schedule() { Stop(); }

void Schedule::Start() {
  thread_ = std::thread([this] { run(); });
}

void Schedule::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Schedule::Rebuild() {
  {
    std::lock_guard lock(mu_);
    stale_ = true;
  }
  wake_.notify_all();
}

void Schedule::run() {
  // The next moment; kNever for none.
  std::int64_t due = kNever;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (stale_) {
      stale_ = false;
      // The state is read outside the lock: a Rebuild meanwhile marks the
      // moment stale again.
      lock.unlock();
      due = nextDue_().value_or(kNever);
      lock.lock();
      continue;
    }
    if (due == kNever) {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    const std::int64_t now = now_();
    lock.lock();
    if (stopping_ || stale_) continue;
    if (now < due) {
      // A distance on the steady clock, taken now: the wall clock plays
      // no part in when it ends. A moment far off is looked at again now
      // and then, as a time point that far would overflow.
      const auto wait = std::chrono::milliseconds(std::min(due - now, kLongestWaitMs));
      wake_.wait_until(lock, std::chrono::steady_clock::now() + wait);
      continue;
    }
    // Done once; the change it makes (if any) rebuilds the schedule.
    due = kNever;
    lock.unlock();
    work_();
    lock.lock();
  }
}

}  // namespace tarv::show
