/*
 * Holds one session's main-module settings and data modules, and keeps the process-wide registry
 * of application classes. Stored settings are applied by name through a table of setters built
 * once on first use. Title and back-button setters also act on the live page during an Ajax
 * request. The theme setter can write the theme cookie and restart the session, but none of this
 * happens while loading. Data modules are created by class name, at most once each, and a class
 * already under construction cannot be created again. ApplicationClasses hands out a copy under a
 * mutex, so readers never see a half-replaced registry.
 */
#include "session/main_module.h"

#include <map>
#include <mutex>

#include "http/http_text.h"
#include "server/exceptions.h"
#include "server/js_text.h"
#include "session/current_session_binding.h"
#include "session/gui_application.h"
#include "session/gui_session.h"

namespace norva {

namespace {

using MM = TNorvaGUIMainModule;
using V = TStoredValue;

// Keys are lowercase enum names, used by StoredEnumValue and StoredSetValue to turn stored values
// into enum members.
const std::map<std::string, TNorvaBackButtonAction> kBackButton = {
    {"bbadonothing", TNorvaBackButtonAction::bbaDoNothing},
    {"bbawarnuser", TNorvaBackButtonAction::bbaWarnUser},
};
const std::map<std::string, TNorvaBrowserOption> kBrowserOptions = {
    {"bodisablemouserightclick", TNorvaBrowserOption::boDisableMouseRightClick},
    {"bodisablechromerefresh", TNorvaBrowserOption::boDisableChromeRefresh},
};
const std::map<std::string, TNorvaDocumentKeyOption> kKeyOptions = {
    {"dkdisablebackspace", TNorvaDocumentKeyOption::dkDisableBackSpace},
    {"dkdisabletab", TNorvaDocumentKeyOption::dkDisableTab},
    {"dkdisableesc", TNorvaDocumentKeyOption::dkDisableESC},
    {"dkdisablef5", TNorvaDocumentKeyOption::dkDisableF5},
    {"dkdisableall", TNorvaDocumentKeyOption::dkDisableAll},
};
const std::map<std::string, TNorvaSynchronousOption> kSyncOptions = {
    {"syncdefault", TNorvaSynchronousOption::syncDefault},
    {"synclesssafe", TNorvaSynchronousOption::syncLessSafe},
};
const std::map<std::string, TNorvaModernToolkitMode> kToolkitModes = {
    {"mtnormal", TNorvaModernToolkitMode::mtNormal},
    {"mtbig", TNorvaModernToolkitMode::mtBig},
};

// Each stored property name maps to a setter that converts the value and stores it on the module.
TPublishedProperties<MM> Build() {
  TPublishedProperties<MM> p;
  p.Add("Theme", [](MM& m, const V& v) { m.SetTheme(v.AsString()); });
  p.Add("TouchTheme", [](MM& m, const V& v) { m.SetTouchTheme(v.AsString()); });
  p.Add("RecallLastTheme", [](MM& m, const V& v) { m.SetRecallLastTheme(v.AsBoolean()); });
  p.Add("ExtLocale", [](MM& m, const V& v) { m.SetExtLocale(v.AsString()); });
  p.Add("RTL", [](MM& m, const V& v) { m.SetRTL(v.AsBoolean()); });
  p.Add("Title", [](MM& m, const V& v) { m.SetTitle(v.AsString()); });
  p.Add("BackButtonAction", [](MM& m, const V& v) { m.SetBackButtonAction(StoredEnumValue(v, kBackButton)); });
  p.Add("TerminateOnBrowserClose", [](MM& m, const V& v) { m.SetTerminateOnBrowserClose(v.AsBoolean()); });
  p.Add("BrowserOptions", [](MM& m, const V& v) { m.SetBrowserOptions(StoredSetValue(v, kBrowserOptions)); });
  p.Add("DocumentKeyOptions", [](MM& m, const V& v) { m.SetDocumentKeyOptions(StoredSetValue(v, kKeyOptions)); });
  p.Add("EnableSynchronousOperations", [](MM& m, const V& v) { m.SetEnableSynchronousOperations(v.AsBoolean()); });
  p.Add("SynchronousOptions", [](MM& m, const V& v) { m.SetSynchronousOptions(StoredEnumValue(v, kSyncOptions)); });
  p.Add("ConstrainForms", [](MM& m, const V& v) { m.SetConstrainForms(v.AsBoolean()); });

  AddKeyProperties<MM>(
      p, [](MM& m) -> TNorvaNavigateKeys& { return m.NavigateKeys(); },
      [](MM& m) -> TNorvaMonitoredKeys& { return m.MonitoredKeys(); });

  using SM = TNorvaServerMessages;
  // A pointer to a member lets one helper register every plain-text message field.
  auto message = [&p](const std::string& name, std::string SM::*field) {
    p.Add("ServerMessages." + name, [field](MM& m, const V& v) { m.ServerMessages().*field = v.AsString(); });
  };
  message("LoadingMessage", &SM::LoadingMessage);
  message("UnavailableErrMsg", &SM::UnavailableErrMsg);
  message("InvalidSessionMessage", &SM::InvalidSessionMessage);
  message("TerminateMessage", &SM::TerminateMessage);
  // Templates are stored as lists of lines.
  auto pageTemplate = [&p](const std::string& name, std::string SM::*field) {
    p.Add("ServerMessages." + name + ".Strings", [field](MM& m, const V& v) {
      std::string text;
      // Every line gets a trailing CRLF, so ["a","b"] becomes "a\r\nb\r\n".
      for (const std::string& line : v.AsStrings()) text += line + "\r\n";
      m.ServerMessages().*field = text;
    });
  };
  pageTemplate("ExceptionTemplate", &SM::ExceptionTemplate);
  pageTemplate("InvalidSessionTemplate", &SM::InvalidSessionTemplate);
  pageTemplate("TerminateTemplate", &SM::TerminateTemplate);

  p.Add("DesktopViewport.Scrollable", [](MM& m, const V& v) { m.DesktopViewport().Scrollable = v.AsBoolean(); });
  p.Add("DesktopViewport.InitialScale", [](MM& m, const V& v) { m.DesktopViewport().InitialScale = v.AsFloat(); });
  p.Add("DesktopViewport.MaximumScale", [](MM& m, const V& v) { m.DesktopViewport().MaximumScale = v.AsFloat(); });
  p.Add("DesktopViewport.UserScalable", [](MM& m, const V& v) { m.DesktopViewport().UserScalable = v.AsBoolean(); });
  p.Add("DesktopViewport.MaskScrollable",
        [](MM& m, const V& v) { m.DesktopViewport().MaskScrollable = v.AsBoolean(); });
  p.Add("MobileViewport.InitialScale", [](MM& m, const V& v) { m.MobileViewport().InitialScale = v.AsFloat(); });
  p.Add("MobileViewport.MaximumScale", [](MM& m, const V& v) { m.MobileViewport().MaximumScale = v.AsFloat(); });
  p.Add("MobileViewport.UserScalable", [](MM& m, const V& v) { m.MobileViewport().UserScalable = v.AsBoolean(); });
  p.Add("ModernToolkitModes.Desktop",
        [](MM& m, const V& v) { m.ModernToolkitModes().Desktop = StoredEnumValue(v, kToolkitModes); });
  p.Add("ModernToolkitModes.Table",
        [](MM& m, const V& v) { m.ModernToolkitModes().Table = StoredEnumValue(v, kToolkitModes); });
  p.Add("ModernToolkitModes.Phone",
        [](MM& m, const V& v) { m.ModernToolkitModes().Phone = StoredEnumValue(v, kToolkitModes); });
  p.Add("Background.Url", [](MM& m, const V& v) { m.Background().Url = v.AsString(); });
  p.Add("Background.Fit", [](MM& m, const V& v) { m.Background().Fit = v.AsBoolean(); });
  p.Add("LoginBackground.Url", [](MM& m, const V& v) { m.LoginBackground().Url = v.AsString(); });
  p.Add("LoginBackground.Fit", [](MM& m, const V& v) { m.LoginBackground().Fit = v.AsBoolean(); });
  p.Add("ApplicationDataModuleOptions.CreateOnDemand",
        [](MM& m, const V& v) { m.ApplicationDataModuleOptions().CreateOnDemand = v.AsBoolean(); });
  // Designer bookkeeping carried by every stored record.
  p.Retire("OldCreateOrder");
  p.Retire("Height");
  p.Retire("Width");
  return p;
}

std::string NormalTheme(const std::string& v, const char* empty) {
  // " Neptune " gives "neptune", and a blank value gives the fallback: "classic" for Theme,
  // "triton" for TouchTheme.
  std::string t = httptext::LowerCase(httptext::Trim(v));
  return t.empty() ? empty : t;
}

// Function-local statics are created on first use, so code that registers classes at startup finds
// them ready.
std::mutex& ClassesLock() {
  static std::mutex m;
  return m;
}
TNorvaApplicationClasses& Classes() {
  static TNorvaApplicationClasses c;
  return c;
}

}  // namespace

TNorvaGUIMainModule::TNorvaGUIMainModule(TNorvaGUISession* session) : FSession(session) {}
// Popping from the back frees the most recently created data module first.
TNorvaGUIMainModule::~TNorvaGUIMainModule() {
  // Data modules may still use the module while they are freed.
  while (!FDataModules.empty()) FDataModules.pop_back();
}

void TNorvaGUIMainModule::CreateDataModules() {
  // DataModule returns modules that already exist, so calling this twice creates nothing new.
  for (const TNorvaDataModuleClass& cls : ApplicationClasses().DataModules) DataModule(cls.ClassName);
}

TNorvaGUIDataModule* TNorvaGUIMainModule::DataModule(const std::string& className) {
  // Names are compared case-insensitively: first against the live modules, then against the
  // registry. A class that is not registered gives nullptr.
  auto same = [&className](const std::string& name) { return httptext::SameText(name, className); };
  for (const auto& [name, module] : FDataModules)
    if (same(name)) return module.get();
  TNorvaDataModuleClass cls;
  for (const TNorvaDataModuleClass& c : ApplicationClasses().DataModules)
    if (same(c.ClassName)) {
      cls = c;
      break;
    }
  if (!cls.Create) return nullptr;
  // A data module whose construction asks for its own class again throws here instead of
  // recursing.
  if (!FCreatingDataModules.insert(cls.ClassName).second)
    throw ENorvaGUIException("An instance of <" + cls.ClassName + "> already is being created.");
  // The mark goes also when the construction fails.
  struct TCreating {
    std::set<std::string>& Set;
    const std::string& Name;
    ~TCreating() { Set.erase(Name); }
  } creating{FCreatingDataModules, cls.ClassName};
  std::unique_ptr<TNorvaGUIDataModule> module = cls.Create(*this);
  // Stored under the registry's spelling of the name, not the caller's.
  FDataModules.emplace_back(cls.ClassName, std::move(module));
  return FDataModules.back().second.get();
}

const TPublishedProperties<TNorvaGUIMainModule>& TNorvaGUIMainModule::PublishedProperties() {
  // Built on the first call. C++ makes this one-time initialization of a static local thread-safe.
  static const TPublishedProperties<TNorvaGUIMainModule> properties = Build();
  return properties;
}

void TNorvaGUIMainModule::LoadStoredSettings(const std::string& resourceName) {
  // Find the embedded resource, parse it, then apply its properties through the table.
  LoadSettings(ParseStoredResource(FindEmbeddedResource(resourceName)));
}

void TNorvaGUIMainModule::LoadSettings(const TStoredObject& stored) {
  PublishedProperties().Apply(*this, stored.properties, stored.name);
}

void TNorvaGUIMainModule::TakeServerMessages(const TNorvaServerMessages& server) {
  const TNorvaServerMessages defaults;
  // The server's text is taken only where the module's own text is still the default and the
  // server's is not. A message the module set itself is kept.
  auto take = [](std::string& mine, const std::string& def, const std::string& theirs) {
    if (mine == def && theirs != def) mine = theirs;
  };
  take(FServerMessages.LoadingMessage, defaults.LoadingMessage, server.LoadingMessage);
  take(FServerMessages.UnavailableErrMsg, defaults.UnavailableErrMsg, server.UnavailableErrMsg);
  take(FServerMessages.InvalidSessionMessage, defaults.InvalidSessionMessage, server.InvalidSessionMessage);
  take(FServerMessages.TerminateMessage, defaults.TerminateMessage, server.TerminateMessage);
  take(FServerMessages.ExceptionTemplate, defaults.ExceptionTemplate, server.ExceptionTemplate);
  take(FServerMessages.InvalidSessionTemplate, defaults.InvalidSessionTemplate, server.InvalidSessionTemplate);
  take(FServerMessages.TerminateTemplate, defaults.TerminateTemplate, server.TerminateTemplate);
}

bool TNorvaGUIMainModule::InAjaxRequest() const {
  // Requires a session that is not loading, has a current request and is flagged Ajax.
  return !FLoading && FSession && FSession->FCurrentRequest && FSession->FIsAjax;
}

void TNorvaGUIMainModule::SetTheme(const std::string& v) {
  // The theme is always stored. The cookie and restart follow only when RecallLastTheme is on, the
  // module is not loading and a request is in progress.
  FTheme = NormalTheme(v, "classic");
  if (FLoading || !FRecallLastTheme || !FSession || !FSession->FCurrentRequest) return;
  if (TNorvaGUIApplication* app = FSession->Application()->ApplicationObject())
    app->Cookies().SetCookie("__current_theme", FTheme, "/");
  // Outside an Ajax request only the cookie is written.
  if (FSession->FIsAjax) FSession->Restart();
}

void TNorvaGUIMainModule::SetTouchTheme(const std::string& v) { FTouchTheme = NormalTheme(v, "triton"); }

void TNorvaGUIMainModule::SetTitle(const std::string& v) {
  FTitle = v;
  // QuoteJSText makes the title a JavaScript string literal.
  if (InAjaxRequest()) FSession->AppendScript("document.title=" + QuoteJSText(v) + ";");
}

void TNorvaGUIMainModule::SetBackButtonAction(TNorvaBackButtonAction v) {
  FBackButtonAction = v;
  // The statement replaces the answer of the current request (the way data
  // answers are set); script produced earlier in the request is dropped.
  if (InAjaxRequest())
    FSession->SetResponse(v == TNorvaBackButtonAction::bbaWarnUser
                              ? "window.onbeforeunload=function(e){if(e){e.returnValue=\" \";}return \" \"};"
                              : "window.onbeforeunload=null;",
                          true);
}

std::string TNorvaGUIMainModule::DocumentKeyOptionsScript() const {
  using K = TNorvaDocumentKeyOption;
  // Entries follow this fixed order, and rClick comes last. Tab and ESC with right-click disabled
  // give {tab:true,ESC:true,rClick:true}.
  static const std::pair<K, const char*> kKeys[] = {
      {K::dkDisableBackSpace, "BS"}, {K::dkDisableTab, "tab"}, {K::dkDisableESC, "ESC"},
      {K::dkDisableF5, "F5"},        {K::dkDisableAll, "all"},
  };
  std::string items;
  for (const auto& [option, name] : kKeys)
    if (FDocumentKeyOptions.count(option)) items += std::string(items.empty() ? "" : ",") + name + ":true";
  if (FBrowserOptions.count(TNorvaBrowserOption::boDisableMouseRightClick))
    items += std::string(items.empty() ? "" : ",") + "rClick:true";
  return "{" + items + "}";
}

std::string TNorvaGUIMainModule::SessionRemoteAddress() const {
  // Without a session the address reported is the loopback text.
  return FSession ? FSession->LogAddress() : std::string("127.0.0.1");
}

void TNorvaGUIMainModule::RunInSessionContext(const std::function<void()>& fn) {
  // Without a session fn runs directly. Otherwise the session is bound through
  // TCurrentSessionBinding for the whole call.
  if (!FSession) return fn();
  TCurrentSessionBinding binding(FSession);
  fn();
}

void SetApplicationClasses(TNorvaApplicationClasses classes) {
  std::lock_guard<std::mutex> g(ClassesLock());
  // Replaces the whole registry at once under the lock.
  Classes() = std::move(classes);
}

TNorvaApplicationClasses ApplicationClasses() {
  std::lock_guard<std::mutex> g(ClassesLock());
  // Returns a copy, so callers can use it after the lock is released.
  return Classes();
}

}  // namespace norva
