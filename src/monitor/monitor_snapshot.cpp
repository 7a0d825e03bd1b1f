/*
 * Turns the server's counters into the control panel's figures. ApplicationTraffic subtracts the
 * control panel's own share, and LatencyQuantile and RequestRates derive latency and rate figures
 * from the result. ShortSessionId and MaskSessionIds keep whole session identifiers out of what is
 * shown. TNorvaMonitorHistory stores samples in a mutex-guarded ring that overwrites its oldest
 * entry once full.
 */
#include "monitor/monitor_snapshot.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace norva {

int64_t TNorvaApplicationTraffic::RequestsTotal() const {
  int64_t n = 0;
  for (int64_t r : Requests) n += r;
  return n;
}

TNorvaApplicationTraffic ApplicationTraffic(const TNorvaGUIServerStats& s) {
  TNorvaApplicationTraffic t;
  // Ended before created: a session that ends between the two reads is
  // never counted as ended but not created.
  int64_t ended = 0;
  for (size_t r = 0; r < kTerminationReasons; ++r) {
    t.SessionsEnded[r] = s.SessionsEnded[r].load() - s.ControlPanelSessionsEnded[r].load();
    ended += t.SessionsEnded[r];
  }
  t.SessionsCreated = s.SessionsCreated.load() - s.ControlPanelSessionsCreated.load();
  // Alive is derived as created less ended, and is kept at zero or above.
  t.SessionsAlive = std::max<int64_t>(0, t.SessionsCreated - ended);
  for (size_t k = 0; k < kRequestKinds; ++k)
    for (int code = 0; code < TNorvaGUIServerStats::kStatusSlots; ++code) {
      const auto kind = static_cast<TNorvaRequestKind>(k);
      const int64_t n = s.RequestCount(kind, code) - s.ControlPanelRequestCount(kind, code);
      // A slot where the control panel's count reaches or exceeds the server's adds nothing, so a
      // status with no application answers gets no key in AnswersByStatus.
      if (n <= 0) continue;
      t.Requests[k] += n;
      t.AnswersByStatus[code] += n;
    }
  t.BytesSent = s.BytesSent.load() - s.ControlPanelBytesSent.load();
  t.BytesReceived = s.BytesReceived.load() - s.ControlPanelBytesReceived.load();
  for (size_t i = 0; i < kLatencyBuckets; ++i)
    t.EventLatency[i] = std::max<int64_t>(0, s.EventLatency.Bucket(i) - s.ControlPanelEventLatency.Bucket(i));
  return t;
}

double LatencyQuantile(const std::array<int64_t, kLatencyBuckets>& buckets, double q) {
  int64_t total = 0;
  for (int64_t n : buckets) total += n;
  if (total == 0) return 0;
  const auto& bounds = TNorvaLatencyHistogram::kBounds;
  // Example: q = 0.5 over 10 observations gives rank 5. With buckets {2, 0, 6, ...}, the first is
  // passed (2 < 5) and the empty second is skipped. The third is chosen with share (5 - 2) / 6 =
  // 0.5, halfway between its lower and upper bound.
  const double rank = std::clamp(q, 0.0, 1.0) * static_cast<double>(total);
  int64_t below = 0;
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    if (buckets[i] == 0 || static_cast<double>(below + buckets[i]) < rank) {
      below += buckets[i];
      continue;
    }
    // The last bucket holds observations above every bound and has no upper edge, so it reports
    // the last bound.
    if (i == bounds.size()) return bounds.back();
    const double lower = i == 0 ? 0 : bounds[i - 1];
    const double share = (rank - static_cast<double>(below)) / static_cast<double>(buckets[i]);
    return lower + (bounds[i] - lower) * share;
  }
  return bounds.back();
}

std::string ShortSessionId(const std::string& id) {
  // Example: "3_abcdefghij..." gives start 2 and keeps "3_abcdef" before the "...". An identifier
  // without '_' keeps its first six characters, and substr keeps a shorter one whole.
  const size_t start = id.find('_') == std::string::npos ? 0 : id.find('_') + 1;
  return id.substr(0, start + 6) + "...";
}

namespace {

// Ten letters and digits and the creation time in lower-case hexadecimal
// (core/session_id.h): long, and ending in hexadecimal digits with a digit
// among them, which words and class names do not.
bool LooksLikeSessionId(const std::string& token) {
  constexpr size_t kMinLength = 16, kHexTail = 6;
  if (token.size() < kMinLength) return false;
  bool digit = false;
  // Only the last six characters are checked. Each must be a digit or a lower-case a to f, and at
  // least one of them must be a digit.
  for (size_t i = token.size() - kHexTail; i < token.size(); ++i) {
    const char c = token[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    digit = digit || std::isdigit(static_cast<unsigned char>(c));
  }
  return digit;
}

}  // namespace

std::string MaskSessionIds(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    size_t j = i;
    while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
    if (j == i) {
      out += line[i++];
      continue;
    }
    const std::string token = line.substr(i, j - i);
    out += LooksLikeSessionId(token) ? ShortSessionId(token) : token;
    i = j;
  }
  return out;
}

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t u = 0;
  // Example: 1536 bytes is divided once, giving "1.5 KB". Values under 1024 stay in bytes and are
  // printed without decimals, and TB is the last unit however large the value.
  while (bytes >= 1024 && u + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[u]);
  return buf;
}

// A capacity of zero is raised to one, so the modulo in Add and Samples never divides by zero.
TNorvaMonitorHistory::TNorvaMonitorHistory(size_t capacity) : FRing(std::max<size_t>(capacity, 1)) {}

void TNorvaMonitorHistory::Add(const TNorvaMonitorSample& sample) {
  std::lock_guard<std::mutex> g(FLock);
  FRing[FNext] = sample;
  FNext = (FNext + 1) % FRing.size();
  FCount = std::min(FCount + 1, FRing.size());
}

std::vector<TNorvaMonitorSample> TNorvaMonitorHistory::Samples() const {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<TNorvaMonitorSample> out;
  out.reserve(FCount);
  // Example: a full ring of 120 with FNext 5 starts at index 5, the oldest entry. Before the ring
  // fills, FNext equals FCount and the start is 0.
  const size_t first = (FNext + FRing.size() - FCount) % FRing.size();
  for (size_t i = 0; i < FCount; ++i) out.push_back(FRing[(first + i) % FRing.size()]);
  return out;
}

std::array<double, kRequestKinds> RequestRates(const std::array<int64_t, kRequestKinds>& before,
                                               const std::array<int64_t, kRequestKinds>& after, double seconds) {
  std::array<double, kRequestKinds> rates{};
  if (seconds <= 0) return rates;
  for (size_t k = 0; k < kRequestKinds; ++k)
    rates[k] = static_cast<double>(std::max<int64_t>(0, after[k] - before[k])) / seconds;
  return rates;
}

}  // namespace norva
