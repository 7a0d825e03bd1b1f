#include "http/open_file_cache.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/date_time.h"
#include "platform/shared_buffer_stream.h"

namespace norva {

namespace {

std::int64_t Ns(const timespec& T) { return static_cast<std::int64_t>(T.tv_sec) * 1000000000 + T.tv_nsec; }

// Read-only stream over a cached descriptor, read at explicit offsets, so
// that any number of answers share the descriptor.
class TOpenFileStream : public TNorvaStream {
public:
  explicit TOpenFileStream(std::shared_ptr<const TNorvaOpenFile> File) : FFile(std::move(File)) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    if (Count <= 0 || FPos >= FFile->Size) return 0;
    if (Count > FFile->Size - FPos) Count = FFile->Size - FPos;
    for (;;) {
      ssize_t N = ::pread(FFile->Fd, Buffer, static_cast<std::size_t>(Count), FPos);
      if (N >= 0) {
        FPos += N;
        return N;
      }
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "pread");
    }
  }
  std::int64_t Write(const void*, std::int64_t) override { throw std::logic_error("The file stream is read-only"); }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    std::int64_t Base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPos : FFile->Size;
    FPos = std::max<std::int64_t>(0, Base + Offset);
    return FPos;
  }
  std::int64_t Size() override { return FFile->Size; }
  int FileHandle() const override { return FFile->Fd; }

private:
  std::shared_ptr<const TNorvaOpenFile> FFile;
  std::int64_t FPos = 0;
};

}  // namespace

TNorvaOpenFile::~TNorvaOpenFile() {
  if (Fd >= 0) ::close(Fd);
}

std::unique_ptr<TNorvaStream> TNorvaOpenFile::OpenStream(std::shared_ptr<const TNorvaOpenFile> Self) const {
  if (Bytes) return std::make_unique<TNorvaSharedBufferStream>(Bytes);
  return std::make_unique<TOpenFileStream>(std::move(Self));
}

