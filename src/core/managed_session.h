#pragma once
// The part of a session that the registry and its housekeeping threads work
// with: identity, last access and timeout, busy and pending counts, the
// termination state and the attached worker thread. The session class of the
// session layer derives from it.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "core/sync_event.h"
#include "server/hosted_session.h"

namespace norva {

class TNorvaGUISessions;
class TNorvaSessionWorkerThread;

// Termination reasons (one byte per session).
enum : uint8_t {
  trUnknown = 0,
  trTimedOut = 1,
  trShadow = 2,
  trByUser = 3,
  trServerShutdown = 4,
  trBrowserClosed = 5,
  trOnePerIP = 6,
  trOnePerPC = 7,  // the metrics count reasons 0 to kTerminationReasons - 1 (server/server_stats.h)
};
// "Unknown", "Session Timed Out.", ...; "" for codes without text.
const char* TerminationReasonText(uint8_t reason);

// One queued event for a session worker: the event name and the handler
// that runs it on the worker's thread.
struct TNorvaSessionEvent {
  std::string EventName;
  std::function<void(const std::string&)> Target;
};

class TNorvaManagedSession : public TNorvaHostedSession {
public:
  TNorvaManagedSession(TNorvaGUISessions* owner, std::string id, std::string remoteIP, int32_t timeoutMs);
  ~TNorvaManagedSession() override;

  const std::string& SessionIdentifier() const override { return FSessionId; }
  const std::string& RemoteHost() const { return FRemoteHost; }

  int32_t SessionTimeout() const { return FSessionTimeout.load(); }
  void SetSessionTimeout(int32_t ms) { FSessionTimeout.store(ms); }
  double LastTimeStamp() const { return FLastTimeStamp.load(); }
  void SetLastTimeStamp(double days) { FLastTimeStamp.store(days); }

  // Ends the session from outside the purge: stores a non-zero reason, marks
  // termination as requested and back-dates the last access so that the
  // first purge pass at least `seconds` seconds later removes it.
  void ScheduleTermination(int seconds, uint8_t reason);
  bool TerminationRequested() const { return FTerminationRequested.load(); }
  // Terminated flag, or a termination asked for by the application.
  virtual bool IsTerminated() const { return FTerminated.load(); }
  void SetTerminated() { FTerminated.store(true); }

  uint8_t TerminationReason() const { return FTerminationReason.load(); }
  void SetTerminationReason(uint8_t r) { FTerminationReason.store(r); }
  bool BecameReal() const { return FBecameReal.load(); }
  bool IsControlPanel() const override { return FControlPanel.load(); }
  void SetControlPanel(bool v) { FControlPanel.store(v); }

  TNorvaGUISessions* Owner() const { return FOwner.load(); }
  void ClearOwner() { FOwner.store(nullptr); }

  // Housekeeping hook: calls the application's session-timeout handler with
  // the session current for the thread. Returns false when no handler is
  // assigned; otherwise extendTimeoutMs holds what the handler asked for.
  virtual bool CallSessionTimeoutHandler(int32_t& extendTimeoutMs);
  // Worker hook: runs one queued event on the worker's thread with the
  // session current for the thread (default: calls the target).
  virtual void RunQueuedEvent(const TNorvaSessionEvent& event);
  // Worker hook: an exception of a queued event or of the worker loop.
  virtual void HandleWorkerException(std::exception_ptr error, const std::string& context);

  std::atomic<int32_t> FBusyCount{0};
  std::atomic<int32_t> FPendingCount{0};
  // Attached worker; guarded by the session manager's pool lock.
  TNorvaSessionWorkerThread* FWorker = nullptr;
  // Auto-reset: signalled when the worker ran out of work or went back to the pool.
  TNorvaSyncEvent FDoneEvent{false};

protected:
  void SetBecameReal() { FBecameReal.store(true); }

  const std::string FSessionId;
  const std::string FRemoteHost;
  std::atomic<int32_t> FSessionTimeout;
  std::atomic<double> FLastTimeStamp;
  std::atomic<TNorvaGUISessions*> FOwner;
  std::atomic<bool> FTerminationRequested{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FBecameReal{false};
  std::atomic<bool> FControlPanel{false};
  std::atomic<uint8_t> FTerminationReason{trUnknown};
};

}  // namespace norva
