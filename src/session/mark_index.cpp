#include "session/mark_index.h"

#include <algorithm>
#include <cstring>

#include "server/script_marks.h"

namespace norva {

namespace {

constexpr size_t npos = std::string::npos;
// Hints are cheap to lose (the mark is searched again), so the table is simply
// emptied when it grows past this size instead of growing for the life of a
// long session.
constexpr size_t kMaxEntries = 4096;

// Reads a marked client name ("O" + chr(4) + up to 8 uppercase hexadecimal
// digits + chr(4)) at the start of s: its length, or 0 when there is none.
size_t ReadMarkedName(std::string_view s, uint64_t& number) {
  if (s.size() < 4 || !s.starts_with(kMarkedNameStart)) return 0;
  number = 0;
  size_t i = 2;
  for (; i < s.size() && i < 10; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9')
      number = number * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      number = number * 16 + static_cast<uint64_t>(c - 'A' + 10);
    else
      break;
  }
  if (i == 2 || i >= s.size() || s[i] != kNameMark) return 0;
  return i + 1;
}

// The kinds of named marks, the low bits of a key.
constexpr uint64_t kConfigKind = 0;       // "/*" + name + "*/"
constexpr uint64_t kDeclarationKind = 1;  // "/*var*/ " + name
constexpr uint64_t kAttachKind = 2;       // "/*[" + name + "]*/"
constexpr uint64_t kKinds = 4;

// Reads a named mark at the start of s (which starts with "/*"): its length
// and key, or 0 when s does not start with one.
size_t ReadMark(std::string_view s, uint64_t& key) {
  if (s.size() < 6 || s[0] != '/' || s[1] != '*') return 0;
  uint64_t number = 0;
  if (const size_t name = ReadMarkedName(s.substr(2), number); name > 0) {
    if (s.substr(2 + name, 2) != "*/") return 0;
    key = number * kKinds + kConfigKind;
    return name + 4;
  }
  if (s[2] == '[') {
    const size_t name = ReadMarkedName(s.substr(3), number);
    if (name == 0 || s.substr(3 + name, kAttachMarkClose.size()) != kAttachMarkClose) return 0;
    key = number * kKinds + kAttachKind;
    return 3 + name + kAttachMarkClose.size();
  }
  if (s.substr(2, 6) != "var*/ ") return 0;
  if (const size_t name = ReadMarkedName(s.substr(8), number); name > 0) {
    key = number * kKinds + kDeclarationKind;
    return name + 8;
  }
  return 0;
}

}  // namespace

void TMarkIndex::Remember(uint64_t key, size_t pos) {
  auto it =
      std::lower_bound(FEntries.begin(), FEntries.end(), key, [](const TEntry& e, uint64_t k) { return e.Key < k; });
  if (it != FEntries.end() && it->Key == key) {
    it->Pos = pos;
    return;
  }
  if (FEntries.size() >= kMaxEntries) {
    FEntries.clear();
    it = FEntries.end();
  }
  FEntries.insert(it, TEntry{key, pos});
}

size_t TMarkIndex::Find(const std::string& text, std::string_view mark, size_t from) {
  uint64_t key = 0;
  if (ReadMark(mark, key) != mark.size()) return text.find(mark, from);
  auto it =
      std::lower_bound(FEntries.begin(), FEntries.end(), key, [](const TEntry& e, uint64_t k) { return e.Key < k; });
  if (it != FEntries.end() && it->Key == key && it->Pos != npos) {
    if (it->Pos <= text.size() && text.size() - it->Pos >= mark.size() && text.compare(it->Pos, mark.size(), mark) == 0)
      return it->Pos >= from ? it->Pos : npos;
    // Insertions before a mark leave its hint behind it (see Inserted): the
    // mark is usually a short way further on. A named mark occurs at most
    // once, so what is found there is its only position.
    const size_t later = text.find(mark, it->Pos);
    if (later != npos) {
      it->Pos = later;
      return later >= from ? later : npos;
    }
  }
  const size_t pos = text.find(mark, from);
  if (pos != npos) Remember(key, pos);
  return pos;
}

void TMarkIndex::Inserted(size_t at, std::string_view inserted) {
  const size_t n = inserted.size();
  if (n == 0) return;
  // The hints behind at are not moved: walking the whole table for every
  // insertion cost more than all lookups together. A hint that an insertion
  // left behind its mark is followed forward by Find.
  // Remember the named marks of the new text.
  const char* const begin = inserted.data();
  const char* const end = begin + n;
  for (const char* p = begin; p + 1 < end;) {
    p = static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(end - p - 1)));
    if (!p) break;
    if (p[1] != '*') {
      ++p;
      continue;
    }
    uint64_t key = 0;
    const size_t offset = static_cast<size_t>(p - begin);
    if (ReadMark(inserted.substr(offset), key) > 0) Remember(key, at + offset);
    p += 2;
  }
}

void TMarkIndex::Erased(size_t at, size_t count) {
  if (count == 0) return;
  for (TEntry& e : FEntries) {
    if (e.Pos == npos || e.Pos < at) continue;
    e.Pos = e.Pos < at + count ? npos : e.Pos - count;
  }
}

void TMarkIndex::Rotated(size_t first, size_t middle, size_t last) {
  if (first >= middle || middle >= last) return;
  for (TEntry& e : FEntries) {
    if (e.Pos == npos || e.Pos < first || e.Pos >= last) continue;
    if (e.Pos < middle)
      e.Pos += last - middle;
    else
      e.Pos -= middle - first;
  }
}

}  // namespace norva
