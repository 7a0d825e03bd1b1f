/*
 * Implements the reason texts and the termination scheduling of the session base, and the default
 * bodies of the hooks that the session layer overrides.
 */
#include "core/managed_session.h"

#include "core/session_clock.h"

namespace norva {

const char* TerminationReasonText(uint8_t reason) {
  switch (reason) {
    case trUnknown:
      return "Unknown";
    case trTimedOut:
      return "Session Timed Out.";
    case trShadow:
      return "Shadow Session Terminated.";
    case trByUser:
      return "Terminated By User.";
    case trServerShutdown:
      return "Server Shutdown.";
    case trBrowserClosed:
      return "Browser Window Closed.";
    case trOnePerIP:
      return "Limitation: One Session Per IP.";
    case trOnePerPC:
      return "Limitation: One Session Per PC.";
    // Codes beyond trOnePerPC have no text.
    default:
      return "";
  }
}

TNorvaManagedSession::TNorvaManagedSession(TNorvaGUISessions* owner, std::string id, std::string remoteIP,
                                           int32_t timeoutMs)
    : FSessionId(std::move(id)),
      FRemoteHost(std::move(remoteIP)),
      FSessionTimeout(timeoutMs),
      FLastTimeStamp(SessionNowDays()),
      FOwner(owner) {}

TNorvaManagedSession::~TNorvaManagedSession() = default;

void TNorvaManagedSession::ScheduleTermination(int seconds, uint8_t reason) {
  // A zero reason keeps the reason stored before.
  if (reason != 0) FTerminationReason.store(reason);
  FTerminationRequested.store(true);
  // With a timeout of 600000 ms and seconds 5, backMs is 595000, so the last access is placed 595
  // s in the past and the timeout runs out 5 s from now; seconds above the timeout make backMs
  // negative and put the stamp in the future.
  const double backMs = static_cast<double>(FSessionTimeout.load()) - seconds * 1000.0;
  FLastTimeStamp.store(SessionNowDays() - backMs / kMsPerDay);
}

// Without an assigned handler the result is false and the argument is left as it was.
bool TNorvaManagedSession::CallSessionTimeoutHandler(int32_t&) { return false; }

void TNorvaManagedSession::RunQueuedEvent(const TNorvaSessionEvent& event) {
  if (event.Target) event.Target(event.EventName);
}

void TNorvaManagedSession::HandleWorkerException(std::exception_ptr, const std::string&) {}

}  // namespace norva
