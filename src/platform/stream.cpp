/*
 * Builds the copy helpers of TNorvaStream on its virtual Read, Write, Seek and Size, moving data
 * through a 64 KiB buffer on the stack.
 */
#include "platform/stream.h"

namespace norva {

std::string TNorvaStream::ReadToEnd() {
  std::string Out;
  std::int64_t Remaining = Size() - Position();
  if (Remaining > 0) Out.reserve(static_cast<std::size_t>(Remaining));
  char Buf[65536];
  for (;;) {
    std::int64_t N = Read(Buf, sizeof(Buf));
    if (N <= 0) break;
    Out.append(Buf, static_cast<std::size_t>(N));
  }
  return Out;
}

std::int64_t TNorvaStream::CopyFrom(TNorvaStream& Source, std::int64_t Count) {
  char Buf[65536];
  std::int64_t Copied = 0;
  while (Count < 0 || Copied < Count) {
    std::int64_t Want = static_cast<std::int64_t>(sizeof(Buf));
    // With Count = 70000 the reads ask for 65536 bytes and then 4464; a negative Count reads until
    // Source returns 0 or less.
    if (Count >= 0 && Count - Copied < Want) Want = Count - Copied;
    std::int64_t N = Source.Read(Buf, Want);
    if (N <= 0) break;
    Write(Buf, N);
    Copied += N;
  }
  return Copied;
}

}  // namespace norva
