#include "http/http_request_info.h"

#include <chrono>
#include <climits>
#include <cstdint>

#include "http/http_date.h"
#include "http/http_text.h"
#include "http/uri.h"

namespace norva {

using namespace httptext;

namespace {
// The local time now, for requests without a Date header (nearly all): the
// local time of the current whole second is worked out once per second per
// thread, and the fraction of the second is added to it.
TDateTime NowLocalForRequest() {
  using namespace std::chrono;
  const std::int64_t Micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t Second = Micros >= 0 ? Micros / 1000000 : (Micros - 999999) / 1000000;
  thread_local std::int64_t LastSecond = INT64_MIN;
  thread_local TDateTime LastLocal = 0;
  if (Second != LastSecond) {
    LastLocal = UnixToLocalDateTime(static_cast<double>(Second));
    LastSecond = Second;
  }
  return LastLocal + static_cast<double>(Micros - Second * 1000000) / 1e6 / 86400.0;
}
}  // namespace

TIdHTTPRequestInfo::TIdHTTPRequestInfo() = default;
TIdHTTPRequestInfo::~TIdHTTPRequestInfo() = default;

THTTPCommandType TIdHTTPRequestInfo::CommandTypeOf(std::string_view Command) {
  static const struct {
    const char* Name;
    THTTPCommandType Type;
  } kTable[] = {{"HEAD", THTTPCommandType::hcHEAD},     {"GET", THTTPCommandType::hcGET},
                {"POST", THTTPCommandType::hcPOST},     {"DELETE", THTTPCommandType::hcDELETE},
                {"PUT", THTTPCommandType::hcPUT},       {"TRACE", THTTPCommandType::hcTRACE},
                {"OPTIONS", THTTPCommandType::hcOPTION}};
  for (const auto& E : kTable)
    if (SameText(Command, E.Name)) return E.Type;
  return THTTPCommandType::hcUnknown;
}

void TIdHTTPRequestInfo::SetCommand(std::string Value) {
  FCommand = UpperCase(Value);
  FCommandType = CommandTypeOf(FCommand);
}

void TIdHTTPRequestInfo::SetVersion(std::string Value) {
  FVersion = std::move(Value);
  FVersionMajor = FVersionMinor = -1;
  std::string_view V = FVersion;
  std::size_t Slash = V.find('/');
  if (Slash == std::string_view::npos) return;
  V = V.substr(Slash + 1);
  std::size_t Dot = V.find('.');
  std::int64_t N;
  if (ParseInt64(V.substr(0, Dot), N) && N >= 0 && N < 1000) FVersionMajor = static_cast<int>(N);
  if (Dot != std::string_view::npos && ParseInt64(V.substr(Dot + 1), N) && N >= 0 && N < 1000)
    FVersionMinor = static_cast<int>(N);
}

void TIdHTTPRequestInfo::SetAuth(std::string Username, std::string Password) {
  FAuthExists = true;
  FAuthUsername = std::move(Username);
  FAuthPassword = std::move(Password);
}

std::string TIdHTTPRequestInfo::ParamValue(std::string_view Name) const {
  for (const auto& P : FParams) {
    if (P.size() > Name.size() && P[Name.size()] == '=' && std::string_view(P).substr(0, Name.size()) == Name)
      return P.substr(Name.size() + 1);
    if (P == Name) return {};
  }
  return {};
}

void TIdHTTPRequestInfo::DecodeAndSetParams(std::string_view Text) {
  FParams.clear();
  if (Text.empty()) return;
  std::size_t I = 0;
  while (I <= Text.size()) {
    std::size_t Amp = Text.find('&', I);
    if (Amp == std::string_view::npos) Amp = Text.size();
    FParams.push_back(TIdURI::URLDecode(Text.substr(I, Amp - I), FCharSet, true));
    I = Amp + 1;
  }
}

void TIdHTTPRequestInfo::ProcessHeaders() {
  const TIdHeaderList& H = FRawHeaders;
  FAccept = H.Values("Accept");
  FAcceptCharSet = H.Values("Accept-Charset");
  FAcceptEncoding = H.Values("Accept-Encoding");
  FAcceptLanguage = H.Values("Accept-Language");
  FHost = H.Values("Host");
  FFrom = H.Values("From");
  FReferer = H.Values("Referer");
  FUserAgent = H.Values("User-Agent");
  FRanges.SetText(H.Values("Range"));
  FMethodOverride = H.Values("X-HTTP-Method-Override");
  FCacheControl = H.Values("Cache-control");
  FConnection = H.Values("Connection");
  FContentVersion = H.Values("Content-Version");
  FContentDisposition = H.Values("Content-Disposition");
  FContentEncoding = H.Values("Content-Encoding");
  FContentLanguage = H.Values("Content-Language");
  FCharSet.clear();
  SetContentType(H.Values("Content-Type"));
  FETag = H.Values("ETag");
  FPragma = H.Values("Pragma");
  FTransferEncoding = H.Values("Transfer-Encoding");

  FContentLength = -1;
  FHasContentLength = false;
  if (H.Has("Content-Length")) {
    std::int64_t N;
    if (ParseInt64(H.Values("Content-Length"), N) && N >= 0) {
      FContentLength = N;
      FHasContentLength = true;
    }
  }

  // Content-Range: "<units> <start>-<end>/<length>" with "*" for unknown parts.
  FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  std::string CR = H.Values("Content-Range");
  if (!CR.empty()) {
    std::string_view V = Trim(CR);
    std::size_t Sp = V.find(' ');
    if (Sp != std::string_view::npos) {
      FContentRangeUnits.assign(V.substr(0, Sp));
      V = Trim(V.substr(Sp + 1));
    }
    std::size_t Slash = V.find('/');
    std::string_view Range = V.substr(0, Slash);
    std::int64_t N;
    if (Slash != std::string_view::npos && ParseInt64(V.substr(Slash + 1), N)) FContentRangeInstanceLength = N;
    std::size_t Dash = Range.find('-');
    if (Dash != std::string_view::npos) {
      if (ParseInt64(Range.substr(0, Dash), N)) FContentRangeStart = N;
      if (ParseInt64(Range.substr(Dash + 1), N)) FContentRangeEnd = N;
    }
  }

  TDateTime D;
  std::string DateText = H.Values("Date");
  FDate = (!DateText.empty() && HttpStrToLocalDateTime(DateText, D)) ? D : NowLocalForRequest();
  std::string LM = H.Values("Last-Modified");
  FLastModified = (!LM.empty() && HttpStrToLocalDateTime(LM, D)) ? D : 0;
  FExpires = 0;
  std::string Ex = H.Values("Expires");
  if (!Ex.empty()) {
    std::int64_t Secs;
    if (ParseInt64(Ex, Secs))
      FExpires = NowLocal() + static_cast<double>(Secs) / 86400.0;
    else if (HttpStrToLocalDateTime(Ex, D))
      FExpires = D;
    else
      FExpires = NowLocal() - 1.0 / 86400.0;
  }
}

}  // namespace norva
