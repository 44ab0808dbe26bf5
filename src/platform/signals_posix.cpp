/*
 * Turns SIGINT and SIGTERM into one callback: blocked signals stay pending until a detached thread
 * takes the first with sigwait.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/signals.h"

namespace tarv::platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchStopSignals(std::function<void()> onStop) {
  // The thread started below inherits this mask, and sigwait needs its signals blocked.
  BlockStopSignals();
  const sigset_t set = stopSignals();
  std::thread([set, onStop = std::move(onStop)] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onStop();
    // Later signals stay blocked and pending: they change nothing.
  }).detach();
}

}  // namespace tarv::platform
