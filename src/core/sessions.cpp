/*
 * Keeps live sessions in a list for ordered scans and in an identifier map, both under FListLock.
 * A separate set of used identifiers, under FIdLock, keeps each identifier taken until
 * ReleaseSessionId. A session that is found or created stays busy until ClearSessionBusy. The
 * purge pass removes only sessions that are not busy, and outside the lock it asks the application
 * whether expired ones may be extended. Reservations count toward the limit until CreateSession
 * uses them or they are cancelled.
 */
#include "core/sessions.h"

#include <algorithm>
#include <mutex>

#include "http/http_text.h"
#include "core/session_clock.h"
#include "core/session_id.h"
#include "core/session_manager.h"
#include "server/exceptions.h"

namespace norva {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

}  // namespace

TNorvaGUISessions::TNorvaGUISessions(TNorvaGUISessionManager* manager, int nodeNumber, bool trackRemovedSessions)
    : FManager(manager), FNodeNumber(nodeNumber), FTrackRemoved(trackRemovedSessions) {
  FList.reserve(128);
}

TNorvaGUISessions::~TNorvaGUISessions() {
  // Set first so that each RemoveSession below records the shutdown reason.
  FDestroying = true;
  std::vector<TNorvaManagedSession*> all;
  {
    std::lock_guard<TNorvaCriticalSection> g(FListLock);
    // Sessions are taken newest first under the lock and removed after it is left, because
    // RemoveSession takes the list lock itself when removed identifiers are tracked.
    all.assign(FList.rbegin(), FList.rend());
    FList.clear();
    FIndex.clear();
  }
  for (TNorvaManagedSession* s : all) RemoveSession(s, true);
  for (TNorvaManagedSession* s : FDeferredDestroy) RemoveSession(s, true);
  FDeferredDestroy.clear();
  std::lock_guard<std::mutex> g(FIdLock);
  FUsedIds.clear();
}

std::string TNorvaGUISessions::NewSessionId() {
  std::lock_guard<std::mutex> g(FIdLock);
  for (;;) {
    std::string id = FormatSessionId(RandomSessionIdChars(), LocalNowDays(), FNodeNumber);
    // Identifiers are stored lower-cased, so one that differs from a used one only in letter case
    // counts as taken and another is drawn.
    if (FUsedIds.insert(Lower(id)).second) return id;
  }
}

bool TNorvaGUISessions::IsSessionIdInUse(const std::string& id) {
  std::lock_guard<std::mutex> g(FIdLock);
  return FUsedIds.count(Lower(id)) != 0;
}

void TNorvaGUISessions::ReleaseSessionId(const std::string& id) {
  std::lock_guard<std::mutex> g(FIdLock);
  FUsedIds.erase(Lower(id));
  // Shrinks the bucket table after many releases: 10000 buckets for 1000 identifiers exceeds
  // 4*1000+1024 = 5024.
  if (FUsedIds.bucket_count() > 4 * FUsedIds.size() + 1024) FUsedIds.rehash(0);
}

TNorvaManagedSession* TNorvaGUISessions::CreateSession(const std::string& remoteIP, bool controlPanel, bool reserved) {
  // The reservation is used up however the creation ends: by the listed
  // session, or given back when creation fails.
  struct TReservation {
    TNorvaGUISessions& owner;
    bool held;
    ~TReservation() {
      if (held) owner.CancelReservation();
    }
  } reservation{*this, reserved};
  // A purged (draining) node admits no new session but the control panel's,
  // from which the drain is watched.
  if (FManager && FManager->IsPurged() && !controlPanel) throw ENorvaNodePurgedException("Node is purged!");
  if (!FFactory) throw ENorvaGUIException("No session class registered");
  std::string id = NewSessionId();
  TNorvaManagedSession* session;
  try {
    // If the factory throws, the identifier is freed again so it does not stay marked as used.
    session = FFactory(*this, id, remoteIP, controlPanel);
  } catch (...) {
    ReleaseSessionId(id);
    throw;
  }
  session->SetControlPanel(controlPanel);
  // The new session starts busy, so the purge pass leaves it alone until the caller clears the
  // mark with ClearSessionBusy.
  ++session->FBusyCount;
  {
    std::lock_guard<TNorvaCriticalSection> g(FListLock);
    FList.push_back(session);
    FIndex.emplace(session->SessionIdentifier(), session);
    if (reservation.held) {
      --FReserved;
      reservation.held = false;
    }
  }
  if (controlPanel) ++FControlPanelCount;
  return session;
}

bool TNorvaGUISessions::ReserveSession(int maxSessions, int& current) {
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  // Reserved slots count as sessions: with maxSessions 100, 99 listed and 1 reserved give current
  // 100 and the request is refused. A maxSessions of 0 or less means no limit.
  current = static_cast<int>(FList.size()) + FReserved;
  if (maxSessions > 0 && current >= maxSessions) return false;
  ++FReserved;
  return true;
}

