/*
 * Keeps the bytes in one std::string with a cursor FPos. Reads stop at the end of the string.
 * Writes overwrite what is there and then extend the string. Seeks past the end grow it.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace norva {

std::int64_t TNorvaMemoryStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPos >= FData.size()) return 0;
  // Copies only what lies between the cursor and the end: asking 100 bytes at position 90 of 95
  // gives 5.
  std::size_t N = std::min<std::size_t>(static_cast<std::size_t>(Count), FData.size() - FPos);
  std::memcpy(Buffer, FData.data() + FPos, N);
  FPos += N;
  return static_cast<std::int64_t>(N);
}

std::int64_t TNorvaMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  std::size_t N = static_cast<std::size_t>(Count);
  // At the end the bytes are appended; elsewhere they overwrite in place, and the string grows
  // only by the part that runs past its end.
  if (FPos == FData.size()) {
    FData.append(static_cast<const char*>(Buffer), N);
  } else {
    if (FPos + N > FData.size()) FData.resize(FPos + N);
    std::memcpy(FData.data() + FPos, Buffer, N);
  }
  FPos += N;
  return Count;
}

std::int64_t TNorvaMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                      : Origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(FPos)
                                                         : static_cast<std::int64_t>(FData.size());
  std::int64_t P = Base + Offset;
  if (P < 0) throw std::out_of_range("Stream position before the beginning");
  // Seeking beyond the end pads with zero bytes: Seek(5, soEnd) on 10 bytes makes them 15 and puts
  // the cursor at 15.
  if (static_cast<std::size_t>(P) > FData.size()) FData.resize(static_cast<std::size_t>(P));
  FPos = static_cast<std::size_t>(P);
  return P;
}

std::string TNorvaMemoryStream::TakeData() {
  std::string Out = std::move(FData);
  // A moved-from string is valid but not surely empty, so it is cleared before reuse.
  FData.clear();
  FPos = 0;
  return Out;
}

void TNorvaMemoryStream::Clear() {
  FData.clear();
  FPos = 0;
}

}  // namespace norva
