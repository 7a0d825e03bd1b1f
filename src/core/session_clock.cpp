/*
 * Gives registry times as day counts since 1899-12-30, from the system clock in microseconds, in
 * UTC or in local time.
 */
#include "core/session_clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace norva {

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30

double UnixMsNow() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
         1000.0;
}
}  // namespace

double SessionNowDays() { return kUnixEpochDays + UnixMsNow() / kMsPerDay; }

double LocalNowDays() {
  double ms = UnixMsNow();
  std::time_t t = static_cast<std::time_t>(ms / 1000.0);
  std::tm local{};
  localtime_r(&t, &local);
  // The offset of the current instant is added, so a value taken just after a daylight-saving
  // change jumps by the change.
  return kUnixEpochDays + (ms + static_cast<double>(local.tm_gmtoff) * 1000.0) / kMsPerDay;
}

int64_t ElapsedMs(double fromDays, double toDays) {
  // Half a day (0.5) gives 43200000; the result is negative when toDays is earlier.
  return static_cast<int64_t>(std::trunc((toDays - fromDays) * kMsPerDay));
}

}  // namespace norva
