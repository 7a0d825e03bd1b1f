#include "http/header_list.h"

#include "http/http_text.h"

namespace norva {

using httptext::SameText;

namespace {
// Room kept by Reset: far above the dozen lines a browser sends.
constexpr std::size_t kKeptLines = 64;
}  // namespace

void TIdHeaderList::Reset() {
  if (FLines.capacity() > kKeptLines)
    std::vector<TLine>().swap(FLines);
  else
    FLines.clear();
}

int TIdHeaderList::IndexOfName(std::string_view Name) const {
  for (std::size_t I = 0; I < FLines.size(); ++I)
    if (SameText(FLines[I].first, Name)) return static_cast<int>(I);
  return -1;
}

std::string TIdHeaderList::Values(std::string_view Name) const {
  int I = IndexOfName(Name);
  return I < 0 ? std::string() : FLines[static_cast<std::size_t>(I)].second;
}

void TIdHeaderList::SetValues(std::string_view Name, std::string_view Value) {
  int I = IndexOfName(Name);
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  if (I >= 0)
    FLines[static_cast<std::size_t>(I)].second.assign(Value);
  else
    FLines.emplace_back(std::string(Name), std::string(Value));
}

void TIdHeaderList::AddValue(std::string_view Name, std::string_view Value) {
  FLines.emplace_back(std::string(Name), std::string(Value));
}

void TIdHeaderList::Delete(int Index) {
  if (Index >= 0 && Index < Count()) FLines.erase(FLines.begin() + Index);
}

std::vector<std::string> TIdHeaderList::AllValues(std::string_view Name) const {
  std::vector<std::string> R;
  for (const auto& L : FLines)
    if (SameText(L.first, Name)) R.push_back(L.second);
  return R;
}

bool TIdHeaderList::AddRawLine(std::string_view Line) {
  std::size_t Colon = Line.find(':');
  if (Colon == std::string_view::npos) return false;
  FLines.emplace_back(std::string(httptext::Trim(Line.substr(0, Colon))),
                      std::string(httptext::Trim(Line.substr(Colon + 1))));
  return true;
}

void TIdHeaderList::AppendToLast(std::string_view Text) {
  if (FLines.empty()) return;
  std::string_view T = httptext::Trim(Text);
  if (T.empty()) return;
  std::string& V = FLines.back().second;
  if (!V.empty()) V.push_back(' ');
  V.append(T);
}

std::string TIdHeaderList::Text() const {
  std::string R;
  for (const auto& L : FLines) {
    R.append(L.first);
    R.append(": ");
    R.append(L.second);
    R.append("\r\n");
  }
  return R;
}

}  // namespace norva
