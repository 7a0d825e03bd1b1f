#pragma once
// Keeps floods of one kind of log line (refused sessions, for example) out of
// the log: the first line of a kind is written, further lines of that kind
// within the interval are only counted, and once the interval is over one
// summary line "<message> ... repeated N times" reports them (written with
// the next line admitted after the interval; the filter has no thread).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace norva {

class TNorvaLogRepeatFilter {
public:
  struct TLine {
    std::string Category;
    std::string Message;
  };
  using TClock = std::function<int64_t()>;  // milliseconds, monotonic

  explicit TNorvaLogRepeatFilter(int64_t intervalMs = 10000, TClock clock = nullptr);

  // Whether a line with this message (its kind) is to be written now.
  // summaries receives the summary lines of kinds whose interval is over;
  // the caller writes them.
  bool Admit(const std::string& category, const std::string& message, std::vector<TLine>& summaries);

private:
  struct TKind {
    std::string Category;
    int64_t Start = 0;
    int64_t Repeats = 0;
  };
  static TLine Summary(const std::string& message, const TKind& kind);
  int64_t Now() const;

  const int64_t FIntervalMs;
  TClock FClock;
  std::mutex FLock;
  std::unordered_map<std::string, TKind> FKinds;
  int64_t FNextSweep = 0;
};

}  // namespace norva
