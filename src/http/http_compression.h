#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "http/z_compression_stream.h"
#include "platform/critical_section.h"
#include "platform/stream.h"

namespace norva {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

enum class THTTPCompressionOption { coResponseText, coTextFilesOnly };
using THTTPCompressionOptions = std::set<THTTPCompressionOption>;

// Response compression settings (the server module's Compression property)
// with running totals for the statistics. Settings are read without a lock;
// the totals are updated under the object's own lock, so any number of
// threads compress at once.
class TNorvaHTTPCompression {
public:
  TNorvaHTTPCompression() = default;
  TNorvaHTTPCompression(const TNorvaHTTPCompression&) = delete;
  // Copies the settings (not the totals).
  TNorvaHTTPCompression& operator=(const TNorvaHTTPCompression& Other);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  TZCompressionLevel Level() const { return FLevel; }
  void SetLevel(TZCompressionLevel Value) { FLevel = Value; }
  const THTTPCompressionOptions& Options() const { return FOptions; }
  void SetOptions(THTTPCompressionOptions Value) { FOptions = std::move(Value); }
  bool HasOption(THTTPCompressionOption Option) const { return FOptions.count(Option) != 0; }
  // A response text is compressed only when longer than this (UTF-16 units).
  int MinTextSize() const { return FMinTextSize; }
  void SetMinTextSize(int Value) { FMinTextSize = Value; }

  // Encoding choice from an "Accept-Encoding" value (case ignored, substring
  // tests): gzip when it names gzip, else deflate when it names deflate.
  static void ParseAcceptEncoding(std::string_view AcceptEncoding, bool& GzipAccepted, bool& AnyAccepted);
  // The content encoding to use for a request's Accept-Encoding: "gzip",
  // "deflate", or "" when compression is off, the level is zcNone or the
  // browser accepts neither.
  std::string ChooseEncoding(std::string_view AcceptEncoding) const;

  // Opens FileName for reading (shared) and returns it, or a gzip/deflate
  // compressed copy in memory; ContentEncoding receives "gzip", "deflate" or
  // "". With coTextFilesOnly only MIME types beginning with "text" are
  // compressed. Raises when the file cannot be read.
  std::unique_ptr<TNorvaStream> CompressFile(std::string_view AcceptEncoding, const std::string& FileName,
                                             std::string_view MimeType, std::string& ContentEncoding);
  // Like CompressFile for bytes in memory; the uncompressed case returns a
  // copy of them.
  std::unique_ptr<TNorvaStream> CompressText(std::string_view AcceptEncoding, std::string_view Bytes,
                                             std::string& ContentEncoding);
  // Post-request step for session answers: when the request accepts gzip or
  // deflate and coResponseText is set, a ContentText of more than MinTextSize
  // characters (and no ContentStream) is encoded in CharSet ("utf-8" when
  // empty), compressed into ContentStream, and ContentLength and
  // ContentEncoding are set; otherwise only the totals count the text.
  void CompressResponse(const TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response,
                        std::string_view CharSet = "utf-8");
  // Compresses Bytes with Encoding ("gzip" or "deflate") at Level.
  static std::string CompressBytes(std::string_view Bytes, std::string_view Encoding, TZCompressionLevel Level);

  // Running totals.
  void AddTotals(std::int64_t Before, std::int64_t After);
  std::int64_t TotalBefore() const;
  std::int64_t TotalAfter() const;
  // 1 - after / before (0 while nothing was counted).
  double Ratio() const;
  void ResetTotals();

private:
  bool FEnabled = true;
  TZCompressionLevel FLevel = TZCompressionLevel::zcMax;
  THTTPCompressionOptions FOptions{THTTPCompressionOption::coResponseText, THTTPCompressionOption::coTextFilesOnly};
  int FMinTextSize = 512;

  mutable TNorvaCriticalSection FTotalsLock;
  std::int64_t FTotalBefore = 0, FTotalAfter = 0;
  double FRatio = 0;
};

}  // namespace norva
