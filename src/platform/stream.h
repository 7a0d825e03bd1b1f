#pragma once

#include <cstdint>
#include <string>

namespace norva {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Byte stream used for request and response bodies. Subclasses hold memory,
// an open file region or a shared read-only buffer; the HTTP server asks the
// two fast paths below before falling back to Read.
class TNorvaStream {
public:
  virtual ~TNorvaStream() = default;

  // Reads up to Count bytes at the current position; returns the bytes read.
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Writes Count bytes at the current position; returns the bytes written.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual std::int64_t Size() = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  // Rewinds to the beginning.
  void Rewind() { Seek(0, TSeekOrigin::soBeginning); }

  // Contiguous bytes of the whole stream when it lives in memory, else nullptr
  // (the server then sends straight from this memory without copying).
  virtual const char* Memory() const { return nullptr; }
  // Open file descriptor of a file-backed stream, else -1; the stream's bytes
  // are [FileOffset(), FileOffset() + Size()) of that file.
  virtual int FileHandle() const { return -1; }
  virtual std::int64_t FileOffset() const { return 0; }

  // Convenience helpers.
  void WriteString(const std::string& Text) { Write(Text.data(), static_cast<std::int64_t>(Text.size())); }
  // Reads everything from the current position to the end.
  std::string ReadToEnd();
  // Copies Count bytes (all remaining when negative) from Source at its
  // current position into this stream; returns the bytes copied.
  std::int64_t CopyFrom(TNorvaStream& Source, std::int64_t Count = -1);
};

}  // namespace norva
