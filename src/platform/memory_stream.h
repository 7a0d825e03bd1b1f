/*
 * Declares a stream whose bytes live in a std::string. Memory and Data expose those bytes
 * directly, while Read, Write and Seek move the one cursor FPos.
 */
#pragma once

#include <string>

#include "platform/stream.h"

namespace norva {

// Growable in-memory stream.
class TNorvaMemoryStream : public TNorvaStream {
public:
  TNorvaMemoryStream() = default;
  explicit TNorvaMemoryStream(std::string Data) : FData(std::move(Data)) {}

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  const char* Memory() const override { return FData.data(); }

  const std::string& Data() const { return FData; }
  // Gives the bytes away (the stream is empty afterwards).
  std::string TakeData();
  void Clear();
  void Reserve(std::size_t Bytes) { FData.reserve(Bytes); }

private:
  std::string FData;
  // Cursor of Read, Write and Seek. It never exceeds FData.size(), because Seek and Write grow the
  // string first and TakeData and Clear reset it to 0.
  std::size_t FPos = 0;
};

}  // namespace norva
