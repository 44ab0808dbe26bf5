// The server's own timed changes: one thread that waits on the steady
// clock for the next moment at which something is due in the state (see
// due_work.h) and then has it done.
//
// The moment is found afresh from the state at start and after every change
// of the state (Rebuild), and is taken as a distance from the server's
// clock, which itself runs on the steady clock: so a change of the PC's
// wall clock neither brings a change forward nor holds one back, and what
// fell due while the server was stopped is due at once. The work checks
// against the state it changes that it is still due, and what it does is
// no longer due after it: it can never be done twice.
//
// The thread is the schedule's own and may block (the work waits on the
// store's locks); Rebuild only marks the schedule for it, never blocks, and
// may be called from any thread, the work's own included. Stop (or the
// destructor) ends the thread, waiting for work in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarv::show {

class Schedule {
 public:
  // `nextDue` gives the next due moment in the state as it is now (epoch
  // ms of the server's clock; nothing when none is), `now` the server's
  // clock, `work` does what is due. All three are called on the schedule's
  // thread only, from Start on.
  Schedule(std::function<std::optional<std::int64_t>()> nextDue, std::function<std::int64_t()> now,
           std::function<void()> work);
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // Starts the thread, which finds the first moment at once. Called once.
  void Start();
  // Ends the thread once work in progress is done; nothing runs after it.
  // Again, or without a Start, it does nothing; the destructor stops too.
  void Stop();

  // The state has changed: the next moment is found again.
  void Rebuild();

 private:
  void run();

  const std::function<std::optional<std::int64_t>()> nextDue_;
  const std::function<std::int64_t()> now_;
  const std::function<void()> work_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stale_ = true;  // guarded by `mu_`: a Rebuild since the moment was found
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarv::show
