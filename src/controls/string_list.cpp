/*
 * Keeps the item texts and their ids in one vector and reports each change to an optional
 * observer. Every mutating call opens an update block, so the observer hears ListChanging, then
 * one item notice per elementary step, then ListChanged; nested blocks (Assign calling Clear and
 * Add) merge into one bracket. Ids come from a counter that only grows, so items re-added by
 * Assign, SetText or SetSorted receive new ids.
 */
#include "controls/string_list.h"

#include <algorithm>
#include <stdexcept>

namespace norva {

std::string TNorvaStringList::NormalizeItem(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const std::string_view t(text.data(), end);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // A CR LF pair is one line break and yields a single blank.
    if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> TNorvaStringList::SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR LF, CR and LF each end a line; consecutive breaks keep the empty line between them
    // ("a\n\nb" gives three lines).
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Text after the last break becomes a line only when non-empty, so "a\nb\n" gives two lines;
  // "\n" alone still gives one empty line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void TNorvaStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TNorvaStringList::operator[](int index) const {
  CheckIndex(index);
  return FIxs[index].Text;
}

std::vector<std::string> TNorvaStringList::ToVector() const {
  std::vector<std::string> out;
  out.reserve(FIxs.size());
  for (const TItem& item : FIxs) out.push_back(item.Text);
  return out;
}

// The observer hears ListChanging/ListChanged once per outermost update block.
void TNorvaStringList::BeginUpdate() {
  if (FUpdateCount == 0 && FObserver) FObserver->ListChanging();
  ++FUpdateCount;
}

void TNorvaStringList::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count never goes below zero.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FObserver) FObserver->ListChanged();
}

namespace {
// BeginUpdate/EndUpdate as a guard.
class TUpdateBlock {
public:
  explicit TUpdateBlock(TNorvaStringList& list) : FList(list) { FList.BeginUpdate(); }
  ~TUpdateBlock() { FList.EndUpdate(); }
  TUpdateBlock(const TUpdateBlock&) = delete;
  TUpdateBlock& operator=(const TUpdateBlock&) = delete;

private:
  TNorvaStringList& FList;
};
}  // namespace

void TNorvaStringList::SetStrings(int index, const std::string& text) {
  // The index is checked before the block opens, so a bad index throws without the observer
  // hearing any notice.
  CheckIndex(index);
  TUpdateBlock block(*this);
  FIxs[index].Text = FNormalize ? NormalizeItem(text) : text;
  if (FObserver) FObserver->ItemSet(index);
}

void TNorvaStringList::InsertItem(int index, const std::string& text, bool byAdd) {
  TUpdateBlock block(*this);
  // Normalizing here also covers Add, which normalized a copy only to find the position; each
  // inserted item takes the next counter value as its id.
  FIxs.insert(FIxs.begin() + index, TItem{FNormalize ? NormalizeItem(text) : text, FIdCounter++});
  if (FObserver) FObserver->ItemInserted(index, byAdd);
}

int TNorvaStringList::Add(const std::string& text) {
  int index = Count();
  if (FSorted) {
    const std::string t = FNormalize ? NormalizeItem(text) : text;
    // upper_bound places the item after any equal texts: in "a","b","b","c", adding "b" returns
    // index 3, so equal items keep the order they were added in.
    index = static_cast<int>(
        std::upper_bound(FIxs.begin(), FIxs.end(), t, [](const std::string& a, const TItem& b) { return a < b.Text; }) -
        FIxs.begin());
  }
  InsertItem(index, text, true);
  return index;
}

void TNorvaStringList::Insert(int index, const std::string& text) {
  // Unlike the other index checks, Count() itself is allowed here, which appends.
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  InsertItem(index, text, false);
}

void TNorvaStringList::Delete(int index) {
  CheckIndex(index);
  TUpdateBlock block(*this);
  FIxs.erase(FIxs.begin() + index);
  if (FObserver) FObserver->ItemDeleted(index);
}

void TNorvaStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  if (a == b) return;
  TUpdateBlock block(*this);
  // Only the texts move: the ids stay with their positions, as the browser's
  // store records do.
  std::swap(FIxs[a].Text, FIxs[b].Text);
  if (FObserver) FObserver->ItemsExchanged(a, b);
}

void TNorvaStringList::Clear() {
  TUpdateBlock block(*this);
  FIxs.clear();
  if (FObserver) FObserver->ListCleared();
}

void TNorvaStringList::Assign(const std::vector<std::string>& lines) {
  TUpdateBlock block(*this);
  // The outer block makes Clear and every Add one change for the observer instead of one bracket
  // per item.
  Clear();
  for (const std::string& line : lines) Add(line);
}

void TNorvaStringList::Assign(const TNorvaStringList& source) {
  if (&source == this) return;
  // Read from the source as it is: the notices of this list's changes go to
  // this list's control, which does not touch the source.
  TUpdateBlock block(*this);
  Clear();
  for (int i = 0; i < source.Count(); ++i) Add(source[i]);
}

int TNorvaStringList::IndexOf(const std::string& text) const {
  for (size_t i = 0; i < FIxs.size(); ++i)
    if (FIxs[i].Text == text) return static_cast<int>(i);
  return -1;
}

void TNorvaStringList::SetSorted(bool v) {
  if (v == FSorted) return;
  FSorted = v;
  if (!v || Count() < 2) return;
  std::vector<std::string> lines = ToVector();
  std::stable_sort(lines.begin(), lines.end());
  // The items are rebuilt only when sorting changes the order; an already ordered list keeps its
  // ids.
  if (lines != ToVector()) {
    // With FSorted still true each Add would search again; the lines are already in order, so
    // plain appends suffice.
    FSorted = false;  // Assign adds in the given order
    Assign(lines);
    FSorted = true;
  }
}

std::string TNorvaStringList::Text() const {
  std::string out;
  for (const TItem& item : FIxs) {
    out += item.Text;
    out += kLineBreak;
  }
  return out;
}

void TNorvaStringList::SetText(const std::string& text) { Assign(SplitLines(text)); }

int64_t TNorvaStringList::Id(int index) const {
  CheckIndex(index);
  return FIxs[index].Id;
}

int TNorvaStringList::IndexOfId(int64_t id) const {
  for (size_t i = 0; i < FIxs.size(); ++i)
    if (FIxs[i].Id == id) return static_cast<int>(i);
  return -1;
}

std::string TNorvaStringList::StringFromId(int64_t id) const {
  // Ids start at 0, so a negative id can match no item.
  if (id < 0) return std::string();
  const int index = IndexOfId(id);
  return index < 0 ? std::string() : FIxs[index].Text;
}

}  // namespace norva
