#include "admin/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>

namespace norva {

namespace {
// A status text is one line of the notification message.
std::string StatusLine(const std::string& status) {
  std::string line = "STATUS=";
  for (char c : status) line += c == '\n' || c == '\r' ? ' ' : c;
  return line;
}
}  // namespace

TServiceNotifier::TServiceNotifier() {
  uint64_t usec = 0;
  // > 0 only when WATCHDOG_USEC is set (and WATCHDOG_PID, if set, is ours).
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Half the interval, as the service manager recommends: one late tick
    // still arrives in time.
    const long long interval = static_cast<long long>(usec / 2);
    FWatchdog = std::thread([this, interval] { WatchdogLoop(interval); });
  }
}

TServiceNotifier::~TServiceNotifier() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FWatchdog.joinable()) FWatchdog.join();
}

void TServiceNotifier::Ready(const std::string& status) { Send("READY=1\n" + StatusLine(status)); }

void TServiceNotifier::Stopping(const std::string& status) { Send("STOPPING=1\n" + StatusLine(status)); }

void TServiceNotifier::Status(const std::string& status) { Send(StatusLine(status)); }

void TServiceNotifier::Send(const std::string& state) {
  // Without NOTIFY_SOCKET sd_notify returns 0 and sends nothing; an error is
  // not worth stopping the server for.
  (void)sd_notify(0, state.c_str());
}

void TServiceNotifier::WatchdogLoop(long long intervalUs) {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FWake.wait_for(lock, std::chrono::microseconds(intervalUs), [this] { return FStop; })) {
    lock.unlock();
    Send("WATCHDOG=1");
    lock.lock();
  }
}

}  // namespace norva
