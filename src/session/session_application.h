#pragma once
// What a session asks of its application (the per-session application
// object, main module and forms). Each hook has the behaviour of a session
// without forms; the application layer overrides them.
#include <cstdint>
#include <string>

#include "session/bootstrap_page.h"

namespace norva {

class TNorvaGUISession;
class TIdHTTPResponseInfo;
class TNorvaExceptionSender;
class TNorvaGUIMainModule;
class TNorvaGUIApplication;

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
  // The session ends with this request (before its termination answer).
  virtual void Terminating(TNorvaGUISession&) {}
  // The session's requests are being recorded.
  virtual bool Recording() const { return false; }
  // Configuration statements and headers of a page (non-AJAX) request.
  virtual void AddPageConfiguration(TNorvaGUISession& session, TIdHTTPResponseInfo& response);
  // Cookie statements set during an AJAX request (taken and cleared).
  virtual std::string TakeCookieScript() { return std::string(); }
  // Cookies set during a page request go out with the response.
  virtual void TakeResponseCookies(TIdHTTPResponseInfo&) {}
  // Builds the bootstrap page around the initial script.
  virtual std::string BuildPage(TNorvaGUISession& session, const std::string& initialScript);
  // The main module runs event handlers on a worker thread.
  virtual bool EnableSynchronousOperations() const { return false; }
  // The main module's OnSessionTimeout; false when it is not assigned.
  virtual bool SessionTimeout(TNorvaGUISession&, int32_t& /*extendTimeoutMs*/) { return false; }
  // The main module as exception sender (nullptr without one).
  virtual TNorvaExceptionSender* ExceptionSender() { return nullptr; }
  // The session's main module (nullptr without one).
  virtual TNorvaGUIMainModule* MainModule() const { return nullptr; }
  // The session's application object (nullptr without one).
  virtual TNorvaGUIApplication* ApplicationObject() const { return nullptr; }
  // The main form's event "bclose": the browser window was closed.
  virtual void BrowserClosed(TNorvaGUISession& session);
  // A restart (new page) instead of the termination page: Logout with a
  // login form class.
  virtual bool HasLoginFormClass() const { return false; }
  // The page's libraries, theme and lists (controls register libraries here).
  TNorvaBootstrapPage& Page() { return FPage; }

protected:
  bool FPageRendered = false;
  TNorvaBootstrapPage FPage;
};

}  // namespace norva