void TNorvaGUISessions::CancelReservation() {
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  if (FReserved > 0) --FReserved;
}

TNorvaManagedSession* TNorvaGUISessions::FindSession(const std::string& id, const std::string& address,
                                                     bool& addressMismatch) {
  addressMismatch = false;
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  auto it = FIndex.find(id);
  if (it == FIndex.end()) return nullptr;
  TNorvaManagedSession* s = it->second;
  // An empty address skips the check. A different host sets addressMismatch and returns null, so
  // the caller can tell a wrong address from an unknown identifier.
  if (!address.empty() && !EqualNoCase(address, s->RemoteHost())) {
    addressMismatch = true;
    return nullptr;
  }
  // A session whose termination was requested keeps its back-dated access
  // time (so that it still ends on time) but may answer this request.
  if (!s->TerminationRequested()) s->SetLastTimeStamp(SessionNowDays());
  ++s->FBusyCount;
  return s;
}

void TNorvaGUISessions::ClearSessionBusy(TNorvaManagedSession* session) {
  if (session) --session->FBusyCount;
}

bool TNorvaGUISessions::SessionExists(const std::string& id) {
  if (id.empty()) return false;
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  return FIndex.count(id) != 0;
}

void TNorvaGUISessions::TerminateSessionsOfAddress(const std::string& ip) {
  std::string addr = httptext::TrimStr(ip);
  if (addr.empty()) return;
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  for (TNorvaManagedSession* s : FList)
    if (s && !s->IsControlPanel() && EqualNoCase(s->RemoteHost(), addr)) s->ScheduleTermination(0, trOnePerIP);
}

void TNorvaGUISessions::TerminateSessionById(const std::string& id) {
  std::string sid = httptext::TrimStr(id);
  if (sid.empty()) return;
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  for (TNorvaManagedSession* s : FList)
    if (s && EqualNoCase(s->SessionIdentifier(), sid)) s->ScheduleTermination(0, trOnePerPC);
}

std::string TNorvaGUISessions::SessionListText() {
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  std::string out;
  for (TNorvaManagedSession* s : FList)
    if (s) out += s->SessionIdentifier() + ";";
  return out;
}

std::string TNorvaGUISessions::RemovedSessionsReport() {
  if (!FTrackRemoved) return "";
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  std::string out;
  // Each reported identifier is noted. AcknowledgeRemovedSessions later drops exactly these, so
  // identifiers removed between report and acknowledgement appear in the next report.
  for (const std::string& id : FRemovedIds) {
    FReportedIds.push_back(id);
    if (!out.empty()) out += ";";
    out += id;
  }
  return out;
}

void TNorvaGUISessions::AcknowledgeRemovedSessions() {
  if (!FTrackRemoved) return;
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  std::unordered_set<std::string> reported(FReportedIds.begin(), FReportedIds.end());
  FRemovedIds.erase(std::remove_if(FRemovedIds.begin(), FRemovedIds.end(),
                                   [&](const std::string& id) { return reported.count(id) != 0; }),
                    FRemovedIds.end());
  FReportedIds.clear();
}

int TNorvaGUISessions::Count() {
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  return static_cast<int>(FList.size());
}

int TNorvaGUISessions::ControlPanelCount() { return FControlPanelCount.load(); }

void TNorvaGUISessions::ForEachSession(const std::function<void(TNorvaManagedSession&)>& fn) {
  std::lock_guard<TNorvaCriticalSection> g(FListLock);
  for (TNorvaManagedSession* s : FList)
    if (s) fn(*s);
}

void TNorvaGUISessions::Unlist(TNorvaManagedSession* session, std::vector<TNorvaManagedSession*>& removed) {
  // The caller holds FListLock. The slot is nulled rather than erased so the reverse index loop in
  // PurgeSessions stays valid, and compact drops the nulls afterwards. A session that is not
  // listed is ignored.
  auto it = std::find(FList.rbegin(), FList.rend(), session);
  if (it == FList.rend()) return;
  if (FTrackRemoved) FRemovedIds.push_back(session->SessionIdentifier());
  FIndex.erase(session->SessionIdentifier());
  *it = nullptr;
  removed.push_back(session);
}

