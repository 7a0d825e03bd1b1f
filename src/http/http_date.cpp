#include "http/http_date.h"

#include <cstdio>

#include "http/http_text.h"

namespace norva {

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Format(TDateTime GMT, bool CookieForm) {
  int Y, Mo, D, H, Mi, S, Ms, Dow;
  DecodeDateTime(GMT, Y, Mo, D, H, Mi, S, Ms, Dow);
  char Buf[64];
  std::snprintf(Buf, sizeof(Buf),
                CookieForm ? "%s, %02d-%s-%04d %02d:%02d:%02d GMT" : "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[Dow],
                D, kMonths[Mo - 1], Y, H, Mi, S);
  return Buf;
}
}  // namespace

std::string GMTDateTimeToHttpStr(TDateTime GMT) { return Format(GMT, false); }
std::string LocalDateTimeToHttpStr(TDateTime Local) { return Format(LocalToUTC(Local), false); }
std::string LocalDateTimeToCookieStr(TDateTime Local) { return Format(LocalToUTC(Local), true); }

namespace {

// One "%d" conversion as scanf reads it: blanks, an optional sign, digits.
bool ScanInt(std::string_view T, std::size_t& I, int& Out) {
  std::size_t J = I;
  while (J < T.size() && (T[J] == ' ' || (T[J] >= '\t' && T[J] <= '\r'))) ++J;
  bool Negative = false;
  if (J < T.size() && (T[J] == '+' || T[J] == '-')) Negative = T[J++] == '-';
  std::size_t First = J;
  long long V = 0;
  for (; J < T.size() && T[J] >= '0' && T[J] <= '9'; ++J)
    if (V < 100000000) V = V * 10 + (T[J] - '0');  // larger values are out of range anyway
  if (J == First) return false;
  Out = static_cast<int>(Negative ? -V : V);
  I = J;
  return true;
}

// A time token read like sscanf(T, "%d:%d:%d%c"): hours and minutes are
// required, seconds optional (0), and nothing may follow the seconds.
bool ScanTime(std::string_view T, int& H, int& Mi, int& S) {
  std::size_t I = 0;
  if (!ScanInt(T, I, H) || I >= T.size() || T[I] != ':') return false;
  ++I;
  if (!ScanInt(T, I, Mi)) return false;
  S = 0;
  if (I < T.size() && T[I] == ':') {
    ++I;
    if (ScanInt(T, I, S) && I < T.size()) return false;
  }
  return true;
}

}  // namespace

bool HttpStrToLocalDateTime(std::string_view Text, TDateTime& Local) {
  // Tokens separated by blanks, commas and dashes; the forms differ only in
  // the order of day, month and year, so each token is classified alone.
  auto Separator = [](char C) { return C == ' ' || C == ',' || C == '-' || C == '\t'; };
  int Day = -1, Month = -1, Year = -1, H = -1, Mi = -1, S = -1;
  std::size_t I = 0;
  while (I < Text.size()) {
    while (I < Text.size() && Separator(Text[I])) ++I;
    std::size_t B = I;
    while (I < Text.size() && !Separator(Text[I])) ++I;
    if (I == B) continue;
    std::string_view T = Text.substr(B, I - B);
    if (T.find(':') != std::string_view::npos) {
      if (!ScanTime(T, H, Mi, S)) return false;
      continue;
    }
    bool Digits = true;
    for (char C : T) Digits = Digits && C >= '0' && C <= '9';
    if (Digits) {
      std::int64_t V;
      if (!httptext::ParseInt64(T, V)) return false;
      if (T.size() <= 2 && Day < 0)
        Day = static_cast<int>(V);
      else if (Year < 0)
        Year = static_cast<int>(V < 50 && T.size() <= 2 ? 2000 + V : V < 100 && T.size() <= 2 ? 1900 + V : V);
      else
        return false;
      continue;
    }
    for (int M = 0; M < 12; ++M)
      if (httptext::SameText(T, kMonths[M])) Month = M + 1;
    // Day names, "GMT"/"UTC" and zone text are ignored.
  }
  if (Day < 1 || Day > 31 || Month < 1 || Year < 1601 || Year > 9999 || H < 0 || H > 23 || Mi < 0 || Mi > 59 || S < 0 ||
      S > 60)
    return false;
  Local = UTCToLocal(EncodeDateTime(Year, Month, Day, H, Mi, S > 59 ? 59 : S));
  return true;
}

}  // namespace norva
