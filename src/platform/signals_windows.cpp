#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace tarv::platform {

namespace {

std::function<void()> stopAction;
std::once_flag stopOnce;
HANDLE stopDone = nullptr;

void runStop() {
  std::call_once(stopOnce, [] {
    std::thread([] {
      stopAction();
      ::SetEvent(stopDone);
    }).detach();
  });
}

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      runStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: let the shutdown run first.
      runStop();
      ::WaitForSingleObject(stopDone, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Console events reach a handler only once one is installed, and the
// default one ends the process: nothing to hold back before that.
void BlockStopSignals() {}

void WatchStopSignals(std::function<void()> onStop) {
  stopAction = std::move(onStop);
  stopDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(consoleHandler, TRUE);
}

}  // namespace tarv::platform
