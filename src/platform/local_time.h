#pragma once

#include <chrono>

namespace norva {

// A wall-clock moment broken down in the machine's local time zone.
struct TNorvaLocalTime {
  int Year = 0;    // e.g. 2021
  int Month = 0;   // 1..12
  int Day = 0;     // 1..31
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  int Second = 0;  // 0..60
  int Millisecond = 0;
};

TNorvaLocalTime ToLocalTime(std::chrono::system_clock::time_point moment);
TNorvaLocalTime LocalNow();

}  // namespace norva
