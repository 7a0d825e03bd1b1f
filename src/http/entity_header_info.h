#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_list.h"
#include "platform/date_time.h"

namespace norva {

// Entity header fields shared by the request and the response records.
// Dates are local date-times; 0 means "not set".
class TIdEntityHeaderInfo {
public:
  virtual ~TIdEntityHeaderInfo() = default;

  const std::string& CacheControl() const { return FCacheControl; }
  void SetCacheControl(std::string Value) { FCacheControl = std::move(Value); }
  const std::string& Connection() const { return FConnection; }
  void SetConnection(std::string Value) { FConnection = std::move(Value); }
  const std::string& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(std::string Value) { FContentVersion = std::move(Value); }
  const std::string& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(std::string Value) { FContentDisposition = std::move(Value); }
  const std::string& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(std::string Value) { FContentEncoding = std::move(Value); }
  const std::string& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(std::string Value) { FContentLanguage = std::move(Value); }

  // Media type without its charset parameter.
  const std::string& ContentType() const { return FContentType; }
  // Splits a "charset" parameter off into CharSet and keeps the rest. Without
  // a charset a "text/..." type gets "ISO-8859-1" ("us-ascii" for XML text
  // types); other types leave CharSet as it is. An empty value clears both.
  void SetContentType(std::string_view Value);
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(std::string Value) { FCharSet = std::move(Value); }

  // -1 when unknown/absent; HasContentLength tells whether it was given.
  std::int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(std::int64_t Value) {
    FContentLength = Value;
    FHasContentLength = Value >= 0;
  }
  bool HasContentLength() const { return FHasContentLength; }

  std::int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(std::int64_t Value) { FContentRangeStart = Value; }
  std::int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(std::int64_t Value) { FContentRangeEnd = Value; }
  std::int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(std::int64_t Value) { FContentRangeInstanceLength = Value; }
  const std::string& ContentRangeUnits() const { return FContentRangeUnits; }
  void SetContentRangeUnits(std::string Value) { FContentRangeUnits = std::move(Value); }

  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime Value) { FDate = Value; }
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime Value) { FLastModified = Value; }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime Value) { FExpires = Value; }
  const std::string& ETag() const { return FETag; }
  void SetETag(std::string Value) { FETag = std::move(Value); }
  const std::string& Pragma() const { return FPragma; }
  void SetPragma(std::string Value) { FPragma = std::move(Value); }
  const std::string& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(std::string Value) { FTransferEncoding = std::move(Value); }

  // Extra header lines (sent by the response after the standard ones).
  TIdHeaderList& CustomHeaders() { return FCustomHeaders; }
  const TIdHeaderList& CustomHeaders() const { return FCustomHeaders; }

  // Default character set for a media type given without one: "ISO-8859-1"
  // for text types, "us-ascii" for XML text types, "" otherwise.
  static std::string DefaultCharSet(std::string_view MediaType);

protected:
  // Back to the fields of a new record. Text capacity is kept for the next
  // request (reused records allocate nothing for their usual texts); a text
  // grown beyond kKeptCapacity is released so that one large request does
  // not pin memory.
  void ResetEntityFields();
  static constexpr std::size_t kKeptCapacity = 4096;
  static void ClearText(std::string& S) {
    if (S.capacity() > kKeptCapacity)
      std::string().swap(S);
    else
      S.clear();
  }

  std::string FCacheControl, FConnection, FContentVersion, FContentDisposition, FContentEncoding, FContentLanguage,
      FContentType, FCharSet;
  std::int64_t FContentLength = -1;
  bool FHasContentLength = false;
  std::int64_t FContentRangeStart = -1, FContentRangeEnd = -1, FContentRangeInstanceLength = -1;
  std::string FContentRangeUnits;
  TDateTime FDate = 0, FLastModified = 0, FExpires = 0;
  std::string FETag, FPragma, FTransferEncoding;
  TIdHeaderList FCustomHeaders;
};

}  // namespace norva
