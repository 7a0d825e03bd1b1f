/*
 * Converts between Unix seconds, UTC and local day-fraction date-times, and splits date-times into
 * calendar parts. Local conversions go through Unix seconds plus the zone offset that localtime_r
 * reports for the moment concerned. Calendar parts come from whole day counts relative to 1970,
 * with the time of day handled in whole milliseconds.
 */
#include "platform/date_time.h"

#include <cmath>
#include <ctime>

#include <chrono>

namespace norva {

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double kSecondsPerDay = 86400.0;

// Offset of local time from UTC (seconds) at the given UTC moment.
long UtcOffsetAt(std::time_t Moment) {
  struct tm Tm;
  localtime_r(&Moment, &Tm);
  // tm_gmtoff includes any daylight-saving shift in force at that moment.
  return Tm.tm_gmtoff;
}

double UnixNow() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}
}  // namespace

// Example: Unix 86400 gives 86400 / 86400 + 25569 = 25570, which is 1970-01-02 00:00.
TDateTime UnixToUTCDateTime(double UnixSeconds) { return UnixSeconds / kSecondsPerDay + kUnixEpochDays; }
double UTCDateTimeToUnix(TDateTime UTC) { return (UTC - kUnixEpochDays) * kSecondsPerDay; }

TDateTime UnixToLocalDateTime(double UnixSeconds) {
  // With offset 3600, Unix 0 becomes 25569 + 3600 / 86400, which is 01:00 local time on
  // 1970-01-01.
  long Off = UtcOffsetAt(static_cast<std::time_t>(std::floor(UnixSeconds)));
  return UnixToUTCDateTime(UnixSeconds + Off);
}

double LocalDateTimeToUnix(TDateTime Local) {
  // The first guess reads the local value as if it were UTC, so it is off by the offset.
  double Guess = UTCDateTimeToUnix(Local);
  // The offset depends on the moment; two rounds settle it around changes.
  long Off = UtcOffsetAt(static_cast<std::time_t>(std::floor(Guess)));
  // The offset is read again at the corrected moment, so near a zone change the offset in force at
  // the result is the one applied.
  Off = UtcOffsetAt(static_cast<std::time_t>(std::floor(Guess - Off)));
  return Guess - Off;
}

TDateTime LocalToUTC(TDateTime Local) { return UnixToUTCDateTime(LocalDateTimeToUnix(Local)); }
TDateTime UTCToLocal(TDateTime UTC) { return UnixToLocalDateTime(UTCDateTimeToUnix(UTC)); }
TDateTime NowLocal() { return UnixToLocalDateTime(UnixNow()); }
TDateTime NowUTC() { return UnixToUTCDateTime(UnixNow()); }

namespace {
// Days from civil date (proleptic Gregorian), relative to 1970-01-01.
long long DaysFromCivil(long long Y, unsigned M, unsigned D) {
  // Counts years from March, so the leap day ends the year. For 1970-01-01 this gives year 1969
  // and day of year 306, and the result is 719468 - 719468 = 0.
  Y -= M <= 2;
  const long long Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<long long>(Doe) - 719468;
}

void CivilFromDays(long long Z, int& Y, int& M, int& D) {
  // Inverse of DaysFromCivil: it shifts day 0 to a March 1 so whole 400-year eras can be split
  // off.
  Z += 719468;
  const long long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const long long Yr = static_cast<long long>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = static_cast<int>(Yr + (M <= 2));
}
}  // namespace

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond) {
  long long Days = DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day));
  double Secs = Hour * 3600.0 + Minute * 60.0 + Second + Millisecond / 1000.0;
  // Hours, minutes and seconds become a fraction of a day, so values past their usual range roll
  // into later days.
  return static_cast<double>(Days) + kUnixEpochDays + Secs / kSecondsPerDay;
}

void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second,
                    int& Millisecond, int& DayOfWeek) {
  // Round to whole milliseconds first so 23:59:59.9999 does not show as 60 s.
  long long TotalMs = std::llround((Value - kUnixEpochDays) * kSecondsPerDay * 1000.0);
  // Floor division keeps moments before 1970 on the earlier day. For example, TotalMs = -1 gives
  // Days = -1 and MsOfDay = 86399999, which is 23:59:59.999 on 1969-12-31.
  long long Days = TotalMs >= 0 ? TotalMs / 86400000 : -((-TotalMs + 86399999) / 86400000);
  long long MsOfDay = TotalMs - Days * 86400000;
  CivilFromDays(Days, Year, Month, Day);
  Hour = static_cast<int>(MsOfDay / 3600000);
  Minute = static_cast<int>(MsOfDay / 60000 % 60);
  Second = static_cast<int>(MsOfDay / 1000 % 60);
  Millisecond = static_cast<int>(MsOfDay % 1000);
  // Adding 7 keeps a negative remainder positive, and adding 4 maps day 0 (a Thursday) to 4 when
  // Sunday is 0. For example, Days = -1 gives (-1 + 11) % 7 = 3, a Wednesday.
  DayOfWeek = static_cast<int>(((Days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::int64_t TickCount64() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace norva
