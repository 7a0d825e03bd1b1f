/*
 * Implements the file stream with positioned reads and writes, so the stream keeps its own
 * position FPos and never moves the descriptor's offset. A region stream adds FOffset to every
 * access and caps reads at FLength. A whole-file stream has FLength -1 and asks fstat for its size
 * on each call. Interrupted system calls are retried; any other failure raises std::system_error.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace norva {

namespace {
int OpenFile(const std::string& FileName, int Flags) {
  int Fd;
  do {
    // O_CLOEXEC keeps the descriptor out of child processes; the 0644 mode only matters when
    // O_CREAT creates the file.
    Fd = ::open(FileName.c_str(), Flags | O_CLOEXEC, 0644);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + FileName + "\"");
  return Fd;
}
}  // namespace

TNorvaFileStream::TNorvaFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
  // fmCreate truncates an existing file, while fmOpenReadWrite needs the file to exist already.
  int Flags = Mode == fmOpenRead ? O_RDONLY : Mode == fmCreate ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR;
  FHandle = OpenFile(FileName, Flags);
  FWritable = Mode != fmOpenRead;
}

TNorvaFileStream::TNorvaFileStream(const std::string& FileName, std::int64_t Offset, std::int64_t Length)
    : FFileName(FileName) {
  FHandle = OpenFile(FileName, O_RDONLY);
  struct stat St;
  std::int64_t FileSize = ::fstat(FHandle, &St) == 0 ? St.st_size : 0;
  // Both bounds are clamped to the file. For a 100-byte file with Offset 150 and Length 20, this
  // gives FOffset 100, Avail 0 and FLength 0, so every read returns 0.
  FOffset = Offset < 0 ? 0 : (Offset > FileSize ? FileSize : Offset);
  std::int64_t Avail = FileSize - FOffset;
  FLength = (Length < 0 || Length > Avail) ? Avail : Length;
}

TNorvaFileStream::~TNorvaFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TNorvaFileStream::Size() {
  if (FLength >= 0) return FLength;
  struct stat St;
  if (::fstat(FHandle, &St) != 0) throw std::system_error(errno, std::generic_category(), "Cannot read file size");
  return St.st_size;
}

std::int64_t TNorvaFileStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  if (FLength >= 0) {
    if (FPos >= FLength) return 0;
    // With FLength 10, FPos 8 and Count 5, only 2 bytes are read.
    if (Count > FLength - FPos) Count = FLength - FPos;
  }
  ssize_t N;
  do {
    N = ::pread(FHandle, Buffer, static_cast<size_t>(Count), FOffset + FPos);
  } while (N < 0 && errno == EINTR);
  if (N < 0) throw std::system_error(errno, std::generic_category(), "Cannot read file \"" + FFileName + "\"");
  FPos += N;
  return N;
}

std::int64_t TNorvaFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FWritable) throw std::system_error(EBADF, std::generic_category(), "File stream is read-only");
  const char* P = static_cast<const char*>(Buffer);
  std::int64_t Done = 0;
  // pwrite may write fewer bytes than asked, so the loop continues until Count bytes are written.
  while (Done < Count) {
    ssize_t N = ::pwrite(FHandle, P + Done, static_cast<size_t>(Count - Done), FOffset + FPos + Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot write file \"" + FFileName + "\"");
    }
    Done += N;
  }
  FPos += Done;
  return Done;
}

std::int64_t TNorvaFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t Base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPos : Size();
  std::int64_t P = Base + Offset;
  // Only negative positions are clamped; a position past the end is kept.
  if (P < 0) P = 0;
  FPos = P;
  return P;
}

double TNorvaFileStream::ModifiedUnixTime() const {
  struct stat St;
  // Returns 0 when the descriptor cannot be queried.
  if (::fstat(FHandle, &St) != 0) return 0;
  return static_cast<double>(St.st_mtim.tv_sec) + St.st_mtim.tv_nsec / 1e9;
}

}  // namespace norva
