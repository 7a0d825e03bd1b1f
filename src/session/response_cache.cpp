/*
 * Keeps a session's recent answers by sequence number, in memory while both this cache's share and
 * the process-wide budget allow, otherwise as UTF-16LE files in the cache folder. Store drops the
 * oldest entry once the cache is full. It then reserves memory: first it spills its own oldest
 * answers to stay within kSessionLimitBytes, then it charges the shared budget, which can spill
 * all in-memory answers of the least recently used other cache. Lookup serves an answer from
 * memory or reads its file back. The budget's lock is always taken before a cache's lock, and
 * other caches are only try-locked.
 */
#include "session/response_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "http/http_text.h"

namespace norva {

namespace {

// Ensures FileName can append the sequence directly; an empty folder stays empty, so files are
// named by the bare number.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Creates every prefix that ends before a '/', so "a/b/" makes "a" then "a/b". Starting at 1 skips
// the empty prefix of an absolute path. Errors such as an existing folder are ignored.
void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos < path.size(); ++pos)
    if (path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
}

// Low byte first, so 0x20AC is written as 0xAC, 0x20.
void PutUnit(std::string& out, uint32_t u) {
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>((u >> 8) & 0xFF);
}

}  // namespace

// The lead byte picks the sequence length, and a lead byte without enough following bytes falls to
// the stray branch. Code points from 0x10000 become surrogate pairs: U+1F600 gives 0xF600, so
// 0xD83D then 0xDE00.
std::string Utf8ToUtf16Bytes(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    } else {
      cp = c;
      len = 1;
    }  // stray byte: kept as its Latin-1 character
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      PutUnit(out, 0xD800 | (cp >> 10));
      PutUnit(out, 0xDC00 | (cp & 0x3FF));
    } else {
      PutUnit(out, cp);
    }
  }
  return out;
}

// A trailing odd byte is ignored. A high unit followed by a low one joins into one code point:
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other unit is encoded alone.
std::string Utf16BytesToUtf8(const std::string& b) {
  std::string out;
  out.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = static_cast<unsigned char>(b[i + 2]) | (static_cast<unsigned char>(b[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        httptext::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    httptext::AppendUtf8(out, u);
  }
  return out;
}

TNorvaResponseCacheBudget& TNorvaResponseCacheBudget::Shared() {
  static TNorvaResponseCacheBudget budget(kSharedLimitBytes);
  return budget;
}

// Tests used > FLimit - bytes so that used + bytes cannot overflow; with limit 100, used 90 and 20
// bytes, 90 > 80 refuses. A failed exchange reloads used and the test runs again.
bool TNorvaResponseCacheBudget::TryCharge(size_t bytes) {
  size_t used = FUsed.load(std::memory_order_relaxed);
  do {
    if (bytes > FLimit || used > FLimit - bytes) return false;
  } while (!FUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void TNorvaResponseCacheBudget::Register(TNorvaResponseCache* cache) {
  std::lock_guard<std::mutex> g(FLock);
  FCaches.push_back(cache);
}

// Moves the last pointer into the removed slot, so order is not kept; Reclaim sorts by age anyway.
void TNorvaResponseCacheBudget::Unregister(TNorvaResponseCache* cache) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& c : FCaches)
    if (c == cache) {
      c = FCaches.back();
      FCaches.pop_back();
      return;
    }
}

bool TNorvaResponseCacheBudget::Reclaim(const TNorvaResponseCache* except) {
  // The caller holds its own cache's lock: other caches are only tried, never
  // waited for, so two sessions reclaiming at once cannot wait on each other.
  std::lock_guard<std::mutex> g(FLock);
  // Only caches holding memory are candidates, sorted least recently used first.
  std::vector<TNorvaResponseCache*> byAge;
  for (TNorvaResponseCache* c : FCaches)
    if (c != except && c->MemoryBytes() > 0) byAge.push_back(c);
  std::sort(byAge.begin(), byAge.end(), [](const TNorvaResponseCache* a, const TNorvaResponseCache* b) {
    return a->FLastUse.load(std::memory_order_relaxed) < b->FLastUse.load(std::memory_order_relaxed);
  });
  for (TNorvaResponseCache* c : byAge) {
    std::unique_lock<std::mutex> victim(c->FLock, std::try_to_lock);
    // MemoryBytes is checked again under the victim's lock, since it may have fallen meanwhile.
    if (!victim.owns_lock() || c->MemoryBytes() == 0) continue;
    for (auto& e : c->FEntries)
      if (!e.InFile) c->Spill(e);
    // Returns after one cache, so ReserveMemory's loop retries TryCharge and may reclaim again.
    return true;
  }
  return false;
}

TNorvaResponseCache::TNorvaResponseCache(std::string folder, std::function<void(const std::string&)> log,
                                         TNorvaResponseCacheBudget& budget)
    : FFolder(WithSlash(std::move(folder))), FLog(std::move(log)), FBudget(budget) {
  FBudget.Register(this);
}

TNorvaResponseCache::~TNorvaResponseCache() {
  // Once unregistered no other session can spill from this cache.
  FBudget.Unregister(this);
  FBudget.Release(MemoryBytes());
}

size_t TNorvaResponseCache::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return FEntries.size();
}

// Gives back the memory cost or deletes the file, but leaves the entry in FEntries for the caller
// to remove.
void TNorvaResponseCache::Drop(TEntry& entry) {
  if (entry.InFile) {
    unlink(FileName(entry.Sequence).c_str());
  } else {
    const size_t cost = Cost(entry.Text);
    FMemoryBytes.fetch_sub(cost, std::memory_order_relaxed);
    FBudget.Release(cost);
  }
}

void TNorvaResponseCache::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& e : FEntries) Drop(e);
  FEntries.clear();
  FHighestSequence = -1;
}

