/*
 * Turns termination signals into plain callback calls. The signals are blocked, and a detached
 * thread takes them with sigwait and calls onTerminate on each SIGTERM or SIGINT. SIGPIPE is taken
 * and dropped.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace norva {

void StartSignalWatcher(std::function<void()> onTerminate) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onTerminate = std::move(onTerminate)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGTERM || sig == SIGINT) onTerminate();
    }
  }).detach();
}

}  // namespace norva
