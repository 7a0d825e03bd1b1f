/*
 * Runs the hosted application's side of one GUI session. The first request builds the application
 * object, the main module and the page. Later requests only reload the browser's cookies, and
 * every request is appended to an active recording and flagged as Ajax or not. Initialize has to
 * run before Home. Most other methods do nothing while FApplication or FMainModule is absent;
 * CreateForm does not check. Home rebuilds the objects once the page has been shown, so a reload
 * gets fresh forms. A recording started by _SREC survives that rebuild, and only a failing first
 * request drops it.
 */
#include "session/gui_session_application.h"

#include "admin/console_status.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/http_text.h"
#include "http/uri.h"
#include "server/device_class.h"
#include "server/exceptions.h"
#include "server/folders.h"
#include "server/server_module.h"
#include "session/blocking_guard.h"
#include "session/gui_session.h"

namespace norva {

namespace {

constexpr const char* kSessionCookie = "NORVA_GUI_SESSION_ID";
constexpr const char* kThemeCookie = "__current_theme";
constexpr const char* kControlPanelForm = "TServerControlPanelForm";

// Any one of the three signs is enough: the XMLHttpRequest header, a multipart/form-data body, or
// the parameter Ajax=1.
bool IsAjaxRequest(const TIdHTTPRequestInfo& request) {
  return request.RawHeaders().Values("X-Requested-With") == "XMLHttpRequest" ||
         httptext::StartsText("multipart/form-data", request.ContentType()) || request.ParamValue("Ajax") == "1";
}

// The one-session-per-PC rule skips control-panel sessions, so they never set or clear the session
// cookie.
bool OnePerPC(TNorvaGUISession& session) {
  return session.Module().ServerLimits().SessionRestrict == TNorvaSessionRestrict::srOnePerPC &&
         !session.IsControlPanel();
}

}  // namespace

// Shared by every session. While it is empty, Home falls back to kControlPanelForm.
std::function<std::string(TNorvaGUISession&)> TNorvaGUISessionApplication::ControlPanelFormClass;

TNorvaGUISessionApplication::TNorvaGUISessionApplication(TNorvaGUISession&) {}

TNorvaGUISessionApplication::~TNorvaGUISessionApplication() { FreeApplicationObjects(); }

// FRecorder is left alone here, so the rebuild in Home keeps recording. Only the failure path in
// Initialize drops it.
void TNorvaGUISessionApplication::FreeApplicationObjects() {
  FApplication.reset();
  FMainModule.reset();
  FPageRendered = false;
  // The page is started afresh with the next main module (theme sheets and
  // libraries are registered again).
  FPage.Reset();
}

void TNorvaGUISessionApplication::InitializeRequest(TNorvaGUISession& session) { Initialize(session, true); }

void TNorvaGUISessionApplication::Initialize(TNorvaGUISession& session, bool record) {
  // Reset at the start of every request, so no count from an earlier request carries over.
  session.LayoutSuspension = 0;
  // FCurrentRequest is dereferenced without a check, so a request must be in progress.
  const TIdHTTPRequestInfo& request = *session.FCurrentRequest;
  if (FApplication) {
    FApplication->Cookies().LoadFromRequest(request);
  } else {
    try {
      FirstRequest(session, request);
    } catch (...) {
      // The next request starts the session's objects afresh.
      FreeApplicationObjects();
      FRecorder.reset();
      throw;
    }
  }
  // A recorder created by FirstRequest during this call also records the very request that asked
  // for it.
  if (FRecorder && record) FRecorder->Append(request);
  // Set on every request after the cookies are loaded, because the flag can differ from one
  // request to the next.
  FApplication->Cookies().SetAjax(IsAjaxRequest(request));
}

void TNorvaGUISessionApplication::FirstRequest(TNorvaGUISession& session, const TIdHTTPRequestInfo& request) {
  TNorvaGUIServerModule& module = session.Module();
  const TNorvaApplicationClasses classes = ApplicationClasses();
  // Control-panel sessions may have no main form. Ordinary sessions fail here, before any object
  // is built.
  if (classes.MainFormClass.empty() && !session.IsControlPanel())
    throw ENorvaGUIException("Application MainForm not found.");

  FUserAgent = request.UserAgent();
  FDeviceFlags = ClassifyDevice(FUserAgent);
  // One marker is enough; for example, a user agent that carries only "Trident" still counts.
  FInternetExplorer = FUserAgent.find("MSIE") != std::string::npos ||
                      FUserAgent.find("IEMobile") != std::string::npos ||
                      FUserAgent.find("Trident") != std::string::npos;

  FApplication = std::make_unique<TNorvaGUIApplication>(session);
  FApplication->Cookies().LoadFromRequest(request);
  std::string document = request.Document();
  while (document.size() > 1 && document.back() == '/') document.pop_back();
  // Trailing slashes are stripped but a lone "/" stays, so "/" and "//" both count as the root
  // while "/app/" becomes "/app". Only the root's query string becomes URL parameters.
  if (document == "/") {
    for (const std::string& p : httptext::SplitText(request.UnparsedParams(), '&')) {
      if (p.empty()) continue;
      // "x=%41" is stored as "x=A", and a bare "flag" stays "flag". The name and the value are
      // decoded separately after splitting at the first '='.
      const size_t eq = p.find('=');
      const std::string name = TIdURI::URLDecode(p.substr(0, eq), request.CharSet());
      FApplication->URLParams().push_back(
          eq == std::string::npos ? name : name + "=" + TIdURI::URLDecode(p.substr(eq + 1), request.CharSet()));
    }
  }

  if (FApplication->URLParam("_SREC") == "1") {
    // Recording needs the server option as well as _SREC=1. The file name comes from _FNAME.
    if (!module.HasOption(TNorvaServerOption::soAllowSessionRecording))
      throw ENorvaGUIException("Session record option is not enabled.");
    std::string app = module.ProgramFileName();
    // The extension is cut only when the dot is not the first character: "demo.exe" gives "demo",
    // and ".app" stays whole.
    if (size_t dot = app.rfind('.'); dot != std::string::npos && dot > 0) app.erase(dot);
    // A reload of a recorded session goes on with the same recording.
    if (!FRecorder)
      FRecorder = std::make_unique<TNorvaSessionRecorder>(module.Folders().RecordsPath(),
                                                          FApplication->URLParam("_FNAME"), app);
  }

  // With no registered name, the message names TNorvaGUIMainModule.
  if (!classes.CreateMainModule)
    throw ENorvaGUIException(
        "Main module class " +
        (classes.MainModuleClassName.empty() ? std::string("TNorvaGUIMainModule") : classes.MainModuleClassName) +
        " not found.");
  FMainModule = classes.CreateMainModule(session);
  FMainModule->EndLoading();
  // Only messages the module still has at their defaults take the server's text.
  FMainModule->TakeServerMessages(module.ServerMessages());
  if (session.IsControlPanel()) FMainModule->SetTitle(module.Title() + " - " + kServerProductName);
  // Data modules are built here unless CreateOnDemand defers them to DataModule lookups.
  if (!FMainModule->ApplicationDataModuleOptions().CreateOnDemand) FMainModule->CreateDataModules();

  if (OnePerPC(session)) FApplication->Cookies().SetCookie(kSessionCookie, session.SessionIdentifier(), "/");
  // Control-panel sessions pass an empty theme and ignore the theme cookie.
  FPage.Start(session, FMainModule.get(),
              session.IsControlPanel() ? std::string() : FApplication->Cookies().GetCookieValue(kThemeCookie));
}

void TNorvaGUISessionApplication::HandleRequestHook(TNorvaGUISession& session, bool& handled) {
  // Without a module or a handler, handled is left exactly as the caller set it.
  if (FMainModule && FMainModule->OnHandleRequest) FMainModule->OnHandleRequest(session, handled);
}

TNorvaFormHost& TNorvaGUISessionApplication::CreateForm(const std::string& className) {
  TNorvaFormHost* form = FApplication->CreateForm(className);
  // Throws instead of returning null, so callers can hold a reference.
  if (!form) throw ENorvaGUIException("Form class " + className + " not found.");
  return *form;
}

void TNorvaGUISessionApplication::Home(TNorvaGUISession& session) {
  // Rebuild when nothing exists yet or when this module already showed its page once.
  if (!FApplication || !FMainModule || FMainModule->PageShown()) {
    // A reload of the page in the same session starts with fresh forms.
    FreeApplicationObjects();
    // Freeing the old forms wrote the closing of their windows; that page
    // is gone and the new one never declared their names.
    session.Response.clear();
    Initialize(session, false);  // this request is in the recording already
  }
  bool handled = false;
  // The handler can set handled to skip the login form and go straight to the main form.
  if (FMainModule->OnBeforeLogin) FMainModule->OnBeforeLogin(session, handled);
  const TNorvaApplicationClasses classes = ApplicationClasses();
  TNorvaFormHost* form = nullptr;
  // Three cases: the control panel's form; the main form when login was skipped or no login class
  // exists; otherwise the login form, with the page in login mode.
  if (session.IsControlPanel()) {
    // The web control panel's own forms (registered by the panel, when present).
    form = &CreateForm(ControlPanelFormClass ? ControlPanelFormClass(session) : std::string(kControlPanelForm));
    FApplication->SetMainForm(form);
  } else if (handled || classes.LoginFormClass.empty()) {
    form = &CreateForm(classes.MainFormClass);
    FApplication->SetMainForm(form);
  } else {
    form = &CreateForm(classes.LoginFormClass);
    FApplication->SetLoginForm(form);
    FPage.LoginMode = true;
  }
  // The page counts as rendered from here on, even when showing fails.
  FMainModule->SetPageShown(true);
  FPageRendered = true;
  form->ShowForm();
}

// Before the first request there are no forms, so this is a no-op.
void TNorvaGUISessionApplication::PrepareForEvent(TNorvaGUISession&) {
  if (!FApplication) return;
  for (const auto& form : FApplication->Forms()) form->BeforeEvent();
}

// Mirrors PrepareForEvent: every form gets AfterEvent.
void TNorvaGUISessionApplication::FinishEvent(TNorvaGUISession&) {
  if (!FApplication) return;
  for (const auto& form : FApplication->Forms()) form->AfterEvent();
}

void TNorvaGUISessionApplication::ReleaseDeferred(TNorvaGUISession&) {
  // FreeReleasedForms does the freeing; without an application object there is nothing to free.
  if (FApplication) FApplication->FreeReleasedForms();
}

void TNorvaGUISessionApplication::Terminating(TNorvaGUISession& session) {
  // An empty value written under the same name clears the one-per-PC cookie.
  if (FApplication && OnePerPC(session)) FApplication->Cookies().SetCookie(kSessionCookie, "", "/");
}

std::string TNorvaGUISessionApplication::TakeCookieScript() {
  return FApplication ? FApplication->Cookies().TakeScript() : std::string();
}

void TNorvaGUISessionApplication::TakeResponseCookies(TIdHTTPResponseInfo& response) {
  if (!FApplication) return;
  // The cookies are moved out of the application's list. AddOrReplace lets one with the same name
  // override a cookie already on the response.
  for (TIdCookie& c : FApplication->Cookies().TakeSetCookies()) response.Cookies().AddOrReplace(std::move(c));
}

bool TNorvaGUISessionApplication::EnableSynchronousOperations() const {
  return FMainModule && FMainModule->EnableSynchronousOperations();
}

bool TNorvaGUISessionApplication::SessionTimeout(TNorvaGUISession& session, int32_t& extendTimeoutMs) {
  // False leaves extendTimeoutMs untouched. True means the handler ran and may have changed it.
  if (!FMainModule || !FMainModule->OnSessionTimeout) return false;
  FMainModule->OnSessionTimeout(session, extendTimeoutMs);
  return true;
}

void TNorvaGUISessionApplication::BrowserClosed(TNorvaGUISession& session) {
  {
    // The page is going away: OnBrowserClose must not wait for its answers.
    TNorvaBlockingGuard noBlocking;
    if (FMainModule && FMainModule->OnBrowserClose) {
      try {
        FMainModule->OnBrowserClose(session);
      } catch (...) {
        // The handler's exception is reported, not rethrown, so the base BrowserClosed below still
        // runs.
        session.Module().HandleException(FMainModule.get(), std::current_exception(), "OnBrowserClose");
      }
    }
  }
  // Runs after the blocking guard has gone out of scope.
  TNorvaSessionApplication::BrowserClosed(session);
}

bool TNorvaGUISessionApplication::HasLoginFormClass() const { return !ApplicationClasses().LoginFormClass.empty(); }

}  // namespace norva
