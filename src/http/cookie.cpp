/*
 * Builds Set-Cookie header text for one cookie and keeps a list of cookies behind a shared mutex:
 * readers take a shared lock, every change takes an exclusive one. Lookups by name scan in
 * insertion order and stop at the first match, so with duplicate names the earliest cookie wins.
 * AddClientCookies fills the list from a request Cookie header.
 */
#include "http/cookie.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "http/http_date.h"
#include "http/http_text.h"

namespace norva {

std::string TIdCookie::ServerCookie() const { return ServerCookie(NowLocal()); }

std::string TIdCookie::ServerCookie(TDateTime Now) const {
  std::string R = FName;
  R += '=';
  R += FValue;
  if (!FPath.empty()) R += "; Path=" + FPath;
  if (!FDomain.empty()) R += "; Domain=" + FDomain;
  if (FSecure) R += "; Secure";
  if (FHttpOnly) R += "; HttpOnly";
  if (FExpires != 0) {
    // An expiry outside the years 1 to 9999 is written as the nearest end of
    // that range (not a number as the first day): beyond it neither the date
    // text nor the seconds of Max-Age can be computed.
    constexpr TDateTime kFirstCookieDate = -693593.0;                   // 0001-01-01 00:00:00
    constexpr TDateTime kLastCookieDate = 2958465.0 + 86399.0 / 86400;  // 9999-12-31 23:59:59
    const TDateTime Expires =
        std::isnan(FExpires) ? kFirstCookieDate : std::clamp(FExpires, kFirstCookieDate, kLastCookieDate);
    // An expiry in the past means "delete now": Max-Age 0 (negative values
    // are not valid Max-Age text).
    double Secs = std::floor((Expires - Now) * 86400.0 + 1e-6);
    // The 1e-6 added before floor keeps an exact whole-second difference from rounding down:
    // Expires one hour after Now gives 1/24 * 86400 = 3600, written as Max-Age=3600 rather than
    // 3599.
    long long MaxAge = Secs > 0 ? static_cast<long long>(Secs) : 0;
    R += "; Max-Age=" + std::to_string(MaxAge);
    // Expires is written from the clamped value, so a NaN expiry yields the year-1 date together
    // with Max-Age 0.
    R += "; Expires=" + LocalDateTimeToCookieStr(Expires);
  }
  return R;
}

int TIdCookies::Count() const {
  std::shared_lock Lock(FLock);
  return static_cast<int>(FItems.size());
}

TIdCookie TIdCookies::Item(int Index) const {
  std::shared_lock Lock(FLock);
  // at() throws std::out_of_range for an index outside the list; a copy is returned so the caller
  // needs no lock.
  return FItems.at(static_cast<std::size_t>(Index));
}

int TIdCookies::GetCookieIndex(std::string_view Name, int FirstIndex) const {
  std::shared_lock Lock(FLock);
  // A negative FirstIndex starts at 0; passing the last found index plus one walks all cookies of
  // one name.
  for (std::size_t I = FirstIndex < 0 ? 0 : static_cast<std::size_t>(FirstIndex); I < FItems.size(); ++I)
    if (FItems[I].Name() == Name) return static_cast<int>(I);
  return -1;
}

std::string TIdCookies::Value(std::string_view Name) const {
  std::shared_lock Lock(FLock);
  for (const auto& C : FItems)
    if (C.Name() == Name) return C.Value();
  return {};
}

void TIdCookies::Add(TIdCookie Cookie) {
  std::unique_lock Lock(FLock);
  FItems.push_back(std::move(Cookie));
}

void TIdCookies::AddOrReplace(TIdCookie Cookie) {
  std::unique_lock Lock(FLock);
  for (auto& C : FItems)
    if (C.Name() == Cookie.Name()) {
      // Only the first cookie of that name is replaced; later duplicates stay.
      C = std::move(Cookie);
      return;
    }
  FItems.push_back(std::move(Cookie));
}

int TIdCookies::AddCookie(std::string_view Name, std::string_view Value) {
  std::unique_lock Lock(FLock);
  FItems.emplace_back(std::string(Name), std::string(Value));
  return static_cast<int>(FItems.size()) - 1;
}

void TIdCookies::Delete(int Index) {
  std::unique_lock Lock(FLock);
  // An index outside the list is ignored.
  if (Index >= 0 && static_cast<std::size_t>(Index) < FItems.size()) FItems.erase(FItems.begin() + Index);
}

void TIdCookies::Clear() {
  std::unique_lock Lock(FLock);
  FItems.clear();
}

void TIdCookies::AddClientCookies(std::string_view HeaderValue) {
  std::unique_lock Lock(FLock);
  std::size_t I = 0;
  // The <= bound lets the text after the last ';' be parsed. Example: "a=1; b; =x" appends
  // ("a","1"), ("b","") and ("","x"); an empty header adds nothing. Existing cookies of the same
  // name are kept.
  while (I <= HeaderValue.size()) {
    std::size_t Semi = HeaderValue.find(';', I);
    if (Semi == std::string_view::npos) Semi = HeaderValue.size();
    std::string_view Piece = httptext::Trim(HeaderValue.substr(I, Semi - I));
    if (!Piece.empty()) {
      std::size_t Eq = Piece.find('=');
      if (Eq == std::string_view::npos)
        FItems.emplace_back(std::string(Piece), std::string());
      else
        FItems.emplace_back(std::string(httptext::Trim(Piece.substr(0, Eq))),
                            std::string(httptext::Trim(Piece.substr(Eq + 1))));
    }
    I = Semi + 1;
  }
}

}  // namespace norva
