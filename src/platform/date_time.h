#pragma once

#include <cstdint>

namespace norva {

// Date-time as days since 1899-12-30 00:00 with the time of day as fraction.
// Unless stated otherwise a TDateTime is in the machine's local time.
using TDateTime = double;

// Current local date-time.
TDateTime NowLocal();
// Current UTC date-time.
TDateTime NowUTC();
// Conversions between seconds since 1970-01-01 UTC and local TDateTime.
TDateTime UnixToLocalDateTime(double UnixSeconds);
double LocalDateTimeToUnix(TDateTime Local);
// Conversions between UTC TDateTime and seconds since 1970-01-01 UTC.
TDateTime UnixToUTCDateTime(double UnixSeconds);
double UTCDateTimeToUnix(TDateTime UTC);
// Local <-> UTC for a given moment (uses the zone rules valid at that moment).
TDateTime LocalToUTC(TDateTime Local);
TDateTime UTCToLocal(TDateTime UTC);

// Builds a date-time from its parts (no validation beyond normalisation).
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0,
                         int Millisecond = 0);
// Breaks a date-time into its parts.
void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second,
                    int& Millisecond, int& DayOfWeek /* 0 = Sunday */);

// Milliseconds of a monotonic clock (never goes back; not the wall clock).
std::int64_t TickCount64();

}  // namespace norva
