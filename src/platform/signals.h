// The console's stop signals: interrupt (Ctrl+C, Ctrl+Break) and terminate
// (SIGTERM; on Windows the console window closed, log-off, system shutdown).
#pragma once

#include <functional>

namespace tarv::platform {

// From now on the stop signals no longer end the process: they wait for
// WatchStopSignals. Call before any other thread starts, since on POSIX the
// signals are blocked for the calling thread and the threads it starts.
void BlockStopSignals();

// The first stop signal, also one that came since BlockStopSignals, calls
// `onStop` once, on a thread of its own; later ones are dropped.
//
// On Windows, a terminate event keeps the console's handler waiting until
// `onStop` has returned, since the system ends the process when the handler
// returns.
void WatchStopSignals(std::function<void()> onStop);

}  // namespace tarv::platform
