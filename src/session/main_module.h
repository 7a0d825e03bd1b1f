// TNorvaGUIMainModule: the per-session module that carries the session-wide
// options (theme, viewport, messages, keys, synchronous operations) and the
// session events. The hosted application derives from it and gives it its
// stored settings.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/server_module.h"
#include "server/stored_resource.h"
#include "session/key_options.h"

namespace norva {

class TNorvaGUISession;
class TNorvaGUIApplication;
class TNorvaGUIBaseComponent;

enum class TNorvaBackButtonAction { bbaDoNothing, bbaWarnUser };
enum class TNorvaBrowserOption { boDisableMouseRightClick, boDisableChromeRefresh };
enum class TNorvaDocumentKeyOption { dkDisableBackSpace, dkDisableTab, dkDisableESC, dkDisableF5, dkDisableAll };
enum class TNorvaSynchronousOption { syncDefault, syncLessSafe };
enum class TNorvaModernToolkitMode { mtNormal, mtBig };

struct TNorvaDesktopViewport {
  bool Scrollable = true;
  double InitialScale = 1.0;
  double MaximumScale = 10.0;
  bool UserScalable = true;
  bool MaskScrollable = false;
};

struct TNorvaMobileViewport {
  double InitialScale = 1.0;
  double MaximumScale = 10.0;
  bool UserScalable = true;
};

struct TNorvaModernToolkitModes {
  TNorvaModernToolkitMode Desktop = TNorvaModernToolkitMode::mtNormal;
  TNorvaModernToolkitMode Table = TNorvaModernToolkitMode::mtNormal;
  TNorvaModernToolkitMode Phone = TNorvaModernToolkitMode::mtBig;
};

// A page picture: an address and whether it fills the page.
struct TNorvaBackground {
  std::string Url;
  bool Fit = false;
  // The address the page uses ("" when there is none).
  std::string ImageUrl() const { return Url; }
};

struct TNorvaApplicationDataModuleOptions {
  bool CreateOnDemand = false;
};

class TNorvaGUIMainModule;

// Base of the hosted application's data modules: non-visual modules of one
// session, owned by its main module and freed with it.
class TNorvaGUIDataModule {
public:
  explicit TNorvaGUIDataModule(TNorvaGUIMainModule& mainModule) : FMainModule(mainModule) {}
  virtual ~TNorvaGUIDataModule() = default;
  TNorvaGUIDataModule(const TNorvaGUIDataModule&) = delete;
  TNorvaGUIDataModule& operator=(const TNorvaGUIDataModule&) = delete;
  TNorvaGUIMainModule& MainModule() const { return FMainModule; }

private:
  TNorvaGUIMainModule& FMainModule;
};

// A data module class registered with the server (see TNorvaApplicationClasses).
struct TNorvaDataModuleClass {
  std::string ClassName;
  std::function<std::unique_ptr<TNorvaGUIDataModule>(TNorvaGUIMainModule&)> Create;
};

class TNorvaGUIMainModule : public TNorvaExceptionSender {
public:
  // session may be nullptr (a module read outside a session, as in tests).
  explicit TNorvaGUIMainModule(TNorvaGUISession* session = nullptr);
  ~TNorvaGUIMainModule() override;
  TNorvaGUIMainModule(const TNorvaGUIMainModule&) = delete;
  TNorvaGUIMainModule& operator=(const TNorvaGUIMainModule&) = delete;

  // Applies a stored settings record (by resource name) through the
  // published properties.
  void LoadStoredSettings(const std::string& resourceName);
  void LoadSettings(const TStoredObject& stored);
  static const TPublishedProperties<TNorvaGUIMainModule>& PublishedProperties();

  // Copies the server module's messages for every message left at its
  // default while the server module's is not.
  void TakeServerMessages(const TNorvaServerMessages& server);