namespace {
// What ends the trust in a cached file: its bytes or facts change, or its
// name or the inode itself goes.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

TNorvaOpenFileCache::TNorvaOpenFileCache(int ValidMs, int MaxEntries, std::int64_t MaxBytesInMemory)
    : FValidMs(ValidMs), FMaxEntries(MaxEntries), FMaxBytesInMemory(MaxBytesInMemory) {
  FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TNorvaOpenFileCache::~TNorvaOpenFileCache() {
  if (FNotify >= 0) ::close(FNotify);
}

bool TNorvaOpenFile::SameAs(const struct stat& St) const {
  return Dev == St.st_dev && Ino == St.st_ino && Size == St.st_size && MTimeNs == Ns(St.st_mtim) &&
         CTimeNs == Ns(St.st_ctim);
}

// The watch events are read outside the lock (a system call there would
// make the I/O threads queue up behind each other) and applied under it. A
// thread that finds another one between its read and its apply cannot know
// whether that one holds news of this file, so it checks the file itself.
std::shared_ptr<const TNorvaOpenFile> TNorvaOpenFileCache::Get(const std::string& Path) {
  const std::int64_t Now = TickCount64();
  thread_local std::string Pending;
  FReading.fetch_add(1, std::memory_order_acq_rel);
  ReadPending(Pending);
  std::shared_ptr<const TNorvaOpenFile> Cached;
  {
    std::lock_guard Guard(FLock);
    ApplyEvents(Pending);
    const bool Alone = FReading.fetch_sub(1, std::memory_order_acq_rel) == 1;
    auto It = FEntries.find(Path);
    if (It != FEntries.end() && Now - It->second.CheckedAt < FValidMs) {
      if (Alone) return It->second.File;
      Cached = It->second.File;
    }
  }
  if (Cached) {
    struct stat St;
    if (::stat(Path.c_str(), &St) == 0 && Cached->SameAs(St)) return Cached;
  }
  return Revalidate(Path, Now);
}

// One stat of the path: the cached file stays when it is still the file
// there, a changed one is opened again, a missing one forgotten.
std::shared_ptr<const TNorvaOpenFile> TNorvaOpenFileCache::Revalidate(const std::string& Path, std::int64_t Now) {
  std::shared_ptr<const TNorvaOpenFile> Cached;
  int Watch = -1;
  std::uint64_t EventsSeen;
  {
    std::lock_guard Guard(FLock);
    ReadWatchEvents();
    auto It = FEntries.find(Path);
    if (It != FEntries.end()) Cached = It->second.File;
    ++FChecks;
    // Watched before it is looked at: a change from here on is reported.
    if (FNotify >= 0 && FMaxEntries > 0) Watch = ::inotify_add_watch(FNotify, Path.c_str(), kWatchMask);
    EventsSeen = FEvents;
  }
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
    Forget(Path, Watch);
    return nullptr;
  }
  if (Cached && Cached->SameAs(St)) {
    Store(Path, Cached, Watch, EventsSeen, Now);
    return Cached;
  }
  std::shared_ptr<const TNorvaOpenFile> File = Open(Path);
  if (File)
    Store(Path, File, Watch, EventsSeen, Now);
  else
    Forget(Path, Watch);
  return File;
}

void TNorvaOpenFileCache::ReadPending(std::string& Out) const {
  Out.clear();
  if (FNotify < 0) return;
  alignas(inotify_event) char Buf[4096];
  for (;;) {
    ssize_t N = ::read(FNotify, Buf, sizeof Buf);
    if (N <= 0) return;  // EAGAIN: nothing (more) waiting
    Out.append(Buf, static_cast<std::size_t>(N));
  }
}

void TNorvaOpenFileCache::ReadWatchEvents() {
  thread_local std::string Pending;
  ReadPending(Pending);
  ApplyEvents(Pending);
}

void TNorvaOpenFileCache::ApplyEvents(const std::string& Pending) {
  for (std::size_t At = 0; At + sizeof(inotify_event) <= Pending.size();) {
    inotify_event E;
    std::memcpy(&E, Pending.data() + At, sizeof E);
    At += sizeof(inotify_event) + E.len;
    ++FEvents;
    if (E.mask & IN_Q_OVERFLOW) {
      // Events were lost: nothing cached can be trusted.
      while (!FEntries.empty()) Erase(FEntries.begin());
      continue;
    }
    auto W = FWatched.find(E.wd);
    if (W == FWatched.end()) continue;
    if (E.mask & IN_IGNORED) {
      // The kernel dropped the watch (the file is gone): so do its entries.
      const std::vector<std::string> Paths = std::move(W->second);
      FWatched.erase(W);
      for (const std::string& P : Paths) {
        auto It = FEntries.find(P);
        if (It != FEntries.end() && It->second.Watch == E.wd) {
          It->second.Watch = -1;
          Erase(It);
        }
      }
      continue;
    }
    const std::vector<std::string> Paths = W->second;
    for (const std::string& P : Paths) {
      auto It = FEntries.find(P);
      if (It != FEntries.end()) Erase(It);
    }
  }
}

// Drops an entry; the last entry of a watch ends the watch.
void TNorvaOpenFileCache::Erase(std::unordered_map<std::string, TEntry>::iterator It) {
  const int Watch = It->second.Watch;
  if (Watch >= 0) {
    auto W = FWatched.find(Watch);
    if (W != FWatched.end()) {
      auto& Paths = W->second;
      Paths.erase(std::remove(Paths.begin(), Paths.end(), It->first), Paths.end());
      if (Paths.empty()) {
        FWatched.erase(W);
        ::inotify_rm_watch(FNotify, Watch);
      }
    }
  }
  FLru.erase(It->second.LruPos);
  FEntries.erase(It);
}

// Opens the file and takes its facts from the descriptor (not from the
// path, which may name another file by now). A small file is read whole; if
// it changed while it was read, it is read again.
std::shared_ptr<const TNorvaOpenFile> TNorvaOpenFileCache::Open(const std::string& Path) const {
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
      throw std::system_error(errno, std::generic_category(), "open " + Path);
    return nullptr;
  }
  auto File = std::make_shared<TNorvaOpenFile>();
  File->Fd = Fd;  // closed with File from here on
  for (int Attempt = 0;; ++Attempt) {
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return nullptr;
    File->Dev = St.st_dev;
    File->Ino = St.st_ino;
    File->Size = St.st_size;
    File->MTimeNs = Ns(St.st_mtim);
    File->CTimeNs = Ns(St.st_ctim);
    File->ModifiedUnixTime = static_cast<double>(St.st_mtim.tv_sec) + St.st_mtim.tv_nsec / 1e9;
    if (File->Size > FMaxBytesInMemory) return File;
    auto Bytes = std::make_shared<std::string>(static_cast<std::size_t>(File->Size), '\0');
    std::int64_t Got = 0;
    while (Got < File->Size) {
      ssize_t N = ::pread(Fd, Bytes->data() + Got, static_cast<std::size_t>(File->Size - Got), Got);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Got += N;
    }
    struct stat After;
    const bool Same = Got == File->Size && ::fstat(Fd, &After) == 0 && After.st_size == St.st_size &&
                      Ns(After.st_ctim) == File->CTimeNs;
    if (Same || Attempt == 2) {
      if (!Same) return nullptr;  // being rewritten all the time: treated as unreadable for now
      File->Bytes = std::move(Bytes);
      ::close(Fd);  // the bytes are all it needs
      File->Fd = -1;
      return File;
    }
  }
}

