#include "session/ext_session.h"

#include <algorithm>
#include "server/exceptions.h"
#include "server/script_marks.h"

#include "session/ext_registered_object.h"

namespace norva {

namespace {

char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool TCaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // names mostly share their leading characters
    const unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    const unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

TIdExtSession::TIdExtSession() {
  // Room for the objects of a typical page, so that the first requests do not rehash.
  FObjectNames.reserve(64);
}

TIdExtSession::~TIdExtSession() {
  // Walk from the last name to the first. Freeing one object may free or
  // unregister others (a list frees its items), so look each name up again.
  while (!FGarbageCollector.empty()) {
    auto it = std::prev(FGarbageCollector.end());
    TExtRegisteredObject* object = it->second;
    if (object) FObjectNames.erase(object);
    FGarbageCollector.erase(it);
    delete object;
  }
}

std::string TIdExtSession::StripNameMarks(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (char c : name)
    if (c != kNameMark) result += c;
  return result;
}

void TIdExtSession::AddToGarbage(const std::string& name, TExtRegisteredObject* object) {
  std::string key = StripNameMarks(name);
  auto it = FGarbageCollector.lower_bound(key);
  if (it != FGarbageCollector.end() && !FGarbageCollector.key_comp()(key, it->first)) {
    if (it->second) FObjectNames.erase(it->second);
    it->second = object;
  } else {
    it = FGarbageCollector.emplace_hint(it, key, object);
  }
  if (object) FObjectNames[object] = std::move(key);
}

TExtRegisteredObject* TIdExtSession::FindObject(const std::string& name) const {
  auto it = FGarbageCollector.find(StripNameMarks(name));
  return it == FGarbageCollector.end() ? nullptr : it->second;
}

bool TIdExtSession::ExistsReference(const std::string& name) const {
  return FGarbageCollector.find(StripNameMarks(name)) != FGarbageCollector.end();
}

void TIdExtSession::DeleteFromGarbage(TExtRegisteredObject* object, bool keepReference) {
  if (!object) return;
  auto found = FObjectNames.find(object);
  if (found == FObjectNames.end()) return;
  auto it = FGarbageCollector.find(found->second);
  FObjectNames.erase(found);
  if (it == FGarbageCollector.end()) return;
  if (keepReference)
    it->second = nullptr;
  else
    FGarbageCollector.erase(it);
}

void TIdExtSession::DeleteFromGarbage(const std::string& name) {
  auto it = FGarbageCollector.find(StripNameMarks(name));
  if (it == FGarbageCollector.end()) return;
  if (it->second) FObjectNames.erase(it->second);
  it->second = nullptr;
}

std::string TIdExtSession::GetQuery(const std::string& name) const {
  for (const std::string& param : FParams) {
    const size_t eq = param.find('=');
    const std::string_view key = std::string_view(param).substr(0, eq);
    if (key.size() == name.size() && !TCaseInsensitiveLess{}(key, name) && !TCaseInsensitiveLess{}(name, key))
      return eq == std::string::npos ? std::string() : param.substr(eq + 1);
  }
  return std::string();
}

std::string TIdExtSession::GetRequestHeader(const std::string& /*name*/) const {
  // Header access is provided by the request-processing session, which
  // overrides this; without a request there is nothing to read.
  if (!FCurrentRequest) throw ENorvaGUIException("FRequest = nil");
  return std::string();
}

}  // namespace norva
