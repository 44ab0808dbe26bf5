#include "show/schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tarv::show {
namespace {

using namespace std::chrono_literals;

// A state of one due moment, which the work takes away, on a clock that
// the test sets.
class Due {
 public:
  std::optional<std::int64_t> next() {
    std::lock_guard lock(mu_);
    return due_;
  }
  std::int64_t now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void set(std::optional<std::int64_t> due, std::int64_t now) {
    std::lock_guard lock(mu_);
    due_ = due;
    now_ = now;
  }
  // Does what is due, once: as the real work, it checks that it is due.
  void work() {
    std::lock_guard lock(mu_);
    ++attempts_;
    if (due_ && *due_ <= now_) {
      due_.reset();
      ++done_;
    }
    changed_.notify_all();
  }
  bool waitForDone(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return done_ >= n; });
  }
  int done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  int attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::int64_t> due_;
  std::int64_t now_ = 0;
  int done_ = 0;
  int attempts_ = 0;
};

TEST(Schedule, WhatFellDueIsDoneAtOnceAndOnlyOnce) {
  Due due;
  due.set(-5'000, 0);
  Schedule schedule([&] { return due.next(); }, [&] { return due.now(); }, [&] { due.work(); });
  schedule.Start();
  ASSERT_TRUE(due.waitForDone(1));
  schedule.Rebuild();
  schedule.Rebuild();
  // A moment later nothing has run again: nothing is due.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(due.done(), 1);
  EXPECT_EQ(due.attempts(), 1);
}

TEST(Schedule, AMomentToComeIsWaitedForOnTheSteadyClock) {
  Due due;
  // The server's clock runs with the steady clock, as ServerNowMillis does.
  const auto start = std::chrono::steady_clock::now();
  const auto steadyMs = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  std::atomic<std::int64_t> dueAt = 150;
  std::atomic<int> done = 0;
  std::atomic<std::int64_t> doneAt = 0;
  Schedule schedule(
      [&]() -> std::optional<std::int64_t> {
        if (dueAt.load() < 0) return std::nullopt;
        return dueAt.load();
      },
      steadyMs,
      [&] {
        if (dueAt.load() >= 0 && steadyMs() >= dueAt.load()) {
          doneAt = steadyMs();
          dueAt = -1;
          ++done;
        }
      });
  schedule.Start();
  while (done.load() == 0 && steadyMs() < 20'000) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(done.load(), 1);
  // Never early.
  EXPECT_GE(doneAt.load(), 150);

  // A moment far off keeps the thread waiting, and the destructor still
  // ends it at once (a test that hangs here fails by its time limit).
  dueAt = std::int64_t{1} << 52;
  schedule.Rebuild();
}

TEST(Schedule, ARebuildFindsAMomentMovedEarlier) {
  Due due;
  due.set(1'000'000'000, 0);
  Schedule schedule([&] { return due.next(); }, [&] { return due.now(); }, [&] { due.work(); });
  schedule.Start();
  due.set(10, 20);
  schedule.Rebuild();
  ASSERT_TRUE(due.waitForDone(1));
  EXPECT_EQ(due.done(), 1);
}

}  // namespace
}  // namespace tarv::show
