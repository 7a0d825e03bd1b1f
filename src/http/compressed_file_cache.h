#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/z_compression_stream.h"

namespace norva {

// Bounded in-memory cache of compressed copies of files. An entry is keyed by
// path, size, modification time, encoding and level, so a changed file is
// compressed again. When several requests ask for the same missing entry at
// once, one compresses and the others wait for its result. The least
// recently used entries are dropped to stay within the byte budget; files
// whose compressed copy would take more than a quarter of the budget are
// compressed for the caller but not kept.
class TNorvaCompressedFileCache {
public:
  explicit TNorvaCompressedFileCache(std::int64_t MaxBytes = 64LL * 1024 * 1024) : FMaxBytes(MaxBytes) {}

  // The compressed bytes of the file (Encoding "gzip" or "deflate"), exactly
  // as TNorvaHTTPCompression::CompressFile produces them. Size and
  // ModifiedTime identify the file version the caller saw (ModifiedTime in
  // any unit, compared exactly). Raises when the file cannot be read or no
  // longer has Size bytes.
  std::shared_ptr<const std::string> Get(const std::string& Path, std::int64_t Size, double ModifiedTime,
                                         const std::string& Encoding, TZCompressionLevel Level);

  // Whether Get would answer at once: the copy is there, not being made.
  bool Has(const std::string& Path, std::int64_t Size, double ModifiedTime, const std::string& Encoding,
           TZCompressionLevel Level) const;

  std::int64_t MaxBytes() const { return FMaxBytes; }
  void SetMaxBytes(std::int64_t Value);
  // Bytes held by the cached entries.
  std::int64_t CachedBytes() const;
  int EntryCount() const;
  // Number of compressions run so far (cache misses that compressed).
  std::int64_t CompressionCount() const;
  void Clear();

private:
  struct TKey {
    std::string Path;
    std::int64_t Size;
    double ModifiedTime;
    std::string Encoding;
    int Level;
    bool operator<(const TKey& O) const;
  };
  struct TEntry {
    std::shared_ptr<const std::string> Data;  // null while being compressed
    std::list<TKey>::iterator LruPos;
    bool InLru = false;
    int Waiters = 0;  // threads waiting for the compression in progress
  };

  void Trim();  // caller holds FLock

  std::int64_t FMaxBytes;
  mutable std::mutex FLock;
  std::condition_variable FReady;
  std::map<TKey, TEntry> FEntries;
  std::list<TKey> FLru;  // front = most recently used
  std::int64_t FBytes = 0;
  std::int64_t FCompressions = 0;
};

}  // namespace norva
