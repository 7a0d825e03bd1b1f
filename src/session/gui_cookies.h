// TNorvaGUICookies: the cookie store of one session application. It holds the
// cookies of the current request, remembers what the application set during
// the request and turns those into either document.cookie statements (AJAX)
// or Set-Cookie headers (page requests).
#pragma once

#include <string>
#include <vector>

#include "http/cookie.h"

namespace norva {

class TIdHTTPRequestInfo;

class TNorvaGUICookies {
public:
  // Replaces the known cookies by those of the request.
  void LoadFromRequest(const TIdHTTPRequestInfo& request);
  void SetAjax(bool ajax) { FAjax = ajax; }

  // A trimmed empty name does nothing. Expires is a local date-time (0: none).
  void SetCookie(const std::string& name, const std::string& value, const std::string& path = std::string(),
                 TDateTime expires = 0, const std::string& domain = std::string(), bool secure = false,
                 bool httpOnly = false);
  std::string GetCookieValue(const std::string& name) const;
  bool Changed() const { return FChanged; }

  // The document.cookie statements of the request (cleared).
  std::string TakeScript();
  // The cookies set during the request (cleared).
  std::vector<TIdCookie> TakeSetCookies();

private:
  std::vector<TIdCookie> FCookies;
  std::vector<TIdCookie> FSetDuringRequest;
  bool FChanged = false;
  bool FAjax = false;
  std::string FScript;
};

}  // namespace norva
