#pragma once
// Keys remembered for a time to live, used for admission limits (one session
// per address, flood detection) and to answer repeated restart requests once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norva {

class TNorvaTimedKeyList {
public:
  using TClock = std::function<int64_t()>;  // milliseconds, monotonic

  TNorvaTimedKeyList();
  explicit TNorvaTimedKeyList(TClock clock);

  // True when the key was matched within its time to live; a match slides the
  // window (the entry's last match becomes now). Without a live match a new
  // entry is added when timeToLive > 0. timeToLive == 0 removes the key's entry.
  bool IsRecentKey(std::string_view key, int64_t timeToLiveMs);

  size_t Count();

  static constexpr size_t kMaxKeyLength = 80;

private:
  struct TEntry {
    int64_t LastMatch;
    int64_t TimeToLive;
  };
  void PruneExpired(int64_t now);

  TClock FClock;
  std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
  int64_t FLastPrune = 0;
};

}  // namespace norva
