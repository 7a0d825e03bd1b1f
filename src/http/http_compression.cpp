/*
 * Picks gzip or deflate from a request's Accept-Encoding and compresses a file, bytes in memory or
 * a response's text at the configured level through TZCompressionStream. CompressFile and
 * CompressText always add the sizes before and after to running totals under FTotalsLock; output
 * left uncompressed counts as the same size on both sides. CompressResponse adds to the totals,
 * directly or through CompressText, unless the request accepts neither encoding. The settings are
 * plain fields that the assignment operator copies, while each object keeps its own totals and
 * lock.
 */
#include "http/http_compression.h"

#include <zlib.h>

#include <mutex>

#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/http_text.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"

namespace norva {

using namespace httptext;

// Only the four settings are copied; the totals, the ratio and the lock stay with the target
// object.
TNorvaHTTPCompression& TNorvaHTTPCompression::operator=(const TNorvaHTTPCompression& Other) {
  if (this != &Other) {
    FEnabled = Other.FEnabled;
    FLevel = Other.FLevel;
    FOptions = Other.FOptions;
    FMinTextSize = Other.FMinTextSize;
  }
  return *this;
}

void TNorvaHTTPCompression::ParseAcceptEncoding(std::string_view AcceptEncoding, bool& GzipAccepted,
                                                bool& AnyAccepted) {
  std::string L = LowerCase(AcceptEncoding);
  // These are plain substring tests on the lowered text, so "x-gzip" counts as gzip, and
  // "gzip;q=0" counts too because q-values are not read.
  GzipAccepted = L.find("gzip") != std::string::npos;
  AnyAccepted = GzipAccepted || L.find("deflate") != std::string::npos;
}

std::string TNorvaHTTPCompression::ChooseEncoding(std::string_view AcceptEncoding) const {
  // When compression is disabled or the level is zcNone, the result is empty and callers send the
  // content unchanged.
  if (!FEnabled || FLevel == TZCompressionLevel::zcNone) return {};
  bool Gzip, Any;
  ParseAcceptEncoding(AcceptEncoding, Gzip, Any);
  if (!Any) return {};
  return Gzip ? "gzip" : "deflate";
}

std::string TNorvaHTTPCompression::CompressBytes(std::string_view Bytes, std::string_view Encoding,
                                                 TZCompressionLevel Level) {
  std::string Out;
  // Only the exact text "gzip" sets the last argument to true; "deflate" and any other text pass
  // false.
  TZCompressionStream::CompressInto(Out, Bytes.data(), Bytes.size(), Level, Encoding == "gzip");
  return Out;
}

std::unique_ptr<TNorvaStream> TNorvaHTTPCompression::CompressFile(std::string_view AcceptEncoding,
                                                                  const std::string& FileName,
                                                                  std::string_view MimeType,
                                                                  std::string& ContentEncoding) {
  ContentEncoding.clear();
  std::string Enc = ChooseEncoding(AcceptEncoding);
  auto File = std::make_unique<TNorvaFileStream>(FileName);
  // The file is returned as it is when no encoding applies, or when coTextFilesOnly is set and the
  // MIME type does not begin with "text". Its size is then counted as both before and after.
  if (Enc.empty() || (HasOption(THTTPCompressionOption::coTextFilesOnly) && !StartsText("text", MimeType))) {
    std::int64_t Size = File->Size();
    AddTotals(Size, Size);
    return File;
  }
  std::string Bytes = File->ReadToEnd();
  // The file is closed once its bytes are read, before compression starts.
  File.reset();
  auto Out = std::make_unique<TNorvaMemoryStream>(CompressBytes(Bytes, Enc, FLevel));
  AddTotals(static_cast<std::int64_t>(Bytes.size()), Out->Size());
  ContentEncoding = Enc;
  return Out;
}

std::unique_ptr<TNorvaStream> TNorvaHTTPCompression::CompressText(std::string_view AcceptEncoding,
                                                                  std::string_view Bytes,
                                                                  std::string& ContentEncoding) {
  ContentEncoding.clear();
  std::string Enc = ChooseEncoding(AcceptEncoding);
  if (Enc.empty()) {
    AddTotals(static_cast<std::int64_t>(Bytes.size()), static_cast<std::int64_t>(Bytes.size()));
    return std::make_unique<TNorvaMemoryStream>(std::string(Bytes));
  }
  auto Out = std::make_unique<TNorvaMemoryStream>(CompressBytes(Bytes, Enc, FLevel));
  AddTotals(static_cast<std::int64_t>(Bytes.size()), Out->Size());
  ContentEncoding = Enc;
  return Out;
}

void TNorvaHTTPCompression::CompressResponse(const TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response,
                                             std::string_view CharSet) {
  bool Gzip, Any;
  ParseAcceptEncoding(Request.AcceptEncoding(), Gzip, Any);
  // A request that accepts neither encoding returns here, before anything is added to the totals.
  if (!Any) return;
  const std::string& Text = Response.ContentText();
  std::string Enc = ChooseEncoding(Request.AcceptEncoding());
  // A negative FMinTextSize counts as 0. With the default of 512, a text of 512 UTF-16 units stays
  // as it is and one of 513 is compressed.
  if (!Enc.empty() && HasOption(THTTPCompressionOption::coResponseText) && !Response.ContentStream() &&
      Utf16Length(Text) > static_cast<std::size_t>(FMinTextSize < 0 ? 0 : FMinTextSize)) {
    std::string Bytes = EncodeText(Text, CharSet.empty() ? std::string_view("utf-8") : CharSet);
    std::string UsedEncoding;
    // CompressText chooses the encoding again from the same header, which gives the same result as
    // Enc. It adds to the totals using the size of the encoded bytes.
    auto Stream = CompressText(Request.AcceptEncoding(), Bytes, UsedEncoding);
    std::int64_t Size = Stream->Size();
    // The text is cleared so that only the stream is sent, and ContentLength is set to the
    // compressed size.
    Response.SetContentText(std::string());
    Response.SetContentStream(std::move(Stream));
    Response.SetContentLength(Size);
    Response.SetContentEncoding(UsedEncoding);
    return;
  }
  // The uncompressed path counts Text.size() bytes of the stored text, not bytes encoded in
  // CharSet.
  std::int64_t Len = static_cast<std::int64_t>(Text.size());
  AddTotals(Len, Len);
}

void TNorvaHTTPCompression::AddTotals(std::int64_t Before, std::int64_t After) {
  std::lock_guard Guard(FTotalsLock);
  FTotalBefore += Before;
  FTotalAfter += After;
  // With 1000 bytes before and 250 after, the ratio is 1 - 250/1000 = 0.75. While the before total
  // is 0, FRatio keeps its last value.
  if (FTotalBefore != 0) FRatio = 1.0 - static_cast<double>(FTotalAfter) / static_cast<double>(FTotalBefore);
}

std::int64_t TNorvaHTTPCompression::TotalBefore() const {
  std::lock_guard Guard(FTotalsLock);
  return FTotalBefore;
}

std::int64_t TNorvaHTTPCompression::TotalAfter() const {
  std::lock_guard Guard(FTotalsLock);
  return FTotalAfter;
}

double TNorvaHTTPCompression::Ratio() const {
  std::lock_guard Guard(FTotalsLock);
  return FRatio;
}

void TNorvaHTTPCompression::ResetTotals() {
  std::lock_guard Guard(FTotalsLock);
  FTotalBefore = FTotalAfter = 0;
  FRatio = 0;
}

}  // namespace norva