  // ---- published properties ----
  const std::string& Theme() const { return FTheme; }
  // Lower-cased and trimmed; empty gives "classic". With RecallLastTheme a
  // change is kept in the theme cookie, and during an AJAX request the page
  // restarts with the new theme.
  void SetTheme(const std::string& v);
  const std::string& TouchTheme() const { return FTouchTheme; }
  void SetTouchTheme(const std::string& v);  // same rules; empty gives "triton"
  bool RecallLastTheme() const { return FRecallLastTheme; }
  void SetRecallLastTheme(bool v) { FRecallLastTheme = v; }
  const std::string& ExtLocale() const { return FExtLocale; }
  void SetExtLocale(const std::string& v) { FExtLocale = v; }
  bool RTL() const { return FRTL; }
  void SetRTL(bool v) { FRTL = v; }
  const std::string& Title() const { return FTitle; }
  // During an AJAX request the page title follows at once.
  void SetTitle(const std::string& v);
  TNorvaBackButtonAction BackButtonAction() const { return FBackButtonAction; }
  void SetBackButtonAction(TNorvaBackButtonAction v);
  bool TerminateOnBrowserClose() const { return FTerminateOnBrowserClose; }
  void SetTerminateOnBrowserClose(bool v) { FTerminateOnBrowserClose = v; }
  const std::set<TNorvaBrowserOption>& BrowserOptions() const { return FBrowserOptions; }
  void SetBrowserOptions(const std::set<TNorvaBrowserOption>& v) { FBrowserOptions = v; }
  const std::set<TNorvaDocumentKeyOption>& DocumentKeyOptions() const { return FDocumentKeyOptions; }
  void SetDocumentKeyOptions(const std::set<TNorvaDocumentKeyOption>& v) { FDocumentKeyOptions = v; }
  // The argument of the runtime's _dko_: the keys and the right click that
  // lose their browser action, e.g. {BS:true,ESC:true}.
  std::string DocumentKeyOptionsScript() const;
  bool EnableSynchronousOperations() const { return FEnableSynchronousOperations; }
  void SetEnableSynchronousOperations(bool v) { FEnableSynchronousOperations = v; }
  TNorvaSynchronousOption SynchronousOptions() const { return FSynchronousOptions; }
  void SetSynchronousOptions(TNorvaSynchronousOption v) { FSynchronousOptions = v; }
  bool ConstrainForms() const { return FConstrainForms; }
  void SetConstrainForms(bool v) { FConstrainForms = v; }

  TNorvaNavigateKeys& NavigateKeys() { return FNavigateKeys; }
  const TNorvaNavigateKeys& NavigateKeys() const { return FNavigateKeys; }
  TNorvaMonitoredKeys& MonitoredKeys() { return FMonitoredKeys; }
  const TNorvaMonitoredKeys& MonitoredKeys() const { return FMonitoredKeys; }
  TNorvaServerMessages& ServerMessages() { return FServerMessages; }
  const TNorvaServerMessages& ServerMessages() const { return FServerMessages; }
  TNorvaDesktopViewport& DesktopViewport() { return FDesktopViewport; }
  const TNorvaDesktopViewport& DesktopViewport() const { return FDesktopViewport; }
  TNorvaMobileViewport& MobileViewport() { return FMobileViewport; }
  TNorvaModernToolkitModes& ModernToolkitModes() { return FModernToolkitModes; }
  TNorvaBackground& Background() { return FBackground; }
  const TNorvaBackground& Background() const { return FBackground; }
  TNorvaBackground& LoginBackground() { return FLoginBackground; }
  const TNorvaBackground& LoginBackground() const { return FLoginBackground; }
  TNorvaApplicationDataModuleOptions& ApplicationDataModuleOptions() { return FApplicationDataModuleOptions; }

  // ---- events ----
  std::function<void(TNorvaGUISession&, int32_t& extendTimeoutMs)> OnSessionTimeout;
  std::function<void(TNorvaGUISession&, bool& handled)> OnBeforeLogin;
  std::function<void(TNorvaGUISession&)> OnBrowserClose;
  std::function<void(TNorvaGUISession&, bool& handled)> OnHandleRequest;
  // Each control of the session's forms, once, when it is complete (its
  // stored properties and events set) and before it is first rendered, so
  // that what the handler changes goes into its configuration.
  std::function<void(TNorvaGUIBaseComponent* component)> OnNewComponent;
  std::function<void(TNorvaGUISession&)> OnServerMonitorCreate;
  std::function<void(TNorvaGUISession&)> OnServerMonitorUpdate;

