#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/cookie.h"
#include "http/entity_header_info.h"
#include "http/header_list.h"
#include "platform/stream.h"

namespace norva {

class TIdHTTPRequestInfo;
class TIdIOHandler;

// The response to one request. Handlers fill it; the server writes it after
// the handler returns unless the handler wrote it itself.
class TIdHTTPResponseInfo : public TIdEntityHeaderInfo {
public:
  // Request and Connection may be nullptr (a response that is only built,
  // e.g. in tests; writing it then raises).
  TIdHTTPResponseInfo(const TIdHTTPRequestInfo* Request = nullptr, TIdIOHandler* Connection = nullptr);
  ~TIdHTTPResponseInfo() override;
  TIdHTTPResponseInfo(const TIdHTTPResponseInfo&) = delete;
  TIdHTTPResponseInfo& operator=(const TIdHTTPResponseInfo&) = delete;

  // Back to the state of a new record answering Request on Connection, for
  // the next request of a connection: the content stream is freed (or
  // forgotten), usual text capacity is kept.
  void Reset(const TIdHTTPRequestInfo* Request = nullptr, TIdIOHandler* Connection = nullptr);

  int ResponseNo() const { return FResponseNo; }
  // Sets the status and its reason phrase; 404 also sets CloseConnection.
  void SetResponseNo(int Value);
  const std::string& ResponseText() const { return FResponseText; }
  void SetResponseText(std::string Value) { FResponseText = std::move(Value); }

  const std::string& ContentText() const { return FContentText; }
  void SetContentText(std::string Value) { FContentText = std::move(Value); }
  // Byte body, used when ContentText is empty.
  TNorvaStream* ContentStream() const { return FContentStream; }
  // Takes ownership (FreeContentStream becomes True).
  void SetContentStream(std::unique_ptr<TNorvaStream> Value);
  // Uses a stream the caller keeps owning when Free is false.
  void SetContentStream(TNorvaStream* Value, bool Free);
  bool FreeContentStream() const { return FFreeContentStream; }
  void SetFreeContentStream(bool Value) { FFreeContentStream = Value; }
  // Frees (or forgets) the content stream.
  void ReleaseContentStream();

  bool CloseConnection() const { return FCloseConnection; }
  // Also sets Connection to "close" or "keep-alive".
  void SetCloseConnection(bool Value);
  bool HeaderHasBeenWritten() const { return FHeaderHasBeenWritten; }

  TIdCookies& Cookies() { return FCookies; }
  const TIdCookies& Cookies() const { return FCookies; }
  const std::string& AuthRealm() const { return FAuthRealm; }
  void SetAuthRealm(std::string Value) { FAuthRealm = std::move(Value); }
  const std::string& Server() const { return FServer; }
  void SetServer(std::string Value) { FServer = std::move(Value); }
  const std::string& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(std::string Value) { FAcceptRanges = std::move(Value); }
  const std::string& AcceptPatch() const { return FAcceptPatch; }
  void SetAcceptPatch(std::string Value) { FAcceptPatch = std::move(Value); }
  const std::string& Location() const { return FLocation; }
  void SetLocation(std::string Value) { FLocation = std::move(Value); }
  // One challenge per line (the line's name is ignored; values are sent).
  TIdHeaderList& WWWAuthenticate() { return FWWWAuthenticate; }
  TIdHeaderList& ProxyAuthenticate() { return FProxyAuthenticate; }

  // 302 with Location = URL.
  void Redirect(std::string_view URL);
  // Builds and sends the status line and headers; raises "Header has already
  // been written." on a second call.
  void WriteHeader();
  // Sends the body (writing the header first when needed), then clears
  // ContentText and frees or forgets the stream.
  void WriteContent();
  // Sends FileName as an attachment ("attachment; filename="name";").
  // Returns the file size.
  std::int64_t ServeFile(const std::string& FileName, std::string_view ContentType = {});
  // Like ServeFile without the attachment disposition, answering 304 when the
  // request's "If-Modified-Since" is not older than the file. Returns the
  // bytes to send (0 for 304).
  std::int64_t SmartServeFile(const std::string& FileName, std::string_view ContentType = {});

  // The complete header block WriteHeader would send (status line, header
  // lines, cookies, empty line) after applying the defaults of WriteHeader
  // steps 2 to 5; also used by tests.
  std::string BuildHeader();
  // "<HTML><BODY><B>" + code + " " + reason + "</B></BODY></HTML>".
  std::string DefaultBody() const;
  // Reason phrase of a status code ("Unknown Response Code" for others).
  static std::string ReasonPhrase(int Code);
  // Whether a response with this status never has a body (1xx, 204, 304).
  static bool IsBodylessStatus(int Code);
  // The request this response answers (may be nullptr).
  const TIdHTTPRequestInfo* Request() const { return FRequest; }
  // Bytes of the body actually sent by WriteContent (for statistics).
  std::int64_t BodyBytesSent() const { return FBodyBytesSent; }
  // True when the body sent did not match the announced Content-Length,
  // so the connection cannot be kept.
  bool FramingBroken() const { return FFramingBroken; }
  // Writes the header (unless written) and the content, in one send where
  // possible; the server's final step for every request.
  void WriteResponse();

private:
  friend class TIdHTTPRecordPool;  // points a reset record at its next request

  // Applies the defaults of WriteHeader and appends the header block to H.
  void AppendHeaderBlock(std::string& H);
  bool IsHeadRequest() const;
  // Encoded bytes of ContentText in CharSet (computed once).
  const std::string& EncodedText();

  const TIdHTTPRequestInfo* FRequest;
  TIdIOHandler* FIO;
  int FResponseNo = 200;
  std::string FResponseText = "OK";
  std::string FContentText;
  std::string FEncodedText;
  bool FTextEncoded = false;
  TNorvaStream* FContentStream = nullptr;
  bool FFreeContentStream = true;
  bool FCloseConnection = false;
  bool FHeaderHasBeenWritten = false;
  bool FUseDefaultBody = false;
  std::string FHead;  // the header block being sent; its room is kept for the next answer
  TIdCookies FCookies;
  std::string FAuthRealm, FServer, FAcceptRanges, FAcceptPatch, FLocation;
  TIdHeaderList FWWWAuthenticate, FProxyAuthenticate;
  std::int64_t FBodyBytesSent = 0;
  bool FFramingBroken = false;
};

}  // namespace norva
