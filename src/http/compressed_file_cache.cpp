/*
 * Serves compressed copies of files from a map keyed by file version, encoding and level, with a
 * recency list for eviction. Get either returns a finished entry, waits on the condition variable
 * while another thread compresses the same key, or inserts an empty placeholder, compresses
 * outside the lock and publishes the result with notify_all. FLock guards the map, the list, the
 * byte total and the counter, and Trim must run with it held. Null Data marks work in progress,
 * and InLru tells whether a finished copy is kept or only handed to the threads already waiting.
 */
#include "http/compressed_file_cache.h"

#include <optional>
#include <stdexcept>
#include <tuple>

#include "http/http_compression.h"
#include "platform/blocking_scope.h"
#include "platform/file_stream.h"

namespace norva {

// Lexicographic order over all five fields, so two versions of one path (different size or time)
// are separate keys.
bool TNorvaCompressedFileCache::TKey::operator<(const TKey& O) const {
  return std::tie(Path, Size, ModifiedTime, Encoding, Level) <
         std::tie(O.Path, O.Size, O.ModifiedTime, O.Encoding, O.Level);
}

std::shared_ptr<const std::string> TNorvaCompressedFileCache::Get(const std::string& Path, std::int64_t Size,
                                                                  double ModifiedTime, const std::string& Encoding,
                                                                  TZCompressionLevel Level) {
  if (Encoding != "gzip" && Encoding != "deflate")
    throw std::invalid_argument("Unsupported content encoding \"" + Encoding + "\"");
  TKey Key{Path, Size, ModifiedTime, Encoding, ZLevelOf(Level)};
  std::optional<TNorvaBlockingScope> Blocking;
  std::unique_lock Lock(FLock);
  for (;;) {
    auto It = FEntries.find(Key);
    if (It == FEntries.end()) break;
    // A finished, kept entry moves to the front of the recency list, so Trim evicts it last.
    if (It->second.Data && It->second.InLru) {
      FLru.splice(FLru.begin(), FLru, It->second.LruPos);
      return It->second.Data;
    }
    // Another thread is compressing this file: wait for its result.
    if (!Blocking) {
      // The lock is dropped while the blocking scope is built and then retaken; only on a later
      // pass does this thread register as a waiter.
      Lock.unlock();
      Blocking.emplace();  // hands a loop on before the wait, outside the lock
      Lock.lock();
      continue;  // the entry may have changed meanwhile
    }
    // Waiters counts threads that will read the result; it decides whether an unkept result may be
    // erased yet.
    ++It->second.Waiters;
    FReady.wait(Lock, [&] {
      auto E = FEntries.find(Key);
      return E == FEntries.end() || E->second.Data != nullptr;
    });
    It = FEntries.find(Key);
    // When a failed compression erased the placeholder, the loop restarts and this thread may
    // insert its own placeholder and compress.
    if (It == FEntries.end()) continue;  // the compression failed: try ourselves
    --It->second.Waiters;
    if (!It->second.InLru) {
      // A result too large to keep, handed to the waiters only.
      auto Data = It->second.Data;
      // The last waiter to read an unkept result erases it; earlier ones leave it for the rest.
      if (It->second.Waiters == 0) FEntries.erase(It);
      return Data;
    }
  }
  // The placeholder with null Data makes later callers for this key wait instead of compressing
  // again.
  FEntries.emplace(Key, TEntry{});
  ++FCompressions;
  Lock.unlock();
  if (!Blocking) Blocking.emplace();  // compressing a large file takes long

  std::shared_ptr<const std::string> Data;
  std::string Error;
  try {
    TNorvaFileStream File(Path);
    std::string Bytes = File.ReadToEnd();
    // A byte count other than the caller's Size means the file is not the version the key names,
    // so nothing is stored under it.
    if (static_cast<std::int64_t>(Bytes.size()) != Size)
      throw std::runtime_error("File \"" + Path + "\" changed while it was read");
    Data = std::make_shared<const std::string>(TNorvaHTTPCompression::CompressBytes(Bytes, Encoding, Level));
  } catch (...) {
    // On any failure the placeholder is removed and all waiters are woken; they find no entry and
    // retry, while the exception reaches this caller.
    Lock.lock();
    FEntries.erase(Key);
    FReady.notify_all();
    throw;
  }

  Lock.lock();
  auto It = FEntries.find(Key);
  std::int64_t Bytes = static_cast<std::int64_t>(Data->size());
  // Example: with the default 64 MiB budget, a copy above 16 MiB is never kept.
  if (Bytes > FMaxBytes / 4) {
    // Too large to keep; only the threads already waiting get it.
    if (It->second.Waiters == 0)
      FEntries.erase(It);
    else
      It->second.Data = Data;
  } else {
    It->second.Data = Data;
    FLru.push_front(Key);
    It->second.LruPos = FLru.begin();
    It->second.InLru = true;
    // FBytes counts only kept copies; Trim then drops entries from the back of the list until the
    // total fits.
    FBytes += Bytes;
    Trim();
  }
  FReady.notify_all();
  return Data;
}

bool TNorvaCompressedFileCache::Has(const std::string& Path, std::int64_t Size, double ModifiedTime,
                                    const std::string& Encoding, TZCompressionLevel Level) const {
  TKey Key{Path, Size, ModifiedTime, Encoding, ZLevelOf(Level)};
  std::lock_guard Guard(FLock);
  auto It = FEntries.find(Key);
  return It != FEntries.end() && It->second.Data && It->second.InLru;
}

void TNorvaCompressedFileCache::Trim() {
  // The list entry is popped even when its key is missing from the map, so each pass shortens the
  // list and the loop ends.
  while (FBytes > FMaxBytes && !FLru.empty()) {
    auto It = FEntries.find(FLru.back());
    if (It != FEntries.end()) {
      FBytes -= static_cast<std::int64_t>(It->second.Data->size());
      FEntries.erase(It);
    }
    FLru.pop_back();
  }
}

void TNorvaCompressedFileCache::SetMaxBytes(std::int64_t Value) {
  std::lock_guard Guard(FLock);
  FMaxBytes = Value;
  Trim();
}

std::int64_t TNorvaCompressedFileCache::CachedBytes() const {
  std::lock_guard Guard(FLock);
  return FBytes;
}

int TNorvaCompressedFileCache::EntryCount() const {
  std::lock_guard Guard(FLock);
  // Counts only kept entries; placeholders and unkept results are not in the list.
  return static_cast<int>(FLru.size());
}

std::int64_t TNorvaCompressedFileCache::CompressionCount() const {
  std::lock_guard Guard(FLock);
  return FCompressions;
}

void TNorvaCompressedFileCache::Clear() {
  std::lock_guard Guard(FLock);
  // Finished entries are erased, including unkept ones still awaited; such waiters find no entry
  // and compress the file themselves.
  for (auto It = FEntries.begin(); It != FEntries.end();) {
    if (It->second.Data)
      It = FEntries.erase(It);
    else
      ++It;  // being compressed; its thread completes it
  }
  FLru.clear();
  FBytes = 0;
}

}  // namespace norva