std::vector<int32_t> TNorvaGUISessions::AskForExtensions(const std::vector<TNorvaManagedSession*>& sessions) {
  std::vector<int32_t> extensions(sessions.size(), 0);
  for (size_t i = 0; i < sessions.size(); ++i) {
    try {
      int32_t extend = 0;
      // The value stays 0 unless the handler returns true; a positive value then becomes the
      // session's new timeout in PurgeSessions.
      if (sessions[i]->CallSessionTimeoutHandler(extend)) extensions[i] = extend;
    } catch (...) {
      // A failing handler leaves its session listed until the next pass.
      extensions[i] = -1;
      if (FManager) FManager->LogException("Execute", std::current_exception());
    }
  }
  return extensions;
}

int TNorvaGUISessions::PurgeSessions(bool force) {
  std::vector<TNorvaManagedSession*> removed;
  std::vector<TNorvaManagedSession*> ask;  // expired; their application may extend them
  auto compact = [this, &removed] {
    if (removed.empty()) return;
    // Drops the slots nulled by Unlist. Storage is released when capacity exceeds four times the
    // size plus 1024: for example, 5000 slots for 900 sessions is over the limit of 4624.
    FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
    // After a burst of sessions has ended, the tables give their space back.
    if (FList.capacity() > 4 * FList.size() + 1024) {
      FList.shrink_to_fit();
      FIndex.rehash(0);
    }
  };
  {
    std::lock_guard<TNorvaCriticalSection> g(FListLock);
    const double now = SessionNowDays();
    for (size_t i = FList.size(); i-- > 0;) {
      TNorvaManagedSession* s = FList[i];
      if (!s || s->FBusyCount.load() != 0) continue;
      // A session has expired once the time since its last access exceeds SessionTimeout. A forced
      // pass removes every session that is not busy, expired or not.
      const bool expired = s->SessionTimeout() < ElapsedMs(s->LastTimeStamp(), now);
      if (!expired && !force) continue;
      if (!force && !s->IsTerminated()) {
        // The application's timeout handler must not run under the list lock
        // (every lookup would wait for it). The busy mark keeps the session
        // listed and alive until the answer has been applied.
        ++s->FBusyCount;
        ask.push_back(s);
        continue;
      }
      // Sessions already terminated, and every session in a forced pass, are unlisted without
      // asking.
      Unlist(s, removed);
    }
    compact();
  }
  if (!ask.empty()) {
    const std::vector<int32_t> extensions = AskForExtensions(ask);
    std::lock_guard<TNorvaCriticalSection> g(FListLock);
    const size_t before = removed.size();
    for (size_t i = 0; i < ask.size(); ++i) {
      TNorvaManagedSession* s = ask[i];
      // The busy mark taken in the first phase is dropped before the re-check, so only marks from
      // requests that came in meanwhile keep the session.
      --s->FBusyCount;
      const double now = SessionNowDays();
      if (extensions[i] < 0) continue;
      // An extension applies only when BecameReal holds and no termination was requested; it
      // restarts the timeout from now.
      if (extensions[i] > 0 && !s->TerminationRequested() && s->BecameReal()) {
        s->SetSessionTimeout(extensions[i]);
        s->SetLastTimeStamp(now);
        continue;
      }
      // While the handler ran, a request may have found the session (busy,
      // or a fresh access time): then it stays.
      if (s->FBusyCount.load() != 0 || s->SessionTimeout() >= ElapsedMs(s->LastTimeStamp(), now)) continue;
      Unlist(s, removed);
    }
    if (removed.size() != before) compact();
  }
  // The sessions are unlisted and not busy, so nobody can reach them any more:
  // they are destroyed outside the list lock, and lookups of the other
  // sessions do not wait for a teardown.
  for (TNorvaManagedSession* s : removed) {
    const bool controlPanel = s->IsControlPanel();
    RemoveSession(s, true);
    if (controlPanel) --FControlPanelCount;
  }
  if (!removed.empty() && !FDestroying && FManager) FManager->NotifySessionCountChanged();
  return static_cast<int>(removed.size());
}

// With freeIt false the session is only queued, once, in FDeferredDestroy for the destructor to
// free. Errors are logged and never passed on.
void TNorvaGUISessions::RemoveSession(TNorvaManagedSession* session, bool freeIt) {
  try {
    // Sessions freed during destruction get the shutdown reason and, when FTrackRemoved is set,
    // are still reported as removed.
    if (FDestroying) session->SetTerminationReason(trServerShutdown);
    if (FDestroying && FTrackRemoved) {
      std::lock_guard<TNorvaCriticalSection> g(FListLock);
      FRemovedIds.push_back(session->SessionIdentifier());
    }
    if (freeIt) {
      session->ClearOwner();
      delete session;
    } else if (std::find(FDeferredDestroy.begin(), FDeferredDestroy.end(), session) == FDeferredDestroy.end()) {
      FDeferredDestroy.push_back(session);
    }
  } catch (...) {
    if (FManager) FManager->LogException("RemoveSession", std::current_exception());
  }
}

}  // namespace norva
