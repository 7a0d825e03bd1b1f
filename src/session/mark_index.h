#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

// Remembers where the named marks of a script buffer are: config and list
// marks ("/*" + client name + "*/"), declaration tags ("/*var*/ " + client
// name) and attach marks ("/*[" + client name + "]*/"), so that the script layer does not scan the whole buffer for
// each of them. The buffer stays a plain string that other code may also edit directly, so a remembered position is
// only a hint: it is used when the buffer still holds the mark there, and the mark is searched again otherwise. A
// client name is never reused within a session, so such a mark occurs at most once in a buffer and a confirmed hint is
// its only position. Other texts are simply searched.
class TMarkIndex {
public:
  // Position of mark in text at or after from; npos when it is not there.
  size_t Find(const std::string& text, std::string_view mark, size_t from = 0);
  // text got `inserted` at position at: the named marks inside the new text
  // are remembered. Later hints are left where they were; Find follows them.
  void Inserted(size_t at, std::string_view inserted);
  // count characters were removed at position at.
  void Erased(size_t at, size_t count);
  // The range [first, last) was rotated so that middle is now at first.
  void Rotated(size_t first, size_t middle, size_t last);
  // Forgets every hint and gives the table's memory back (a session keeps
  // its index between answers).
  void Clear() { std::vector<TEntry>().swap(FEntries); }

private:
  // Key: the client name's number times four, plus the kind of mark.
  struct TEntry {
    uint64_t Key;
    size_t Pos;
  };
  void Remember(uint64_t key, size_t pos);

  // Sorted by key.
  std::vector<TEntry> FEntries;
};

}  // namespace norva
