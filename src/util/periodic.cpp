/*
 * Runs the task on a timed wait that the destructor can cut short through `stopping_`.
 */
#include "util/periodic.h"

namespace tarv::util {

Periodic::Periodic(std::chrono::milliseconds period, std::function<void()> task)
    : thread_([this, period, task = std::move(task)] {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(mu_);
        while (!cv_.wait_until(lock, next, [this] { return stopping_; })) {
          // The lock is released during the task so that the destructor can set the flag
          // meanwhile; the loop sees it before waiting again.
          lock.unlock();
          task();
          lock.lock();
          // A run that overran its period is not made up for.
          next = std::max(next + period, std::chrono::steady_clock::now());
        }
      }) {}

Periodic::~Periodic() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace tarv::util
