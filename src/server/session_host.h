#pragma once
// The session registry as request routing sees it (implemented by the
// session manager in core).
#include <string>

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
  // ENorvaNodePurgedException when the node is purged.
  virtual TNorvaHostedSession* CreateSession(const std::string& remoteIP, bool controlPanel) = 0;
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

}  // namespace norva
