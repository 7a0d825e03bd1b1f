#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/stream.h"

namespace norva {

// zlib levels: zcNone 0, zcFastest 1, zcDefault -1 (zlib's default),
// zcMax 9, zcLevel1..zcLevel9 1..9.
enum class TZCompressionLevel {
  zcNone,
  zcFastest,
  zcDefault,
  zcMax,
  zcLevel1,
  zcLevel2,
  zcLevel3,
  zcLevel4,
  zcLevel5,
  zcLevel6,
  zcLevel7,
  zcLevel8,
  zcLevel9
};
int ZLevelOf(TZCompressionLevel Level);

// A zlib error code as an exception.
class EZCompressionError : public std::runtime_error {
public:
  EZCompressionError(int Code, const std::string& Message) : std::runtime_error(Message), FCode(Code) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

// Write-only stream that deflates everything written to it into Dest.
// Created with a level alone it produces the zlib format (RFC 1950, HTTP
// "deflate"); with window bits, memory level and strategy it follows them
// (window bits 31 = gzip wrapper, RFC 1952). Output goes to Dest whenever the
// 65536-byte output buffer is full; Finish (or the destructor) flushes the
// rest. Reading and seeking (other than asking the position, which is the
// number of input bytes so far) raise "Invalid ZStream operation!".
//
// The deflate state and the output buffer are taken from a small per-thread
// cache and reset (deflateReset) for the next stream on the same thread, so a
// stream costs no fresh zlib allocation after the first one.
class TZCompressionStream : public TNorvaStream {
public:
  TZCompressionStream(TNorvaStream& Dest, TZCompressionLevel Level);
  TZCompressionStream(TNorvaStream& Dest, TZCompressionLevel Level, int WindowBits, int MemLevel, int Strategy);
  // Finishes the stream; errors here are swallowed (call Finish to see them).
  ~TZCompressionStream() override;
  TZCompressionStream(const TZCompressionStream&) = delete;
  TZCompressionStream& operator=(const TZCompressionStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override;

  // Flushes all remaining output into Dest and releases the deflate state.
  // Further writes raise.
  void Finish();
  // Input bytes so far.
  std::int64_t BytesIn() const { return FBytesIn; }

  // Convenience: compresses Data in one go and appends the result to Out.
  static void CompressInto(std::string& Out, const void* Data, std::size_t Size, TZCompressionLevel Level, bool Gzip);

  // Reusable deflate state (defined in the source file).
  struct TState;

private:
  void Init(TZCompressionLevel Level, int WindowBits, int MemLevel, int Strategy);
  void Pump(int Flush);

  TNorvaStream& FDest;
  TState* FState = nullptr;
  std::int64_t FBytesIn = 0;
};

}  // namespace norva
