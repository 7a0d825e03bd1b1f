/*
 * Serves a shared immutable string as a read-only stream. Each instance keeps its own cursor over
 * the common buffer, so reads through one stream never move another's position.
 */
#include "platform/shared_buffer_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace norva {

TNorvaSharedBufferStream::TNorvaSharedBufferStream(std::shared_ptr<const std::string> Buffer)
    : FBuffer(Buffer ? std::move(Buffer) : std::make_shared<const std::string>()) {}

std::int64_t TNorvaSharedBufferStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPos >= FBuffer->size()) return 0;
  std::size_t N = std::min<std::size_t>(static_cast<std::size_t>(Count), FBuffer->size() - FPos);
  std::memcpy(Buffer, FBuffer->data() + FPos, N);
  FPos += N;
  return static_cast<std::int64_t>(N);
}

std::int64_t TNorvaSharedBufferStream::Write(const void*, std::int64_t) {
  throw std::logic_error("Stream write error: the shared buffer is read-only");
}

std::int64_t TNorvaSharedBufferStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t Size = static_cast<std::int64_t>(FBuffer->size());
  std::int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                      : Origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(FPos)
                                                         : Size;
  // Seeks are clamped to [0, Size] rather than growing or raising: on 100 bytes, Seek(-10,
  // soBeginning) gives 0 and Seek(50, soEnd) gives 100.
  std::int64_t P = std::clamp<std::int64_t>(Base + Offset, 0, Size);
  FPos = static_cast<std::size_t>(P);
  return P;
}

}  // namespace norva
