#pragma once
// The session registry: identifiers, creation, lookup, termination of groups
// of sessions and the expiry pass of the housekeeping thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/managed_session.h"
#include "platform/critical_section.h"

namespace norva {

class TNorvaGUISessionManager;
class TNorvaGUISessions;

// Creates a session object for the registry (owner, identifier, remote IP,
// control-panel flag).
using TNorvaSessionFactory = std::function<TNorvaManagedSession*(TNorvaGUISessions& owner, const std::string& id,
                                                                 const std::string& remoteIP, bool controlPanel)>;

class TNorvaGUISessions {
public:
  TNorvaGUISessions(TNorvaGUISessionManager* manager, int nodeNumber, bool trackRemovedSessions);
  // Removes and frees every session (reason "Server Shutdown.").
  ~TNorvaGUISessions();

  void SetFactory(TNorvaSessionFactory factory) { FFactory = std::move(factory); }

  // With reserved, the new session takes the place of a ReserveSession call.
  TNorvaManagedSession* CreateSession(const std::string& remoteIP, bool controlPanel = false, bool reserved = false);
  // Reserves a place for a new session when fewer than maxSessions (0: no
  // limit) are listed or reserved; current gets the number counted.
  bool ReserveSession(int maxSessions, int& current);
  void CancelReservation();
  TNorvaManagedSession* FindSession(const std::string& id, const std::string& address, bool& addressMismatch);
  void ClearSessionBusy(TNorvaManagedSession* session);
  bool SessionExists(const std::string& id);
  void TerminateSessionsOfAddress(const std::string& ip);
  void TerminateSessionById(const std::string& id);
  std::string SessionListText();
  std::string RemovedSessionsReport();
  void AcknowledgeRemovedSessions();
  void ReleaseSessionId(const std::string& id);
  bool IsSessionIdInUse(const std::string& id);
  // Removes the sessions that are expired (all that are not busy with force);
  // returns how many were removed.
  int PurgeSessions(bool force);
  int Count();
  int ControlPanelCount();
  // Calls fn for every listed session, under the list lock (fn must not
  // call back into the registry).
  void ForEachSession(const std::function<void(TNorvaManagedSession&)>& fn);
  int NodeNumber() const { return FNodeNumber; }
  bool Destroying() const { return FDestroying.load(); }
  // A new identifier, recorded as used.
  std::string NewSessionId();

private:
  // Frees (or defers) a removed session; errors are logged.
  void RemoveSession(TNorvaManagedSession* session, bool freeIt);
  // Takes an expired session off the lists (list lock held).
  void Unlist(TNorvaManagedSession* session, std::vector<TNorvaManagedSession*>& removed);
  // Asks the application of each session whether it wants more time; called
  // without the list lock. Returns the extension asked for per session (0: none).
  std::vector<int32_t> AskForExtensions(const std::vector<TNorvaManagedSession*>& sessions);

  TNorvaGUISessionManager* FManager;
  TNorvaSessionFactory FFactory;
  const int FNodeNumber;
  const bool FTrackRemoved;
  std::atomic<bool> FDestroying{false};

  TNorvaCriticalSection FListLock;
  std::vector<TNorvaManagedSession*> FList;
  std::unordered_map<std::string, TNorvaManagedSession*> FIndex;
  std::vector<std::string> FRemovedIds;
  std::vector<std::string> FReportedIds;
  std::vector<TNorvaManagedSession*> FDeferredDestroy;
  int FReserved = 0;  // admitted sessions not yet listed (list lock)
  std::atomic<int> FControlPanelCount{0};

  std::mutex FIdLock;
  std::unordered_set<std::string> FUsedIds;  // lower-cased
};

}  // namespace norva
