/*
 * Keeps one entry per client address under a single mutex. Failed raises the address's failure
 * count and sets the time until which Wait reports a nonzero remainder. Succeeded drops the entry,
 * and Prune keeps the map below kMaxAddresses. Callers ask Wait before checking a password, then
 * call Failed or Succeeded with the outcome.
 */
#include "monitor/login_throttle.h"

#include <algorithm>

namespace norva {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

milliseconds TNorvaLoginThrottle::Wait(const std::string& address, TClock::time_point now) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FEntries.find(address);
  if (it == FEntries.end() || it->second.until <= now) return milliseconds(0);
  return duration_cast<milliseconds>(it->second.until - now);
}

milliseconds TNorvaLoginThrottle::Failed(const std::string& address, TClock::time_point now) {
  std::lock_guard<std::mutex> g(FLock);
  if (FEntries.size() >= kMaxAddresses) Prune(now);
  TEntry& e = FEntries[address];
  // A failure more than kForgetAfter after the previous one restarts the count, so the increment
  // below makes it one and the wait falls back to one second.
  if (e.failures > 0 && now - e.last > kForgetAfter) e.failures = 0;
  ++e.failures;
  e.last = now;
  // 1, 2, 4, ... seconds; the shift is bounded before it could overflow.
  const std::chrono::seconds backOff =
      std::min<std::chrono::seconds>(kMaxBackOff, std::chrono::seconds(int64_t{1} << std::min(e.failures - 1, 30)));
  // Example: the fourth failure in a row earns 2^3 = 8 s. The seventh would earn 2^6 = 64 s, which
  // is cut to the 60 s of kMaxBackOff. Wait reports what remains of that time.
  e.until = now + backOff;
  return duration_cast<milliseconds>(backOff);
}

void TNorvaLoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> g(FLock);
  FEntries.erase(address);
}

// Runs with FLock already held by Failed. Entries quiet for longer than kForgetAfter go first,
// since they would restart at one failure anyway.
void TNorvaLoginThrottle::Prune(TClock::time_point now) {
  for (auto it = FEntries.begin(); it != FEntries.end();)
    it = now - it->second.last > kForgetAfter ? FEntries.erase(it) : std::next(it);
  // Still full (a flood of addresses): forget the one quiet for longest.
  while (FEntries.size() >= kMaxAddresses) {
    auto oldest = std::min_element(FEntries.begin(), FEntries.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    FEntries.erase(oldest);
  }
}

}  // namespace norva
