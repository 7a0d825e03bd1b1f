#include "http/http_date.h"

#include <cstdio>
#include <vector>

#include "http/http_text.h"

namespace norva {

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Format(TDateTime GMT, bool CookieForm) {
  int Y, Mo, D, H, Mi, S, Ms, Dow;
  DecodeDateTime(GMT, Y, Mo, D, H, Mi, S, Ms, Dow);
  char Buf[64];
  std::snprintf(Buf, sizeof(Buf), CookieForm ? "%s, %02d-%s-%04d %02d:%02d:%02d GMT" : "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[Dow], D, kMonths[Mo - 1], Y, H, Mi, S);
  return Buf;
}
}  // namespace

std::string GMTDateTimeToHttpStr(TDateTime GMT) { return Format(GMT, false); }
std::string LocalDateTimeToHttpStr(TDateTime Local) { return Format(LocalToUTC(Local), false); }
std::string LocalDateTimeToCookieStr(TDateTime Local) { return Format(LocalToUTC(Local), true); }

bool HttpStrToLocalDateTime(std::string_view Text, TDateTime& Local) {
  // Tokens separated by blanks, commas and dashes; the forms differ only in
  // the order of day, month and year, so each token is classified alone.
  std::vector<std::string_view> Tokens;
  std::size_t I = 0;
  while (I < Text.size()) {
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == ',' || Text[I] == '-' || Text[I] == '\t')) ++I;
    std::size_t B = I;
    while (I < Text.size() && !(Text[I] == ' ' || Text[I] == ',' || Text[I] == '-' || Text[I] == '\t')) ++I;
    if (I > B) Tokens.push_back(Text.substr(B, I - B));
  }
  int Day = -1, Month = -1, Year = -1, H = -1, Mi = -1, S = -1;
  for (std::string_view T : Tokens) {
    if (T.find(':') != std::string_view::npos) {
      int A, B, C = 0;
      char Tail;
      std::string Tmp(T);
      int N = std::sscanf(Tmp.c_str(), "%d:%d:%d%c", &A, &B, &C, &Tail);
      if (N < 2 || N > 3) return false;
      H = A;
      Mi = B;
      S = C;
      continue;
    }
    bool Digits = !T.empty();
    for (char C : T) Digits = Digits && C >= '0' && C <= '9';
    if (Digits) {
      std::int64_t V;
      if (!httptext::ParseInt64(T, V)) return false;
      if (T.size() <= 2 && Day < 0) Day = static_cast<int>(V);
      else if (Year < 0) Year = static_cast<int>(V < 50 && T.size() <= 2 ? 2000 + V : V < 100 && T.size() <= 2 ? 1900 + V : V);
      else return false;
      continue;
    }
    bool Known = false;
    for (int M = 0; M < 12; ++M)
      if (httptext::SameText(T, kMonths[M])) { Month = M + 1; Known = true; }
    if (Known) continue;
    // Day names, "GMT"/"UTC" and zone text are ignored.
  }
  if (Day < 1 || Day > 31 || Month < 1 || Year < 1601 || Year > 9999 || H < 0 || H > 23 || Mi < 0 || Mi > 59 ||
      S < 0 || S > 60)
    return false;
  Local = UTCToLocal(EncodeDateTime(Year, Month, Day, H, Mi, S > 59 ? 59 : S));
  return true;
}

}  // namespace norva
