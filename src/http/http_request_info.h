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
  TIdHTTPRequestInfo(const TIdHTTPRequestInfo&) = delete;
  TIdHTTPRequestInfo& operator=(const TIdHTTPRequestInfo&) = delete;

  // Back to the state of a new record, for the next request of a
  // connection; the post stream is freed, usual text capacity is kept.
  void Reset();

  // Request header fields.
  const std::string& Accept() const { return FAccept; }
  const std::string& AcceptCharSet() const { return FAcceptCharSet; }
  const std::string& AcceptEncoding() const { return FAcceptEncoding; }
  const std::string& AcceptLanguage() const { return FAcceptLanguage; }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string_view Value) { FHost.assign(Value); }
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
  void SetDocument(std::string_view Value) { FDocument.assign(Value); }
  const std::string& QueryParams() const { return FQueryParams; }
  void SetQueryParams(std::string_view Value) { FQueryParams.assign(Value); }
  // The form body; a view into UnparsedParams, which holds the only copy.
  std::string_view FormParams() const { return std::string_view(FUnparsedParams).substr(0, FFormLength); }
  const std::string& UnparsedParams() const { return FUnparsedParams; }
  // Sets the parameter text: the form body (may be empty), then "&" and the
  // query when both are non-empty. The pieces are indexed, not copied: a
  // request of N bytes keeps N bytes of text plus 8 bytes per non-empty piece.
  // Returns false, indexing nothing, when the text has more than MaxPieces
  // pieces ("&"-separated, empty ones included; 0 = no limit).
  bool SetParamText(std::string Form, std::size_t MaxPieces = 0);

  // Parameters, split at "&" with empty pieces left out. Raw pieces are
  // views into UnparsedParams; decoded entries ("+" = blank, percent-escapes
  // in CharSet) are made on demand.
  std::size_t ParamCount() const { return FPieces.size(); }
  std::string_view RawParam(std::size_t Index) const {
    return std::string_view(FUnparsedParams).substr(FPieces[Index].Start, FPieces[Index].Length);
  }
  std::string Param(std::size_t Index) const;
  // All decoded entries, one "name=value" string each (a copy; for
  // diagnostics and tests).
  std::vector<std::string> Params() const;
  // Raw (not decoded) value of the first parameter named Name, empty when
  // none; a piece without "=" has an empty value.
  std::string_view RawParamValue(std::string_view Name, bool IgnoreCase = false) const;
  // Decoded value of the first parameter named Name (exact name match).
  std::string ParamValue(std::string_view Name) const;
  // A raw parameter text decoded the way the application reads parameters:
  // percent-escapes in CharSet ("+" stays), zero-width spaces (U+200B, which
  // the browser runtime may leave in field values) removed.
  std::string DecodeAppParam(std::string_view Raw) const;
  // The same lookup over any "&"-separated text (no index needed).
  static std::string_view FindRawParam(std::string_view Text, std::string_view Name, bool IgnoreCase = false);
  TIdCookies& Cookies() { return FCookies; }
  const TIdCookies& Cookies() const { return FCookies; }
  // Request body when one was read and not consumed as form parameters.
  TNorvaStream* PostStream() const { return FPostStream.get(); }
  void SetPostStream(std::unique_ptr<TNorvaStream> Value) { FPostStream = std::move(Value); }
  std::unique_ptr<TNorvaStream> ReleasePostStream() { return std::move(FPostStream); }
  const std::string& RemoteIP() const { return FRemoteIP; }
  void SetRemoteIP(std::string_view Value) { FRemoteIP.assign(Value); }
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
  // Texts are copied into the record's kept room.
  void SetCommand(std::string Value);
  void SetRawHTTPCommand(std::string_view Value) { FRawHTTPCommand.assign(Value); }
  void SetURI(std::string_view Value) { FURI.assign(Value); }
  // Sets Version and splits it at "/" and "." into major and minor (-1 when
  // unreadable).
  void SetVersion(std::string Value);
  void SetAuth(std::string Username, std::string Password);
  // Fills the header fields from RawHeaders.
  void ProcessHeaders();
  // Collects the cookies of every "Cookie" header into Cookies.
  void ParseCookies();

private:
  std::string FAccept, FAcceptCharSet, FAcceptEncoding, FAcceptLanguage, FHost, FFrom, FReferer, FUserAgent,
      FMethodOverride;
  TIdEntityRanges FRanges;
  TIdHeaderList FRawHeaders;
  std::string FCommand;
  THTTPCommandType FCommandType = THTTPCommandType::hcUnknown;
  std::string FRawHTTPCommand, FURI, FDocument, FQueryParams, FUnparsedParams;
  // Place of one non-empty parameter piece in FUnparsedParams. 32 bits are
  // enough: the text is bounded by the largest accepted body.
  struct TPiece {
    std::uint32_t Start, Length;
  };
  std::vector<TPiece> FPieces;
  std::size_t FFormLength = 0;
  TIdCookies FCookies;
  std::unique_ptr<TNorvaStream> FPostStream;
  std::string FRemoteIP, FVersion;
  int FVersionMajor = -1, FVersionMinor = -1;
  bool FAuthExists = false;
  std::string FAuthUsername, FAuthPassword;
};

}  // namespace norva
