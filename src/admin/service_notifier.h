#pragma once
// Start-up, stop and liveness reports to the service manager (systemd's
// notification socket, Type=notify). When the process was not started by a
// service manager that asked for them (no NOTIFY_SOCKET), every call does
// nothing.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace norva {

class TServiceNotifier {
public:
  // Starts the watchdog timer when the service manager asked for one
  // (WATCHDOG_USEC): "WATCHDOG=1" at half of that interval until destruction.
  TServiceNotifier();
  ~TServiceNotifier();
  TServiceNotifier(const TServiceNotifier&) = delete;
  TServiceNotifier& operator=(const TServiceNotifier&) = delete;

  // "READY=1": the listener is up.
  void Ready(const std::string& status);
  // "STOPPING=1": shutdown has begun.
  void Stopping(const std::string& status);
  // A "STATUS=" line alone (shown by systemctl status).
  void Status(const std::string& status);

private:
  void Send(const std::string& state);
  void WatchdogLoop(long long intervalUs);

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FWatchdog;
};

}  // namespace norva
