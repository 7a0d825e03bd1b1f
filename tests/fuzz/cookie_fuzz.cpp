// Cookies: the "Cookie" request header as a browser (or anyone) sends it, and
// the "Set-Cookie" text of what was read, which must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/cookie.h"
#include "http/http_request_info.h"

using namespace norva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes (when there are more) are an expiry date for the
  // Set-Cookie text; the rest is the header value.
  double expires = 0;
  std::string_view header(reinterpret_cast<const char*>(data), size);
  if (size > 8) {
    std::memcpy(&expires, data, sizeof expires);
    header.remove_prefix(8);
  }

  TIdHTTPRequestInfo request;
  request.RawHeaders().AddValue("Cookie", header);
  request.ParseCookies();
  const TIdCookies& cookies = request.Cookies();

  std::string again;
  for (int i = 0; i < cookies.Count(); ++i) {
    const TIdCookie c = cookies.Item(i);
    FUZZ_CHECK(c.Name().find(';') == std::string::npos && c.Value().find(';') == std::string::npos);
    FUZZ_CHECK(cookies.GetCookieIndex(c.Name()) <= i);
    if (i) again += "; ";
    again += c.ServerCookie(0);
    TIdCookie dated = c;
    dated.SetExpires(expires);
    (void)dated.ServerCookie(45000.0);
  }
  TIdCookies reread;
  reread.AddClientCookies(again);
  FUZZ_CHECK(reread.Count() == cookies.Count());
  for (int i = 0; i < cookies.Count(); ++i) {
    FUZZ_CHECK(reread.Item(i).Name() == cookies.Item(i).Name());
    FUZZ_CHECK(reread.Item(i).Value() == cookies.Item(i).Value());
  }
  return 0;
}
