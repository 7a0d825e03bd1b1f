// Termination signals (SIGTERM, SIGINT) delivered to a callback on a thread of
// their own, so the callback may take locks and wake other threads.
#pragma once

#include <functional>

namespace norva {

// Blocks SIGTERM, SIGINT and SIGPIPE in the calling thread (call it before any
// other thread starts, so every thread inherits the mask) and starts the
// watcher thread, which calls onTerminate for each termination signal.
void StartSignalWatcher(std::function<void()> onTerminate);

}  // namespace norva
