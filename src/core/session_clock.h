#pragma once
// Date-times of the session registry, written as days since 1899-12-30.
#include <cstdint>

namespace norva {

// Now in days since 1899-12-30 on the UTC time line. Session last-access times
// use it so that a daylight-saving change of the local clock neither expires
// every session at once nor keeps them an hour longer.
double SessionNowDays();

// Now in days since 1899-12-30 in local time (used for the time part of
// session identifiers).
double LocalNowDays();

// Whole milliseconds between two day values (truncated).
int64_t ElapsedMs(double fromDays, double toDays);

constexpr double kMsPerDay = 86400000.0;

}  // namespace norva
