#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace norva {

// One HTTP cookie. Expires is a local date-time, 0 = none (session cookie).
class TIdCookie {
public:
  TIdCookie() = default;
  TIdCookie(std::string Name, std::string Value) : FName(std::move(Name)), FValue(std::move(Value)) {}

  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  const std::string& Value() const { return FValue; }
  void SetValue(std::string Value) { FValue = std::move(Value); }
  const std::string& Path() const { return FPath; }
  void SetPath(std::string Value) { FPath = std::move(Value); }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(std::string Value) { FDomain = std::move(Value); }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime Value) { FExpires = Value; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool Value) { FSecure = Value; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool Value) { FHttpOnly = Value; }

  // Client-side bookkeeping (kept for completeness; the server does not use it).
  TDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(TDateTime Value) { FCreatedAt = Value; }
  TDateTime LastAccessed() const { return FLastAccessed; }
  void SetLastAccessed(TDateTime Value) { FLastAccessed = Value; }
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool Value) { FHostOnly = Value; }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool Value) { FPersistent = Value; }

  // The value of a "Set-Cookie" header for this cookie:
  // name=value[; Path=p][; Domain=d][; Secure][; HttpOnly][; Max-Age=n; Expires=...].
  // Now is the local time the Max-Age is counted from.
  std::string ServerCookie(TDateTime Now) const;
  std::string ServerCookie() const;

private:
  std::string FName, FValue, FPath, FDomain;
  TDateTime FExpires = 0;
  bool FSecure = false, FHttpOnly = false;
  TDateTime FCreatedAt = 0, FLastAccessed = 0;
  bool FHostOnly = false, FPersistent = false;
};

// Collection of cookies guarded by a multi-reader lock.
class TIdCookies {
public:
  TIdCookies() = default;
  TIdCookies(const TIdCookies&) = delete;
  TIdCookies& operator=(const TIdCookies&) = delete;

  int Count() const;
  // Copy of the cookie at Index.
  TIdCookie Item(int Index) const;
  // Index of the first cookie named Name at or after FirstIndex, -1 when none.
  int GetCookieIndex(std::string_view Name, int FirstIndex = 0) const;
  // Value of the first cookie named Name, empty when none.
  std::string Value(std::string_view Name) const;
  // Appends a cookie.
  void Add(TIdCookie Cookie);
  // Replaces the first cookie of the same name, or appends it.
  void AddOrReplace(TIdCookie Cookie);
  // Adds a cookie with this name and value; returns its index.
  int AddCookie(std::string_view Name, std::string_view Value);
  void Delete(int Index);
  void Clear();
  // Parses one "Cookie" request header value: pieces split at ';', trimmed,
  // each "name=value" (a piece without '=' is a name with an empty value).
  void AddClientCookies(std::string_view HeaderValue);
  // Calls Fn(const TIdCookie&) for each cookie under the read lock.
  template <class F>
  void ForEach(F&& Fn) const {
    std::shared_lock Lock(FLock);
    for (const auto& C : FItems) Fn(C);
  }

private:
  mutable std::shared_mutex FLock;
  std::vector<TIdCookie> FItems;
};

}  // namespace norva