void TNorvaResponseCache::WriteFile(int sequence, const std::string& text) {
  if (!FFolderReady) {
    MakeFolders(FFolder);
    FFolderReady = true;
  }
  const std::string path = FileName(sequence);
  const std::string bytes = Utf8ToUtf16Bytes(text);
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved before fclose can change it.
  const int err = errno;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok && FLog) FLog("Error creating SEQ file:" + path + ", Error:" + std::to_string(err));
}

// Drop must run while InFile is still false, so that it releases the memory instead of deleting
// the file just written.
void TNorvaResponseCache::Spill(TEntry& entry) {
  WriteFile(entry.Sequence, entry.Text);
  Drop(entry);
  entry.InFile = true;
  std::string().swap(entry.Text);
}

bool TNorvaResponseCache::SpillOldest() {
  for (auto& e : FEntries)
    if (!e.InFile) {
      Spill(e);
      return true;
    }
  return false;
}

// A single answer over the session limit always fails, so Store writes it straight to a file.
bool TNorvaResponseCache::ReserveMemory(size_t cost) {
  if (cost > kSessionLimitBytes) return false;
  while (MemoryBytes() + cost > kSessionLimitBytes)
    if (!SpillOldest()) return false;
  while (!FBudget.TryCharge(cost))
    if (!FBudget.Reclaim(this) && !SpillOldest()) return false;
  return true;
}

void TNorvaResponseCache::Store(int sequence, const std::string& text) {
  std::lock_guard<std::mutex> g(FLock);
  FLastUse.store(FBudget.Tick(), std::memory_order_relaxed);
  // Only a sequence no higher than FHighestSequence can be a duplicate, so the scan is skipped for
  // new requests.
  if (sequence <= FHighestSequence)
    for (const auto& e : FEntries)
      if (e.Sequence == sequence) return;
  FHighestSequence = std::max(FHighestSequence, sequence);
  // The oldest entry goes before the new one is placed, so that its memory
  // can take the new answer instead of pushing another answer to a file.
  if (FEntries.size() >= kMaxEntries) {
    Drop(FEntries.front());
    FEntries.pop_front();
  }
  const size_t cost = Cost(text);
  if (ReserveMemory(cost)) {
    FEntries.push_back({sequence, false, text});
    FMemoryBytes.fetch_add(cost, std::memory_order_relaxed);
  } else {
    WriteFile(sequence, text);
    FEntries.push_back({sequence, true, std::string()});
  }
}

bool TNorvaResponseCache::Lookup(int sequence, std::string& text) const {
  std::lock_guard<std::mutex> g(FLock);
  // Every request looks here first and mostly finds nothing (its sequence
  // is newer than every cached one): only a hit counts as a use.
  if (sequence > FHighestSequence) return false;
  for (const auto& e : FEntries) {
    if (e.Sequence != sequence) continue;
    // FLastUse is mutable, so this const method can still mark the cache as recently used.
    FLastUse.store(FBudget.Tick(), std::memory_order_relaxed);
    if (e.InFile) {
      std::ifstream f(FileName(sequence), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      text = Utf16BytesToUtf8(bytes);
    } else {
      text = e.Text;
    }
    return true;
  }
  return false;
}

}  // namespace norva
