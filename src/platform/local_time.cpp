/*
 * Splits a system_clock moment into local calendar fields through localtime_r, keeping the
 * milliseconds separately because time_t holds whole seconds.
 */
#include "platform/local_time.h"

#include <ctime>

namespace norva {

TNorvaLocalTime ToLocalTime(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto since = moment.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto ms = duration_cast<milliseconds>(since - secs).count();
  // duration_cast truncates toward zero, so -0.5 s gives secs 0 and ms -500; this step turns that
  // into secs -1 and ms 500.
  if (ms < 0) {  // moments before 1970: keep the millisecond part positive
    ms += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm parts{};
  localtime_r(&t, &parts);
  TNorvaLocalTime r;
  r.Year = parts.tm_year + 1900;
  r.Month = parts.tm_mon + 1;
  r.Day = parts.tm_mday;
  r.Hour = parts.tm_hour;
  r.Minute = parts.tm_min;
  r.Second = parts.tm_sec;
  r.Millisecond = static_cast<int>(ms);
  return r;
}

TNorvaLocalTime LocalNow() { return ToLocalTime(std::chrono::system_clock::now()); }

}  // namespace norva