  // ---- session state ----
  // Ends the reading of the stored settings: from now on a change of the
  // title, the back-button action or the theme acts on the page at once.
  void EndLoading() { FLoading = false; }
  TNorvaGUISession* Session() const { return FSession; }
  // The module asks for the session to end (reason "Terminated By User.").
  void TerminateSession() { FTerminateRequested = true; }
  bool TerminateRequested() const { return FTerminateRequested; }
  // The first page was shown: a later page request of the session is a reload.
  bool PageShown() const { return FPageShown; }
  void SetPageShown(bool v) { FPageShown = v; }

  // ---- data modules ----
  // Creates the instance of every registered data module class that does not
  // exist yet, in registration order (the session does this with the main
  // module unless ApplicationDataModuleOptions.CreateOnDemand is set).
  void CreateDataModules();
  // The session's instance of a registered data module class, created on
  // first use; nullptr for a class that is not registered. Asking for a class
  // whose instance is still being created (its construction asks for itself,
  // directly or through another module) raises "An instance of <class>
  // already is being created.".
  TNorvaGUIDataModule* DataModule(const std::string& className);
  template <class T>
  T* DataModule(const std::string& className) {
    return dynamic_cast<T*>(DataModule(className));
  }

  // TNorvaExceptionSender
  bool IsMainModule() const override { return true; }
  std::string SessionRemoteAddress() const override;
  void RunInSessionContext(const std::function<void()>& fn) override;

private:
  bool InAjaxRequest() const;

  TNorvaGUISession* FSession;
  std::string FTheme = "classic";
  std::string FTouchTheme = "triton";
  bool FRecallLastTheme = false;
  std::string FExtLocale = "[Auto]";
  bool FRTL = false;
  std::string FTitle;
  TNorvaBackButtonAction FBackButtonAction = TNorvaBackButtonAction::bbaDoNothing;
  bool FTerminateOnBrowserClose = true;
  std::set<TNorvaBrowserOption> FBrowserOptions = {TNorvaBrowserOption::boDisableChromeRefresh};
  std::set<TNorvaDocumentKeyOption> FDocumentKeyOptions = {TNorvaDocumentKeyOption::dkDisableBackSpace,
                                                           TNorvaDocumentKeyOption::dkDisableESC};
  bool FEnableSynchronousOperations = false;
  TNorvaSynchronousOption FSynchronousOptions = TNorvaSynchronousOption::syncDefault;
  bool FConstrainForms = false;
  TNorvaNavigateKeys FNavigateKeys;
  TNorvaMonitoredKeys FMonitoredKeys;
  TNorvaServerMessages FServerMessages;
  TNorvaDesktopViewport FDesktopViewport;
  TNorvaMobileViewport FMobileViewport;
  TNorvaModernToolkitModes FModernToolkitModes;
  TNorvaBackground FBackground, FLoginBackground;
  TNorvaApplicationDataModuleOptions FApplicationDataModuleOptions;
  bool FTerminateRequested = false;
  bool FPageShown = false;
  bool FLoading = true;
  // Created data modules in creation order (freed last first), and the
  // classes whose instance is under construction.
  std::vector<std::pair<std::string, std::unique_ptr<TNorvaGUIDataModule>>> FDataModules;
  std::set<std::string> FCreatingDataModules;
};

// The hosted application's classes, registered at program start: the main
// module class (a factory) and the class names of the main and login forms.
struct TNorvaApplicationClasses {
  std::string MainModuleClassName;
  std::function<std::unique_ptr<TNorvaGUIMainModule>(TNorvaGUISession&)> CreateMainModule;
  std::string MainFormClass;
  std::string LoginFormClass;
  std::vector<TNorvaDataModuleClass> DataModules;
};
void SetApplicationClasses(TNorvaApplicationClasses classes);
TNorvaApplicationClasses ApplicationClasses();

}  // namespace norva
