// TNorvaGUIServerStats: server-wide counters read by the control commands,
// the status displays and the metrics page. Every counter is atomic; none
// needs a lock. Each is counted at one place, named beside it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace norva {

// What a request was, as the metrics tell them apart (counted by the router).
enum class TNorvaRequestKind : uint8_t {
  Page,     // a session's page: a new session's bootstrap page or a reload
  Event,    // an event or data request of a session (AJAX or "HandleEvent")
  File,     // a document with a "." (file server)
  Control,  // a node-mode control command
  Other,    // everything else: paused server, hooks, other methods, errors before routing
};
constexpr size_t kRequestKinds = 5;

// Session admission limits that refused (or, one per PC, replaced) a session
// (counted by the router).
enum class TNorvaLimitRefusal : uint8_t { MaxSessions, Flood, OnePerIP, OnePerPC };
constexpr size_t kLimitRefusals = 4;

// Termination reasons are one byte, numbered as trUnknown .. trOnePerPC in
// core/managed_session.h; a reason outside that range counts as 0.
constexpr size_t kTerminationReasons = 8;

// Fixed-bucket latency histogram (upper bounds in seconds, the last bucket
// is +Inf).
class TNorvaLatencyHistogram {
public:
  static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   10};

  void Observe(std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    size_t i = 0;
    while (i < kBounds.size() && seconds > kBounds[i]) ++i;
    ++FBuckets[i];
    FSumNanos += elapsed.count();
  }
  // Observations in bucket i alone (not cumulative); i == kBounds.size() is +Inf.
  int64_t Bucket(size_t i) const { return FBuckets[i].load(); }
  double SumSeconds() const { return static_cast<double>(FSumNanos.load()) / 1e9; }

private:
  std::array<std::atomic<int64_t>, kBounds.size() + 1> FBuckets{};
  std::atomic<int64_t> FSumNanos{0};
};

class TNorvaGUIServerStats {
public:
  // Status codes 0 to 999 (700 is the purged node's); others count as 0.
  static constexpr int kStatusSlots = 1000;

  std::atomic<int64_t> Requests{0};             // HTTP requests handled
  std::atomic<int> SessionRequestsInFlight{0};  // session dispatches under way
  std::atomic<int> OpenConnections{0};
  std::atomic<int> PeakConnections{0};
  std::atomic<int64_t> RefusedConnections{0};  // over MaxConnections or MaxConnectionsPerIP (HTTP server)
  std::atomic<int64_t> BytesSent{0};
  std::atomic<int64_t> BytesReceived{0};
  std::atomic<double> CompressionRatio{0};
  std::atomic<int64_t> PurgedFiles{0};
  std::atomic<int64_t> PurgedFolders{0};
  // Sessions (counted by the GUI session when it is constructed and
  // destroyed); the sessions alive are the difference.
  std::atomic<int64_t> SessionsCreated{0};
  std::array<std::atomic<int64_t>, kTerminationReasons> SessionsEnded{};
  // Sequence protocol (counted by the GUI session): repeated requests of the
  // browser runtime, the ones answered from the answer cache, and sequence
  // numbers given up as missing so that the session could go on.
  std::atomic<int64_t> RetriedRequests{0};
  std::atomic<int64_t> CachedAnswers{0};
  std::atomic<int64_t> SequenceRecoveries{0};
  std::array<std::atomic<int64_t>, kLimitRefusals> LimitRefusals{};
  TNorvaLatencyHistogram EventLatency;

  // The web control panel's own traffic. It is counted in the figures above
  // as well (the metrics page shows all traffic); the control panel subtracts
  // these so that what it shows is the application's. Counted at the same
  // places as their counterparts.
  std::atomic<int64_t> ControlPanelSessionsCreated{0};
  std::array<std::atomic<int64_t>, kTerminationReasons> ControlPanelSessionsEnded{};
  std::atomic<int64_t> ControlPanelBytesSent{0};
  std::atomic<int64_t> ControlPanelBytesReceived{0};
  TNorvaLatencyHistogram ControlPanelEventLatency;

  void ConnectionOpened() {
    int now = ++OpenConnections;
    int peak = PeakConnections.load();
    while (now > peak && !PeakConnections.compare_exchange_weak(peak, now)) {
    }
  }
  void ConnectionClosed() { --OpenConnections; }

  void SessionEnded(uint8_t reason, bool controlPanel = false) {
    const size_t slot = reason < kTerminationReasons ? reason : 0;
    ++SessionsEnded[slot];
    if (controlPanel) ++ControlPanelSessionsEnded[slot];
  }
  int64_t SessionsEndedTotal() const {
    int64_t n = 0;
    for (const auto& c : SessionsEnded) n += c.load();
    return n;
  }
  void LimitRefused(TNorvaLimitRefusal limit) { ++LimitRefusals[static_cast<size_t>(limit)]; }

  void CountRequest(TNorvaRequestKind kind, int status, bool controlPanel = false) {
    const size_t slot = status >= 0 && status < kStatusSlots ? static_cast<size_t>(status) : 0;
    ++FRequestsByStatus[static_cast<size_t>(kind)][slot];
    if (controlPanel) ++FControlPanelRequests[static_cast<size_t>(kind)][slot];
  }
  int64_t RequestCount(TNorvaRequestKind kind, int status) const {
    return FRequestsByStatus[static_cast<size_t>(kind)][status].load();
  }
  // The part of RequestCount that was the control panel's own.
  int64_t ControlPanelRequestCount(TNorvaRequestKind kind, int status) const {
    return FControlPanelRequests[static_cast<size_t>(kind)][status].load();
  }

private:
  using TStatusCounts = std::array<std::array<std::atomic<int64_t>, kStatusSlots>, kRequestKinds>;
  TStatusCounts FRequestsByStatus{};
  TStatusCounts FControlPanelRequests{};
};

}  // namespace norva
