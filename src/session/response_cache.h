#pragma once
// The answers of a session's last event requests, kept so that a repeated
// request (the browser lost the answer) gets the same answer without running
// its handler again.
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace norva {

class TNorvaResponseCache {
public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kMaxMemoryChars = 256;  // UTF-16 code units kept in memory

  // folder: where long answers are written (created when first needed).
  // log: receives "Error creating SEQ file:..." lines.
  TNorvaResponseCache(std::string folder, std::function<void(const std::string&)> log);

  // Stores an answer unless the sequence is cached already; the oldest entry
  // (and its file) goes once more than kMaxEntries are held.
  void Store(int sequence, const std::string& text);
  // False when the sequence is not cached.
  bool Lookup(int sequence, std::string& text) const;
  size_t Count() const { return FEntries.size(); }
  // Forgets every answer (and deletes the files of the long ones).
  void Clear();
  std::string FileName(int sequence) const { return FFolder + std::to_string(sequence); }

private:
  std::string FFolder;
  std::function<void(const std::string&)> FLog;
  bool FFolderReady = false;
  // Sequence and text, or the one-character marker "\0" for a text in a file.
  std::deque<std::pair<int, std::string>> FEntries;
};

// UTF-8 <-> UTF-16 little-endian code units (the cache file format).
std::string Utf8ToUtf16Bytes(const std::string& text);
std::string Utf16BytesToUtf8(const std::string& bytes);

}  // namespace norva
