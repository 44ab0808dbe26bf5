// A task run at a fixed period on a thread of its own, from construction
// until destruction. The destructor stops the thread and waits for a run in
// progress to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarv::util {

class Periodic {
 public:
  // Runs `task` every `period`, the first time one period from now.
  Periodic(std::chrono::milliseconds period, std::function<void()> task);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by `mu_`
  std::thread thread_;
};

}  // namespace tarv::util
