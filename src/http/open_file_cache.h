#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/stream.h"

namespace norva {

// One regular file as the cache last saw it: its facts, and either its
// bytes (small files, which then leave with the answer's header in one
// write) or an open descriptor (larger ones, sent with sendfile). Immutable
// once made; an answer that holds it keeps the descriptor open.
class TNorvaOpenFile {
public:
  TNorvaOpenFile() = default;
  ~TNorvaOpenFile();
  TNorvaOpenFile(const TNorvaOpenFile&) = delete;
  TNorvaOpenFile& operator=(const TNorvaOpenFile&) = delete;

  std::int64_t Size = 0;
  double ModifiedUnixTime = 0;               // seconds since 1970 (UTC), with fractions
  std::shared_ptr<const std::string> Bytes;  // the whole file, when it is small
  int Fd = -1;                               // otherwise an open descriptor

  // Whether St (a stat of the path) describes this very file, unchanged.
  bool SameAs(const struct stat& St) const;
  // A stream over the whole file for one answer.
  std::unique_ptr<TNorvaStream> OpenStream(std::shared_ptr<const TNorvaOpenFile> Self) const;

private:
  friend class TNorvaOpenFileCache;
  // What tells a changed file from the one cached: another file at the
  // path, a write (ctime moves even when mtime is set back) or a new size.
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::int64_t MTimeNs = 0, CTimeNs = 0;
};

// Hot files kept open with their facts, so that serving a file that did not
// change costs no stat, open, read or close.
//
// Every cached file is watched (inotify) from before it is opened, and the
// watch events are read before an entry is trusted: the kernel queues them
// within the writing call, so a file written, replaced (renamed over) or
// deleted before a request arrives is never answered from a stale entry.
// What a file watch cannot see (a parent folder renamed, writes through a
// shared mapping, another mount's view) is caught by the time window: an
// entry is trusted for ValidMs after it was last checked, then one stat of
// the path revalidates it. Without inotify (no instance, no watch left) an
// entry is not kept. Bounded by entry count; the least recently checked
// entry goes first. Thread-safe.
class TNorvaOpenFileCache {
public:
  static constexpr int kDefaultValidMs = 1000;
  static constexpr int kDefaultMaxEntries = 256;
  static constexpr std::int64_t kDefaultMaxBytesInMemory = 65536;

  explicit TNorvaOpenFileCache(int ValidMs = kDefaultValidMs, int MaxEntries = kDefaultMaxEntries,
                               std::int64_t MaxBytesInMemory = kDefaultMaxBytesInMemory);
  ~TNorvaOpenFileCache();
  TNorvaOpenFileCache(const TNorvaOpenFileCache&) = delete;
  TNorvaOpenFileCache& operator=(const TNorvaOpenFileCache&) = delete;

  // The regular file at Path; null when there is none (missing, a folder,
  // unreadable). Raises only when the system is out of descriptors or
  // memory.
  std::shared_ptr<const TNorvaOpenFile> Get(const std::string& Path);

  int ValidMs() const { return FValidMs; }
  void SetValidMs(int Value) { FValidMs = Value; }
  int EntryCount() const;
  // File-system checks made so far (stat of a path), for tests.
  std::int64_t Checks() const;
  void Clear();

private:
  struct TEntry {
    std::shared_ptr<const TNorvaOpenFile> File;
    std::int64_t CheckedAt = 0;
    int Watch = -1;
    std::list<std::string>::iterator LruPos;
  };
  std::shared_ptr<const TNorvaOpenFile> Revalidate(const std::string& Path, std::int64_t Now);
  std::shared_ptr<const TNorvaOpenFile> Open(const std::string& Path) const;
  // Keeps File unless a watch event came since EventsSeen (the file may
  // have changed after it was read).
  void Store(const std::string& Path, std::shared_ptr<const TNorvaOpenFile> File, int Watch, std::uint64_t EventsSeen,
             std::int64_t Now);
  // Reads the watch events waiting (no lock needed).
  void ReadPending(std::string& Out) const;
  // Under FLock.
  void ApplyEvents(const std::string& Pending);
  void ReadWatchEvents();  // reads and applies
  void Erase(std::unordered_map<std::string, TEntry>::iterator It);
  void Forget(const std::string& Path, int Watch);
  // Ends a watch that no entry uses (one added for a file not kept).
  void DropIfUnused(int Watch);

  int FValidMs;
  const int FMaxEntries;
  const std::int64_t FMaxBytesInMemory;
  mutable std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
  std::list<std::string> FLru;  // front = most recently checked
  int FNotify = -1;             // inotify instance, non-blocking
  std::uint64_t FEvents = 0;    // watch events applied so far
  // Threads between reading watch events and applying them.
  std::atomic<int> FReading{0};
  // Paths by watch: one watch per file (hard links share it).
  std::unordered_map<int, std::vector<std::string>> FWatched;
  std::int64_t FChecks = 0;
};

}  // namespace norva
