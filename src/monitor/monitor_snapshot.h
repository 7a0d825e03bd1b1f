// What the control panel shows: one snapshot of the server's figures, and a
// fixed ring of samples of the last ten minutes for its charts. The figures
// are read from the server's counters (server/server_stats.h); the control
// panel's own sessions and requests are subtracted, so that what it shows is
// the application's traffic.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/server_resources.h"
#include "server/server_stats.h"

namespace norva {

constexpr size_t kLatencyBuckets = TNorvaLatencyHistogram::kBounds.size() + 1;

// The application's traffic: the server's counters less the control panel's.
struct TNorvaApplicationTraffic {
  int64_t SessionsCreated = 0;
  int64_t SessionsAlive = 0;
  std::array<int64_t, kTerminationReasons> SessionsEnded{};
  std::array<int64_t, kRequestKinds> Requests{};  // by kind, every status
  std::map<int, int64_t> AnswersByStatus;         // every kind; statuses that never counted are left out
  int64_t BytesSent = 0;
  int64_t BytesReceived = 0;
  std::array<int64_t, kLatencyBuckets> EventLatency{};  // per bucket (not cumulative)

  int64_t RequestsTotal() const;
};
TNorvaApplicationTraffic ApplicationTraffic(const TNorvaGUIServerStats& stats);

// The q-quantile (0..1) of a latency histogram in seconds, interpolated
// inside its bucket as Prometheus' histogram_quantile does; 0 without
// observations. Observations above the last bound count as the last bound.
double LatencyQuantile(const std::array<int64_t, kLatencyBuckets>& buckets, double q);

// One row of the live session list. The identifier is shortened: the list
// never carries a whole one (see ShortSessionId).
struct TNorvaMonitorSessionRow {
  std::string Id;  // the whole identifier: kept on the server, never shown
  std::string ShortId;
  std::string Address;
  int64_t AgeSeconds = 0;
  int64_t IdleSeconds = 0;
  int64_t Requests = 0;
  bool Ending = false;  // ended from the control panel, waiting for its next request
};
// The first 6 characters of an identifier (after a node prefix "<n>_") and "...".
std::string ShortSessionId(const std::string& id);
// A log line with every token that may be a session identifier (16 or more
// letters and digits ending in hexadecimal digits) shortened like ShortSessionId.
std::string MaskSessionIds(const std::string& line);

struct TNorvaMonitorSnapshot {
  std::string Title;
  std::string Version;
  std::string ExtVersion;
  bool NodeMode = false;
  int NodeId = -1;
  bool Listening = false;
  bool Draining = false;
  int64_t UptimeSeconds = 0;

  TNorvaApplicationTraffic Traffic;
  std::array<double, kRequestKinds> RequestsPerSecond{};  // over the last sample interval
  double CompressionRatio = 0;
  double LatencyP50 = 0, LatencyP99 = 0;  // seconds
  int ConnectionsOpen = 0, ConnectionsPeak = 0;
  int64_t ConnectionsRefused = 0;
  int64_t PurgedFiles = 0, PurgedFolders = 0;
  TNorvaResourceFigures Resources;
  int Threads = 0;

  int ControlPanelSessions = 0;
  int ThreadPoolSize = 0, WorkersCreated = 0, WorkersBusy = 0, WorkersIdle = 0;
  int RequestsInFlight = 0, MaxRequests = 0, RequestsInProgress = 0;

  std::vector<TNorvaMonitorSessionRow> Sessions;  // application sessions, oldest first
};

// "512 B", "12.3 KB", "4.0 MB", "1.2 GB".
std::string FormatBytes(double bytes);

// One sample of the history.
struct TNorvaMonitorSample {
  std::chrono::system_clock::time_point Time;
  int64_t Sessions = 0;
  double RequestsPerSecond = 0;  // application requests of every kind
  double EventsPerSecond = 0;
};

// A fixed ring of the most recent samples (thread-safe).
class TNorvaMonitorHistory {
public:
  // Ten minutes of samples taken every kSampleInterval.
  static constexpr std::chrono::seconds kSampleInterval{5};
  static constexpr size_t kDefaultCapacity = 600 / kSampleInterval.count();

  explicit TNorvaMonitorHistory(size_t capacity = kDefaultCapacity);
  void Add(const TNorvaMonitorSample& sample);
  // Oldest first.
  std::vector<TNorvaMonitorSample> Samples() const;
  size_t Capacity() const { return FRing.size(); }

private:
  mutable std::mutex FLock;
  std::vector<TNorvaMonitorSample> FRing;
  size_t FNext = 0;
  size_t FCount = 0;
};

// Requests per second by kind between two readings of the totals.
std::array<double, kRequestKinds> RequestRates(const std::array<int64_t, kRequestKinds>& before,
                                               const std::array<int64_t, kRequestKinds>& after, double seconds);

}  // namespace norva
