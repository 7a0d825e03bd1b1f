/*
 * Holds a session's cookies. SetCookie updates both the known cookies and the list of cookies set
 * during the request, and in AJAX mode it also builds a script. TakeScript and TakeSetCookies hand
 * these over and empty them.
 */
#include "session/gui_cookies.h"

#include "http/http_request_info.h"
#include "http/http_text.h"
#include "server/js_text.h"

namespace norva {

namespace {

template <class L>
TIdCookie* FindByName(L& list, const std::string& name) {
  for (auto& c : list)
    if (c.Name() == name) return &c;
  return nullptr;
}

}  // namespace

void TNorvaGUICookies::LoadFromRequest(const TIdHTTPRequestInfo& request) {
  FCookies.clear();
  const TIdCookies& cookies = request.Cookies();
  for (int i = 0; i < cookies.Count(); ++i) FCookies.push_back(cookies.Item(i));
}

void TNorvaGUICookies::SetCookie(const std::string& name, const std::string& value, const std::string& path,
                                 TDateTime expires, const std::string& domain, bool secure, bool httpOnly) {
  const std::string n = httptext::TrimStr(name);
  if (n.empty()) return;
  TIdCookie cookie(n, value);
  cookie.SetPath(path);
  cookie.SetExpires(expires);
  cookie.SetDomain(domain);
  cookie.SetSecure(secure);
  cookie.SetHttpOnly(httpOnly);
  FChanged = true;
  // A name appears once in each list, and the latest value wins.
  if (TIdCookie* known = FindByName(FCookies, n))
    *known = cookie;
  else
    FCookies.push_back(cookie);
  if (TIdCookie* set = FindByName(FSetDuringRequest, n))
    *set = cookie;
  else
    FSetDuringRequest.push_back(cookie);
  // Only AJAX answers get a document.cookie statement; the Set-Cookie list is kept in both modes.
  if (FAjax) FScript += "document.cookie=" + QuoteJSText(cookie.ServerCookie()) + ";";
}

std::string TNorvaGUICookies::GetCookieValue(const std::string& name) const {
  for (const auto& c : FCookies)
    if (c.Name() == name) return c.Value();
  return "";
}

std::string TNorvaGUICookies::TakeScript() {
  std::string s;
  s.swap(FScript);
  return s;
}

std::vector<TIdCookie> TNorvaGUICookies::TakeSetCookies() {
  std::vector<TIdCookie> list;
  list.swap(FSetDuringRequest);
  FChanged = false;
  return list;
}

}  // namespace norva
