/*
 * Keeps header lines in a vector whose first FCount entries are the live list, so that Reset,
 * Delete and Append reuse the strings beyond FCount instead of freeing them. Append fills a kept
 * slot when one exists and only grows the vector otherwise. Delete rotates the removed line past
 * the live ones and empties it there. Lookups scan the live lines in order with SameText, so the
 * first line of a name is the one that IndexOfName, Values and SetValues see.
 */
#include "http/header_list.h"

#include <algorithm>
#include <stdexcept>

#include "http/http_text.h"

namespace norva {

using httptext::SameText;

namespace {
// What Reset keeps: well above the dozen lines a browser sends, and the
// room of usual names and values (a line of many kilobytes is not pinned):
// at most 32 KiB per list, whatever came before.
constexpr std::size_t kKeptLines = 32;
constexpr std::size_t kKeptTextCapacity = 512;

// A text whose buffer is larger than kKeptTextCapacity is swapped with a new empty string, which
// frees that buffer; a smaller one is cleared and keeps its room.
void ClearText(std::string& S) {
  if (S.capacity() > kKeptTextCapacity)
    std::string().swap(S);
  else
    S.clear();
}
}  // namespace

void TIdHeaderList::Reset() {
  // A vector grown past 32 lines is dropped entirely, along with its kept slots. Clear sets FCount
  // to 0 first, so the list is empty on both paths.
  if (FLines.capacity() > kKeptLines) {
    Clear();
    std::vector<TLine>().swap(FLines);
    return;
  }
  // Only the live lines need clearing, because the slots past FCount were already emptied by an
  // earlier Reset or Delete.
  for (std::size_t I = 0; I < FCount; ++I) {
    ClearText(FLines[I].first);
    ClearText(FLines[I].second);
  }
  FCount = 0;
}

const TIdHeaderList::TLine& TIdHeaderList::Line(int Index) const {
  // The index is checked against FCount, not FLines.size(), so a kept empty slot is never
  // returned.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCount) throw std::out_of_range("TIdHeaderList index");
  return FLines[static_cast<std::size_t>(Index)];
}

void TIdHeaderList::Append(std::string_view Name, std::string_view Value) {
  // After a Reset of 5 lines, FCount is 0 and the size is still 5, so the next five Appends assign
  // into the existing strings and only the sixth calls emplace_back.
  if (FCount < FLines.size()) {
    FLines[FCount].first.assign(Name);
    FLines[FCount].second.assign(Value);
  } else {
    FLines.emplace_back(std::string(Name), std::string(Value));
  }
  ++FCount;
}

int TIdHeaderList::IndexOfName(std::string_view Name) const {
  for (std::size_t I = 0; I < FCount; ++I)
    if (SameText(FLines[I].first, Name)) return static_cast<int>(I);
  return -1;
}

std::string TIdHeaderList::Values(std::string_view Name) const {
  int I = IndexOfName(Name);
  return I < 0 ? std::string() : FLines[static_cast<std::size_t>(I)].second;
}

void TIdHeaderList::SetValues(std::string_view Name, std::string_view Value) {
  int I = IndexOfName(Name);
  // An empty value never creates a line; it only removes the first line of that name, if there is
  // one.
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  if (I >= 0)
    FLines[static_cast<std::size_t>(I)].second.assign(Value);
  else
    Append(Name, Value);
}

void TIdHeaderList::AddValue(std::string_view Name, std::string_view Value) { Append(Name, Value); }

void TIdHeaderList::Delete(int Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCount) return;
  // The deleted line moves behind the list, where its room is kept.
  auto First = FLines.begin() + Index;
  std::rotate(First, First + 1, FLines.begin() + static_cast<std::ptrdiff_t>(FCount));
  --FCount;
  FLines[FCount].first.clear();
  FLines[FCount].second.clear();
}

std::vector<std::string> TIdHeaderList::AllValues(std::string_view Name) const {
  std::vector<std::string> R;
  for (const auto& L : Lines())
    if (SameText(L.first, Name)) R.push_back(L.second);
  return R;
}

bool TIdHeaderList::AddRawLine(std::string_view Line) {
  std::size_t Colon = Line.find(':');
  if (Colon == std::string_view::npos) return false;
  // The split is at the first colon, so "Host: a:80" gives the name "Host" and the value "a:80". A
  // line that starts with ':' is still added, with an empty name.
  Append(httptext::Trim(Line.substr(0, Colon)), httptext::Trim(Line.substr(Colon + 1)));
  return true;
}

void TIdHeaderList::AppendToLast(std::string_view Text) {
  if (FCount == 0) return;
  std::string_view T = httptext::Trim(Text);
  if (T.empty()) return;
  std::string& V = FLines[FCount - 1].second;
  // A single space joins the continuation to the value, unless the value is empty.
  if (!V.empty()) V.push_back(' ');
  V.append(T);
}

std::string TIdHeaderList::Text() const {
  std::string R;
  for (const auto& L : Lines()) {
    R.append(L.first);
    R.append(": ");
    R.append(L.second);
    R.append("\r\n");
  }
  return R;
}

}  // namespace norva