void TNorvaOpenFileCache::Store(const std::string& Path, std::shared_ptr<const TNorvaOpenFile> File, int Watch,
                                std::uint64_t EventsSeen, std::int64_t Now) {
  std::lock_guard Guard(FLock);
  ReadWatchEvents();
  auto It = FEntries.find(Path);
  // Not kept without a watch, or when some watched file changed meanwhile
  // (it may be this one, after it was read; the next request looks again).
  if (Watch < 0 || FEvents != EventsSeen) {
    if (It != FEntries.end()) Erase(It);
    DropIfUnused(Watch);
    return;
  }
  if (It != FEntries.end() && It->second.Watch == Watch) {
    // Revalidated (the same file, so the same watch): trusted afresh.
    It->second.File = std::move(File);
    It->second.CheckedAt = Now;
    FLru.splice(FLru.begin(), FLru, It->second.LruPos);
    return;
  }
  if (It != FEntries.end()) Erase(It);
  while (static_cast<int>(FEntries.size()) >= FMaxEntries) Erase(FEntries.find(FLru.back()));
  FLru.push_front(Path);
  FEntries.emplace(Path, TEntry{std::move(File), Now, Watch, FLru.begin()});
  FWatched[Watch].push_back(Path);
}

void TNorvaOpenFileCache::Forget(const std::string& Path, int Watch) {
  std::lock_guard Guard(FLock);
  auto It = FEntries.find(Path);
  if (It != FEntries.end()) Erase(It);
  DropIfUnused(Watch);
}

void TNorvaOpenFileCache::DropIfUnused(int Watch) {
  if (Watch >= 0 && FWatched.find(Watch) == FWatched.end()) ::inotify_rm_watch(FNotify, Watch);
}

int TNorvaOpenFileCache::EntryCount() const {
  std::lock_guard Guard(FLock);
  return static_cast<int>(FEntries.size());
}

std::int64_t TNorvaOpenFileCache::Checks() const {
  std::lock_guard Guard(FLock);
  return FChecks;
}

void TNorvaOpenFileCache::Clear() {
  std::lock_guard Guard(FLock);
  while (!FEntries.empty()) Erase(FEntries.begin());
}

}  // namespace norva
