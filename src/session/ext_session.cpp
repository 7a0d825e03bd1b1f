/*
 * Keeps the session's object registry as a vector of name and object entries, sorted by names
 * stripped of name marks and compared without ASCII case. AddToGarbage inserts or replaces entries
 * in place, lookups use binary search, and each object's FRegistered flag tracks whether an entry
 * points to it. The destructor deletes every object still held. Request parameters are read
 * through FCurrentRequest while a request is bound.
 */
#include "session/ext_session.h"

#include <algorithm>

#include "http/http_request_info.h"
#include "server/exceptions.h"
#include "server/script_marks.h"

#include "session/ext_registered_object.h"

namespace norva {

namespace {

// Only A to Z are lowered; every other byte, including non-ASCII bytes, compares as itself.
char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// Example: "Ab" against "aC" gives equal lowered first bytes, then 'b' < 'c', so the result is
// true.
bool TCaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // names mostly share their leading characters
    const unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    const unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  // When all shared characters match, the shorter name sorts first, and equal lengths make "Btn"
  // and "BTN" one key.
  return a.size() < b.size();
}

TIdExtSession::TIdExtSession() = default;

TIdExtSession::~TIdExtSession() {
  // Walk from the last name to the first. Freeing one object may free or
  // unregister others (a list frees its items), so the last entry is taken
  // off before its object is freed and looked at again each time.
  while (!FGarbageCollector.empty()) {
    // The back entry is removed before its object is freed, so a destructor that unregisters other
    // entries shrinks the vector safely; entries whose object was cleared are skipped.
    TExtRegisteredObject* object = FGarbageCollector.back().Object;
    FGarbageCollector.pop_back();
    if (!object) continue;
    // With the flag cleared, a DeleteFromGarbage call from the object's own destructor returns at
    // once.
    object->FRegistered = false;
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

TIdExtSession::TGarbageList::iterator TIdExtSession::Find(std::string_view key) {
  const TCaseInsensitiveLess less;
  auto it = std::lower_bound(FGarbageCollector.begin(), FGarbageCollector.end(), key,
                             [&less](const TGarbageEntry& e, std::string_view k) { return less(e.Name, k); });
  // A hit needs neither name to be less than the other, which is case-insensitive equality.
  return it != FGarbageCollector.end() && !less(key, it->Name) ? it : FGarbageCollector.end();
}

TIdExtSession::TGarbageList::const_iterator TIdExtSession::Find(std::string_view key) const {
  return const_cast<TIdExtSession*>(this)->Find(key);
}

void TIdExtSession::AddToGarbage(const std::string& name, TExtRegisteredObject* object) {
  std::string key = StripNameMarks(name);
  const TCaseInsensitiveLess less;
  auto it = std::lower_bound(FGarbageCollector.begin(), FGarbageCollector.end(), key,
                             [&less](const TGarbageEntry& e, const std::string& k) { return less(e.Name, k); });
  // On a repeated name, the entry keeps its first spelling and the replaced object is no longer
  // freed by the session.
  if (it != FGarbageCollector.end() && !less(key, it->Name)) {
    if (it->Object && it->Object != object) it->Object->FRegistered = false;
    it->Object = object;
  } else {
    FGarbageCollector.insert(it, TGarbageEntry{std::move(key), object});
  }
  // A null object registers a bare name: ExistsReference then reports true while FindObject
  // returns nullptr.
  if (object) object->FRegistered = true;
}

TExtRegisteredObject* TIdExtSession::FindObject(const std::string& name) const {
  auto it = Find(StripNameMarks(name));
  return it == FGarbageCollector.end() ? nullptr : it->Object;
}

bool TIdExtSession::ExistsReference(const std::string& name) const {
  return Find(StripNameMarks(name)) != FGarbageCollector.end();
}

void TIdExtSession::DeleteFromGarbage(TExtRegisteredObject* object, bool keepReference, std::string_view nameHint) {
  if (!object || !object->FRegistered) return;
  // The hint is tried by binary search first; a missing hint, or one that names another object,
  // falls back to a linear scan by pointer.
  auto it = nameHint.empty() ? FGarbageCollector.end() : Find(StripNameMarks(nameHint));
  if (it == FGarbageCollector.end() || it->Object != object)
    it = std::find_if(FGarbageCollector.begin(), FGarbageCollector.end(),
                      [object](const TGarbageEntry& e) { return e.Object == object; });
  if (it == FGarbageCollector.end()) return;
  object->FRegistered = false;
  if (keepReference)
    it->Object = nullptr;
  else
    FGarbageCollector.erase(it);
}

void TIdExtSession::DeleteFromGarbage(const std::string& name) {
  auto it = Find(StripNameMarks(name));
  // A missing name or an already cleared entry is a no-op; this overload never erases an entry.
  if (it == FGarbageCollector.end() || !it->Object) return;
  it->Object->FRegistered = false;
  it->Object = nullptr;
}

std::string TIdExtSession::GetQuery(const std::string& name) const {
  return FCurrentRequest ? std::string(FCurrentRequest->RawParamValue(name, true)) : std::string();
}

// This base version only checks for a bound request and otherwise returns an empty string.
std::string TIdExtSession::GetRequestHeader(const std::string& /*name*/) const {
  // Header access is provided by the request-processing session, which
  // overrides this; without a request there is nothing to read.
  if (!FCurrentRequest) throw ENorvaGUIException("FRequest = nil");
  return std::string();
}

}  // namespace norva
