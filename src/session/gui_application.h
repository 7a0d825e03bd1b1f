// TNorvaGUIApplication: the per-session counterpart of a desktop application.
// It owns the session's forms, its cookie store, the URL parameters of the
// first request and what the browser told about itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/form_host.h"
#include "session/gui_cookies.h"

namespace norva {

class TNorvaGUISession;

// Browser facts from the client-info event ("cinfo") and viewport resizes.
struct TNorvaBrowserFacts {
  std::string Browser;  // "chrome", "gecko", "ie", "opera", "safari", "webkit"
  std::string OS;       // "linux", "mac", "windows"
  int Version = 0;
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  uint32_t Flags = 0;
};

class TNorvaGUIApplication {
public:
  explicit TNorvaGUIApplication(TNorvaGUISession& session);
  // Frees the forms, the last created first.
  ~TNorvaGUIApplication();
  TNorvaGUIApplication(const TNorvaGUIApplication&) = delete;
  TNorvaGUIApplication& operator=(const TNorvaGUIApplication&) = delete;

  // The application of the session bound to the calling thread (nullptr
  // when none is bound or the session has no application object).
  static TNorvaGUIApplication* Current();

  TNorvaGUISession& Session() const { return FSession; }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  TNorvaGUICookies& Cookies() { return FCookies; }

  // Percent-decoded "name=value" parameters of the first request, when it
  // addressed the application's root path.
  std::vector<std::string>& URLParams() { return FURLParams; }
  std::string URLParam(const std::string& name) const;

  const TNorvaBrowserFacts& BrowserFacts() const { return FBrowser; }
  // The "ci" parameter of "cinfo": br, os, bv, ww and wh as name=value pairs
  // separated by ";".
  void ReadClientInfo(const std::string& ci);
  // "uresize": the viewport's new size (only positive values are taken).
  void ViewportResized(int width, int height);

  // Creates a form of a registered class and keeps it; nullptr when the
  // class is not registered.
  TNorvaFormHost* CreateForm(const std::string& className);
  TNorvaFormHost* MainForm() const { return FMainForm; }
  TNorvaFormHost* LoginForm() const { return FLoginForm; }
  void SetMainForm(TNorvaFormHost* form) { FMainForm = form; }
  void SetLoginForm(TNorvaFormHost* form) { FLoginForm = form; }
  // Takes an existing form into the application's ownership.
  TNorvaFormHost* AddForm(std::unique_ptr<TNorvaFormHost> form);
  const std::vector<std::unique_ptr<TNorvaFormHost>>& Forms() const { return FForms; }
  // Deferred release: a form closed inside an event is queued here and freed
  // at the end of the request by FreeReleasedForms, so that the handler that
  // closed it can still run to its end.
  void ReleaseForm(TNorvaFormHost* form);
  // Frees the queued forms; a form whose blocking call still waits stays
  // queued for a later request.
  void FreeReleasedForms();

private:
  TNorvaGUISession& FSession;
  std::string FRemoteAddress;
  TNorvaGUICookies FCookies;
  std::vector<std::string> FURLParams;
  TNorvaBrowserFacts FBrowser;
  std::vector<std::unique_ptr<TNorvaFormHost>> FForms;
  TNorvaFormHost* FMainForm = nullptr;
  TNorvaFormHost* FLoginForm = nullptr;
  std::vector<TNorvaFormHost*> FReleased;
};

}  // namespace norva
