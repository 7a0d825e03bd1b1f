#include "http/http_text.h"
#include "server/timed_key_list.h"

namespace norva {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TNorvaTimedKeyList::TNorvaTimedKeyList() : FClock(SteadyMs) {}
TNorvaTimedKeyList::TNorvaTimedKeyList(TClock clock) : FClock(std::move(clock)) {}

// Expired entries are dropped lazily: the key looked up is always checked
// against its own time to live, and the rest of the table is swept at most
// once a second so that a lookup costs the same however many keys exist.
void TNorvaTimedKeyList::PruneExpired(int64_t now) {
  if (now - FLastPrune < 1000 && FEntries.size() < 4096) return;
  FLastPrune = now;
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    if (now - it->second.LastMatch > it->second.TimeToLive)
      it = FEntries.erase(it);
    else
      ++it;
  }
}

bool TNorvaTimedKeyList::IsRecentKey(std::string_view key, int64_t timeToLiveMs) {
  if (httptext::Trim(key).empty()) return false;
  std::string k(key.substr(0, kMaxKeyLength));
  std::lock_guard<std::mutex> guard(FLock);
  const int64_t now = FClock();
  PruneExpired(now);
  auto it = FEntries.find(k);
  if (it != FEntries.end()) {
    if (now - it->second.LastMatch > it->second.TimeToLive) {
      FEntries.erase(it);
    } else if (timeToLiveMs == 0) {
      FEntries.erase(it);
    } else {
      it->second.LastMatch = now;
      return true;
    }
  }
  if (timeToLiveMs > 0) FEntries[k] = TEntry{now, timeToLiveMs};
  return false;
}

size_t TNorvaTimedKeyList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return FEntries.size();
}

}  // namespace norva
