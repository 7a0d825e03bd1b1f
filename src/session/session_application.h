#pragma once
// What a session asks of its application (the per-session application
// object, main module and forms). Each hook has the behaviour of a session
// without forms; the application layer overrides them.
#include <cstdint>
#include <string>

namespace norva {

class TNorvaGUISession;
class TIdHTTPResponseInfo;
class TNorvaExceptionSender;

class TNorvaSessionApplication {
public:
  virtual ~TNorvaSessionApplication() = default;

  // Per-request initialisation, before the core dispatch of every processed
  // request (creates the application object and main module on the first).
  virtual void InitializeRequest(TNorvaGUISession&) {}
  // The main module's OnHandleRequest; set handled to false to stop.
  virtual void HandleRequestHook(TNorvaGUISession&, bool& /*handled*/) {}
  // The initial page (empty path): creates and shows the main or login form,
  // rendering it into the session's Response.
  virtual void Home(TNorvaGUISession&) { FPageRendered = true; }
  // A main module exists (an event before the first page then terminates).
  virtual bool HasMainModule() const { return false; }
  // The main or login form has been created.
  virtual bool PageRendered() const { return FPageRendered; }
  // Per-form walks before and after an event.
  virtual void PrepareForEvent(TNorvaGUISession&) {}
  virtual void FinishEvent(TNorvaGUISession&) {}
  // Frees components queued for deferred release.
  virtual void ReleaseDeferred(TNorvaGUISession&) {}
  // The main module asks for the session to end (reason 3).
  virtual bool TerminateRequested() const { return false; }
  // Configuration statements and headers of a page (non-AJAX) request.
  virtual void AddPageConfiguration(TNorvaGUISession&, TIdHTTPResponseInfo&) {}
  // Cookie statements set during an AJAX request (taken and cleared).
  virtual std::string TakeCookieScript() { return std::string(); }
  // Cookies set during a page request go out with the response.
  virtual void TakeResponseCookies(TIdHTTPResponseInfo&) {}
  // Builds the page around the initial script. A session without a
  // bootstrap page builder answers a minimal page that carries the session
  // identifier and runs the script (the full page comes with the page
  // builder of the application layer).
  virtual std::string BuildPage(TNorvaGUISession& session, const std::string& initialScript);
  // The main module runs event handlers on a worker thread.
  virtual bool EnableSynchronousOperations() const { return false; }
  // The main module's OnSessionTimeout; false when it is not assigned.
  virtual bool SessionTimeout(TNorvaGUISession&, int32_t& /*extendTimeoutMs*/) { return false; }
  // The main module as exception sender (nullptr without one).
  virtual TNorvaExceptionSender* ExceptionSender() { return nullptr; }

protected:
  bool FPageRendered = false;
};

}  // namespace norva
