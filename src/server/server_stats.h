// TNorvaGUIServerStats: server-wide counters read by the control commands and
// the status displays. Every counter is atomic; none needs a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace norva {

class TNorvaGUIServerStats {
public:
  std::atomic<int64_t> Requests{0};             // HTTP requests handled
  std::atomic<int> SessionRequestsInFlight{0};  // session dispatches under way
  std::atomic<int> OpenConnections{0};
  std::atomic<int> PeakConnections{0};
  std::atomic<int64_t> BytesSent{0};
  std::atomic<int64_t> BytesReceived{0};
  std::atomic<double> CompressionRatio{0};
  std::atomic<int64_t> PurgedFiles{0};
  std::atomic<int64_t> PurgedFolders{0};

  void ConnectionOpened() {
    int now = ++OpenConnections;
    int peak = PeakConnections.load();
    while (now > peak && !PeakConnections.compare_exchange_weak(peak, now)) {
    }
  }
  void ConnectionClosed() { --OpenConnections; }
};

}  // namespace norva
