#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie.h"
#include "http/entity_header_info.h"
#include "http/entity_ranges.h"
#include "http/header_list.h"
#include "platform/stream.h"

namespace norva {

enum class THTTPCommandType { hcUnknown, hcHEAD, hcGET, hcPOST, hcDELETE, hcPUT, hcTRACE, hcOPTION };

// One HTTP request as parsed by the server; freed after its response is
// written. The header fields are filled from the request headers of the same
// name (a missing header gives an empty value).
class TIdHTTPRequestInfo : public TIdEntityHeaderInfo {
public:
  TIdHTTPRequestInfo();
  ~TIdHTTPRequestInfo() override;

  // Request header fields.
  const std::string& Accept() const { return FAccept; }
  const std::string& AcceptCharSet() const { return FAcceptCharSet; }
  const std::string& AcceptEncoding() const { return FAcceptEncoding; }
  const std::string& AcceptLanguage() const { return FAcceptLanguage; }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string Value) { FHost = std::move(Value); }
  const std::string& From() const { return FFrom; }
  const std::string& Referer() const { return FReferer; }
  const std::string& UserAgent() const { return FUserAgent; }
  const std::string& MethodOverride() const { return FMethodOverride; }
  const TIdEntityRanges& Ranges() const { return FRanges; }
  // The complete header list in arrival order.
  TIdHeaderList& RawHeaders() { return FRawHeaders; }
  const TIdHeaderList& RawHeaders() const { return FRawHeaders; }

  // Own fields.
  const std::string& Command() const { return FCommand; }
  THTTPCommandType CommandType() const { return FCommandType; }
  const std::string& RawHTTPCommand() const { return FRawHTTPCommand; }
  const std::string& URI() const { return FURI; }
  const std::string& Document() const { return FDocument; }
  void SetDocument(std::string Value) { FDocument = std::move(Value); }
  const std::string& QueryParams() const { return FQueryParams; }
  void SetQueryParams(std::string Value) { FQueryParams = std::move(Value); }
  const std::string& FormParams() const { return FFormParams; }
  void SetFormParams(std::string Value) { FFormParams = std::move(Value); }
  const std::string& UnparsedParams() const { return FUnparsedParams; }
  void SetUnparsedParams(std::string Value) { FUnparsedParams = std::move(Value); }
  // Decoded parameters, one "name=value" entry each.
  std::vector<std::string>& Params() { return FParams; }
  const std::vector<std::string>& Params() const { return FParams; }
  // Value of the first parameter named Name (exact name match), empty when none.
  std::string ParamValue(std::string_view Name) const;
  TIdCookies& Cookies() { return FCookies; }
  const TIdCookies& Cookies() const { return FCookies; }
  // Request body when one was read and not consumed as form parameters.
  TNorvaStream* PostStream() const { return FPostStream.get(); }
  void SetPostStream(std::unique_ptr<TNorvaStream> Value) { FPostStream = std::move(Value); }
  std::unique_ptr<TNorvaStream> ReleasePostStream() { return std::move(FPostStream); }
  const std::string& RemoteIP() const { return FRemoteIP; }
  void SetRemoteIP(std::string Value) { FRemoteIP = std::move(Value); }
  const std::string& Version() const { return FVersion; }
  int VersionMajor() const { return FVersionMajor; }
  int VersionMinor() const { return FVersionMinor; }
  bool IsVersionAtLeast(int AMajor, int AMinor) const {
    return FVersionMajor > AMajor || (FVersionMajor == AMajor && FVersionMinor >= AMinor);
  }
  bool AuthExists() const { return FAuthExists; }
  const std::string& AuthUsername() const { return FAuthUsername; }
  const std::string& AuthPassword() const { return FAuthPassword; }
  // The server's own HTTP sessions are never used: always nullptr.
  void* Session() const { return nullptr; }

  // Maps a method name (any case) to its command type.
  static THTTPCommandType CommandTypeOf(std::string_view Command);

  // Used by the server while parsing (and by tests building a request).
  void SetCommand(std::string Value);
  void SetRawHTTPCommand(std::string Value) { FRawHTTPCommand = std::move(Value); }
  void SetURI(std::string Value) { FURI = std::move(Value); }
  // Sets Version and splits it at "/" and "." into major and minor (-1 when
  // unreadable).
  void SetVersion(std::string Value);
  void SetAuth(std::string Username, std::string Password);
  // Fills the header fields from RawHeaders.
  void ProcessHeaders();
  // Decodes Text into Params (split at '&', '+' = blank, percent-escapes in
  // CharSet).
  void DecodeAndSetParams(std::string_view Text);

private:
  std::string FAccept, FAcceptCharSet, FAcceptEncoding, FAcceptLanguage, FHost, FFrom, FReferer, FUserAgent,
      FMethodOverride;
  TIdEntityRanges FRanges;
  TIdHeaderList FRawHeaders;
  std::string FCommand;
  THTTPCommandType FCommandType = THTTPCommandType::hcUnknown;
  std::string FRawHTTPCommand, FURI, FDocument, FQueryParams, FFormParams, FUnparsedParams;
  std::vector<std::string> FParams;
  TIdCookies FCookies;
  std::unique_ptr<TNorvaStream> FPostStream;
  std::string FRemoteIP, FVersion;
  int FVersionMajor = -1, FVersionMinor = -1;
  bool FAuthExists = false;
  std::string FAuthUsername, FAuthPassword;
};

}  // namespace norva
