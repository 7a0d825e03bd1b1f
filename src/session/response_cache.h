#pragma once
// The answers of a session's last event requests, kept so that a repeated
// request (the browser lost the answer) gets the same answer without running
// its handler again.
//
// Answers are held in memory while the session's share and the process-wide
// budget allow it, so that an ordinary event writes no file on its request
// path. Beyond the budget the answers of the session that was used least
// recently are written to files ("spilled"), an idle session's first; beyond
// its own share a session spills its oldest answers. Memory thus stays bounded
// however many sessions exist.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace norva {

class TNorvaResponseCache;

// Bytes of answers that the response caches of all sessions hold in memory.
class TNorvaResponseCacheBudget {
public:
  // The process's budget: about 350 sessions that each keep 64 answers of the
  // print application's printer list (1.4 KB each) in memory.
  static constexpr size_t kSharedLimitBytes = 32u << 20;

  explicit TNorvaResponseCacheBudget(size_t limitBytes) : FLimit(limitBytes) {}
  TNorvaResponseCacheBudget(const TNorvaResponseCacheBudget&) = delete;
  TNorvaResponseCacheBudget& operator=(const TNorvaResponseCacheBudget&) = delete;
  static TNorvaResponseCacheBudget& Shared();

  size_t Used() const { return FUsed.load(std::memory_order_relaxed); }
  size_t Limit() const { return FLimit; }

private:
  friend class TNorvaResponseCache;
  // Charges bytes unless that would pass the limit (then nothing is charged).
  bool TryCharge(size_t bytes);
  void Release(size_t bytes) { FUsed.fetch_sub(bytes, std::memory_order_relaxed); }
  uint64_t Tick() { return FClock.fetch_add(1, std::memory_order_relaxed) + 1; }
  void Register(TNorvaResponseCache* cache);
  void Unregister(TNorvaResponseCache* cache);
  // Spills every answer that the least recently used cache other than
  // `except` holds in memory; false when no other cache could give any.
  bool Reclaim(const TNorvaResponseCache* except);

  const size_t FLimit;
  std::atomic<size_t> FUsed{0};
  std::atomic<uint64_t> FClock{0};
  std::mutex FLock;  // guards FCaches; taken before a cache's own lock
  std::vector<TNorvaResponseCache*> FCaches;
};

// Used by its session under the session lock; its own lock is there for the
// budget, which may spill its answers from another session's thread.
class TNorvaResponseCache {
public:
  static constexpr size_t kMaxEntries = 64;
  // Memory one session may hold: 64 answers of 4 KiB on average. A session
  // with larger answers keeps its newest ones in memory, the rest in files.
  static constexpr size_t kSessionLimitBytes = 256u << 10;

  // folder: where spilled answers are written (created when first needed).
  // log: receives "Error creating SEQ file:..." lines.
  TNorvaResponseCache(std::string folder, std::function<void(const std::string&)> log,
                      TNorvaResponseCacheBudget& budget = TNorvaResponseCacheBudget::Shared());
  // Returns the memory to the budget; files stay for the session folder's eraser.
  ~TNorvaResponseCache();
  TNorvaResponseCache(const TNorvaResponseCache&) = delete;
  TNorvaResponseCache& operator=(const TNorvaResponseCache&) = delete;

  // Stores an answer unless the sequence is cached already; once kMaxEntries
  // are held the oldest entry (and its file) goes first.
  void Store(int sequence, const std::string& text);
  // False when the sequence is not cached. A spilled answer whose file is
  // missing reads as "".
  bool Lookup(int sequence, std::string& text) const;
  size_t Count() const;
  // Bytes this cache holds in memory (charged to the budget).
  size_t MemoryBytes() const { return FMemoryBytes.load(std::memory_order_relaxed); }
  // Forgets every answer (and deletes the files of the spilled ones).
  void Clear();
  std::string FileName(int sequence) const { return FFolder + std::to_string(sequence); }

private:
  friend class TNorvaResponseCacheBudget;
  struct TEntry {
    int Sequence;
    bool InFile;
    std::string Text;  // empty when InFile
  };
  static size_t Cost(const std::string& text) { return text.size() + sizeof(TEntry); }
  // The functions below run with FLock held.
  // Makes room for cost bytes in memory; false when it cannot.
  bool ReserveMemory(size_t cost);
  // Writes the oldest answer held in memory to its file; false when none is.
  bool SpillOldest();
  void Spill(TEntry& entry);
  void WriteFile(int sequence, const std::string& text);
  void Drop(TEntry& entry);

  const std::string FFolder;
  const std::function<void(const std::string&)> FLog;
  TNorvaResponseCacheBudget& FBudget;
  mutable std::mutex FLock;
  bool FFolderReady = false;
  std::atomic<size_t> FMemoryBytes{0};
  mutable std::atomic<uint64_t> FLastUse{0};  // the budget's clock at the last Store or Lookup
  std::deque<TEntry> FEntries;                // oldest first
  int FHighestSequence = -1;                  // no entry has a higher sequence
};

// UTF-8 <-> UTF-16 little-endian code units (the cache file format).
std::string Utf8ToUtf16Bytes(const std::string& text);
std::string Utf16BytesToUtf8(const std::string& bytes);

}  // namespace norva
