#pragma once

#include <memory>
#include <string>

#include "platform/stream.h"

namespace norva {

// Read-only stream over a shared immutable buffer (for example a cached
// compressed file). Many responses may send the same buffer at once; nothing
// is copied.
class TNorvaSharedBufferStream : public TNorvaStream {
public:
  explicit TNorvaSharedBufferStream(std::shared_ptr<const std::string> Buffer);

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Raises: the buffer is shared and immutable.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FBuffer->size()); }
  const char* Memory() const override { return FBuffer->data(); }

  const std::shared_ptr<const std::string>& Buffer() const { return FBuffer; }

private:
  std::shared_ptr<const std::string> FBuffer;
  std::size_t FPos = 0;
};

}  // namespace norva
