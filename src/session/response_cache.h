#pragma once
// The answers of a session's last event requests, kept so that a repeated
// request (the browser lost the answer) gets the same answer without running
// its handler again.
//
// Answers are held in memory while the session's share and the process-wide
// budget allow it; over either limit the oldest answers held in memory are
// written to files ("spilled"), so that an ordinary event never writes a file
// on its request path, yet memory stays bounded however many sessions exist.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace norva {

// Bytes of answers that the response caches of all sessions hold in memory.
class TNorvaResponseCacheBudget {
public:
  // The budget of the process: about 350 sessions that each keep 64 answers
  // of the print application's printer list (1.4 KB each) in memory; beyond
  // that the caches fall back to files.
  static constexpr size_t kSharedLimitBytes = 32u << 20;

  explicit TNorvaResponseCacheBudget(size_t limitBytes) : FLimit(limitBytes) {}
  TNorvaResponseCacheBudget(const TNorvaResponseCacheBudget&) = delete;
  TNorvaResponseCacheBudget& operator=(const TNorvaResponseCacheBudget&) = delete;
  static TNorvaResponseCacheBudget& Shared();

  // Charges bytes unless that would pass the limit (then nothing is charged).
  bool TryCharge(size_t bytes);
  void Release(size_t bytes) { FUsed.fetch_sub(bytes, std::memory_order_relaxed); }
  size_t Used() const { return FUsed.load(std::memory_order_relaxed); }
  size_t Limit() const { return FLimit; }

private:
  const size_t FLimit;
  std::atomic<size_t> FUsed{0};
};

// Not thread-safe: the owning session uses it under its session lock.
class TNorvaResponseCache {
public:
  static constexpr size_t kMaxEntries = 64;
  // Memory one session may hold: 64 printer-list answers fit; a session whose
  // answers are larger keeps its newest ones in memory and the rest in files.
  static constexpr size_t kSessionLimitBytes = 128u << 10;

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
  size_t Count() const { return FEntries.size(); }
  // Bytes this cache holds in memory (charged to the budget).
  size_t MemoryBytes() const { return FMemoryBytes; }
  // Forgets every answer (and deletes the files of the spilled ones).
  void Clear();
  std::string FileName(int sequence) const { return FFolder + std::to_string(sequence); }

private:
  struct TEntry {
    int Sequence;
    bool InFile;
    std::string Text;  // empty when InFile
  };
  static size_t Cost(const std::string& text) { return text.size() + sizeof(TEntry); }
  // Makes room for cost bytes in memory by spilling the oldest answers held
  // there; false when even spilling all of them does not make enough room.
  bool ReserveMemory(size_t cost);
  // Writes the oldest answer held in memory to its file; false when none is.
  bool SpillOldest();
  void WriteFile(int sequence, const std::string& text);
  void Drop(TEntry& entry);

  std::string FFolder;
  std::function<void(const std::string&)> FLog;
  TNorvaResponseCacheBudget& FBudget;
  bool FFolderReady = false;
  size_t FMemoryBytes = 0;
  std::deque<TEntry> FEntries;  // oldest first
};

// UTF-8 <-> UTF-16 little-endian code units (the cache file format).
std::string Utf8ToUtf16Bytes(const std::string& text);
std::string Utf16BytesToUtf8(const std::string& bytes);

}  // namespace norva
