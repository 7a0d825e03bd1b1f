#include "admin/log_repeat_filter.h"

#include <chrono>

namespace norva {

namespace {
// Distinct kinds remembered at most; when full, every kind is summarised and
// forgotten, so that a flood of distinct messages cannot grow the table.
constexpr size_t kMaxKinds = 4096;
}  // namespace

TNorvaLogRepeatFilter::TNorvaLogRepeatFilter(int64_t intervalMs, TClock clock)
    : FIntervalMs(intervalMs), FClock(std::move(clock)) {}

int64_t TNorvaLogRepeatFilter::Now() const {
  if (FClock) return FClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TNorvaLogRepeatFilter::TLine TNorvaLogRepeatFilter::Summary(const std::string& message, const TKind& kind) {
  return {kind.Category, message + " ... repeated " + std::to_string(kind.Repeats) + " times"};
}

bool TNorvaLogRepeatFilter::Admit(const std::string& category, const std::string& message,
                                  std::vector<TLine>& summaries) {
  const int64_t now = Now();
  std::lock_guard<std::mutex> g(FLock);
  const bool full = FKinds.size() >= kMaxKinds;
  if (full || now >= FNextSweep) {
    for (auto it = FKinds.begin(); it != FKinds.end();) {
      if (full || now - it->second.Start >= FIntervalMs) {
        if (it->second.Repeats > 0) summaries.push_back(Summary(it->first, it->second));
        it = FKinds.erase(it);
      } else {
        ++it;
      }
    }
    FNextSweep = now + FIntervalMs;
  }
  auto [it, added] = FKinds.try_emplace(message);
  if (added) {
    it->second.Category = category;
    it->second.Start = now;
    return true;
  }
  if (now - it->second.Start >= FIntervalMs) {
    // The kind's interval is over: report what was counted, start anew.
    if (it->second.Repeats > 0) summaries.push_back(Summary(message, it->second));
    it->second = TKind{category, now, 0};
    return true;
  }
  ++it->second.Repeats;
  return false;
}

}  // namespace norva
