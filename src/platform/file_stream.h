#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace norva {

// Stream over an open file, or over a region [Offset, Offset + Length) of it.
// The HTTP server sends such a stream with sendfile() (plain connections) or
// positioned reads (TLS) without loading it into memory.
class TNorvaFileStream : public TNorvaStream {
public:
  enum TMode { fmOpenRead, fmCreate, fmOpenReadWrite };

  // Opens FileName; raises std::system_error when it cannot be opened.
  // Read mode shares the file with other readers and writers.
  TNorvaFileStream(const std::string& FileName, TMode Mode = fmOpenRead);
  // Read-only view of a region of the file; Length < 0 means to the end.
  TNorvaFileStream(const std::string& FileName, std::int64_t Offset, std::int64_t Length);
  ~TNorvaFileStream() override;
  TNorvaFileStream(const TNorvaFileStream&) = delete;
  TNorvaFileStream& operator=(const TNorvaFileStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override;
  int FileHandle() const override { return FHandle; }
  std::int64_t FileOffset() const override { return FOffset; }

  const std::string& FileName() const { return FFileName; }
  // Modification time of the open file in seconds since 1970 (UTC), with
  // fractions.
  double ModifiedUnixTime() const;

private:
  std::string FFileName;
  int FHandle = -1;
  std::int64_t FOffset = 0;   // start of the region in the file
  std::int64_t FLength = -1;  // region length, -1 = whole file (may grow)
  std::int64_t FPos = 0;      // relative to FOffset
  bool FWritable = false;
};

}  // namespace norva
