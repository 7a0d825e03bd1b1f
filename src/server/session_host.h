#pragma once
// The session registry as request routing sees it (implemented by the
// session manager in core).
#include <string>
#include <utility>

#include "server/hosted_session.h"

namespace norva {

class TNorvaSessionHost {
public:
  virtual ~TNorvaSessionHost() = default;
  // Finds a listed session by identifier (case-sensitive). A non-empty address
  // must match the session's address (case ignored), else addressMismatch is
  // set and nullptr returned. A found session carries one busy count.
  virtual TNorvaHostedSession* FindSession(const std::string& id, const std::string& address,
                                           bool& addressMismatch) = 0;
  // Creates and lists a new session carrying one busy count; raises
  // ENorvaNodePurgedException when the node is purged. With reserved, the
  // session takes the place of a reservation (ReserveSession), which is used
  // up whether or not the creation succeeds.
  virtual TNorvaHostedSession* CreateSession(const std::string& remoteIP, bool controlPanel, bool reserved = false) = 0;
  // Admission of a new session in one step: when fewer than maxSessions
  // (0: no limit) sessions are listed or reserved, reserves a place and
  // returns true. current receives the number counted. A reservation ends
  // with CreateSession(..., reserved = true) or CancelReservation.
  virtual bool ReserveSession(int maxSessions, int& current) = 0;
  virtual void CancelReservation() = 0;
  // Releases the busy count of FindSession/CreateSession.
  virtual void ClearSessionBusy(TNorvaHostedSession* session) = 0;
  virtual void TerminateSessionsOfAddress(const std::string& ip) = 0;
  virtual void TerminateSessionById(const std::string& id) = 0;
  virtual int SessionCount() = 0;
  virtual int ControlPanelSessionCount() = 0;
  // "count=..;purged=..;mem_process=..;..."
  virtual std::string StatusText() = 0;
  // Every listed identifier followed by ";".
  virtual std::string SessionListText() = 0;
  // Identifiers of removed sessions not yet acknowledged, ';'-delimited.
  virtual std::string RemovedSessionsReport() = 0;
  virtual void AcknowledgeRemovedSessions() = 0;
  virtual bool IsPurged() = 0;
  virtual void SetPurged(bool purged) = 0;
};

// The busy count of a session obtained from FindSession or CreateSession,
// released exactly once: by Release() or when the lease ends.
class TNorvaSessionLease {
public:
  TNorvaSessionLease() = default;
  TNorvaSessionLease(TNorvaSessionHost& host, TNorvaHostedSession* session) : FHost(&host), FSession(session) {}
  TNorvaSessionLease(TNorvaSessionLease&& other) noexcept
      : FHost(other.FHost), FSession(std::exchange(other.FSession, nullptr)) {}
  TNorvaSessionLease& operator=(TNorvaSessionLease&& other) noexcept {
    if (this != &other) {
      ReleaseQuietly();
      FHost = other.FHost;
      FSession = std::exchange(other.FSession, nullptr);
    }
    return *this;
  }
  TNorvaSessionLease(const TNorvaSessionLease&) = delete;
  TNorvaSessionLease& operator=(const TNorvaSessionLease&) = delete;
  ~TNorvaSessionLease() { ReleaseQuietly(); }

  TNorvaHostedSession* Get() const { return FSession; }
  TNorvaHostedSession* operator->() const { return FSession; }
  explicit operator bool() const { return FSession != nullptr; }
  // Clears the busy mark now; an exception of the registry reaches the caller.
  void Release() {
    if (TNorvaHostedSession* s = std::exchange(FSession, nullptr)) FHost->ClearSessionBusy(s);
  }

private:
  void ReleaseQuietly() noexcept {
    try {
      Release();
    } catch (...) {
    }
  }

  TNorvaSessionHost* FHost = nullptr;
  TNorvaHostedSession* FSession = nullptr;
};

}  // namespace norva
