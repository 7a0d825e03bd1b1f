// TNorvaGUIServerModule: the one server-wide object of a server process. It
// holds every setting, prepares the folders, owns the log, the MIME table, the
// session manager and the HTTP server, starts listening at the end of its
// construction and shuts everything down in a fixed order when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/logger.h"
#include "platform/critical_section.h"
#include "http/http_compression.h"
#include "http/http_server.h"
#include "server/server_options.h"
#include "server/stored_resource.h"

namespace norva {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TNorvaFolders;
class TNorvaMimeTable;
class TNorvaFileServer;
class TNorvaGUIServerResources;
class TNorvaGUIServerStats;
class TNorvaWebServer;
class TNorvaMetricsServer;

// What the module needs of whatever sent an exception: a main module runs the
// module's OnException in its session and names its client's address.
class TNorvaExceptionSender {
public:
  virtual ~TNorvaExceptionSender() = default;
  virtual bool IsMainModule() const { return false; }
  virtual std::string SessionRemoteAddress() const { return ""; }
  virtual void RunInSessionContext(const std::function<void()>& fn) { fn(); }
};

// The session manager as the module sees it: created after the stored settings
// are read, freed during shutdown (which terminates every session).
class TNorvaSessionManagerBase {
public:
  virtual ~TNorvaSessionManagerBase() = default;
};

// Everything the process hands the module when it creates it.
struct TNorvaModuleStartup {
  std::vector<std::string> Arguments;  // command-line arguments without the program
  std::string ProgramFile;             // empty: this program's file
  std::string ModuleFolder;            // empty: the program file's folder
  std::string ClassName = "TNorvaGUIServerModule";
  std::string StoredResource;  // stored settings resource; empty: none
  std::string SettingsFile;    // optional override file; empty: <program name>.settings
  // The container's creation event: runs right after the stored settings are
  // read, before OnBeforeInit; the place to attach handlers and adjust settings.
  std::function<void(class TNorvaGUIServerModule&)> OnCreate;
  // Creates the session manager (the session layer lives above this one).
  std::function<std::unique_ptr<TNorvaSessionManagerBase>(class TNorvaGUIServerModule&)> CreateSessionManager;
};

class TNorvaGUIServerModule {
public:
  explicit TNorvaGUIServerModule(TNorvaModuleStartup startup);
  virtual ~TNorvaGUIServerModule();
  TNorvaGUIServerModule(const TNorvaGUIServerModule&) = delete;
  TNorvaGUIServerModule& operator=(const TNorvaGUIServerModule&) = delete;

  // ---- published settings ----
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }
  std::string Title() const { return FTitle.empty() ? " " : FTitle; }
  void SetTitle(const std::string& v) { FTitle = v; }
  std::string ServerRoot() const;
  void SetServerRoot(const std::string& v);
  std::string CacheFolder() const;
  void SetCacheFolder(const std::string& v);
  std::string FilesFolder() const;
  void SetFilesFolder(const std::string& v);
  std::string TempFolder() const;
  void SetTempFolder(const std::string& v);
  std::string ExtRoot() const;
  void SetExtRoot(const std::string& v);
  std::string NorvaRoot() const;
  void SetNorvaRoot(const std::string& v);
  std::string NorvaMobileRoot() const;
  void SetNorvaMobileRoot(const std::string& v);
  std::string NorvaPackagesRoot() const;
  void SetNorvaPackagesRoot(const std::string& v);
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& v) { FCharSet = v; }
  std::string ExtJSVersion() const { return "6.7.0"; }
  void SetExtJSVersion(const std::string&) {}  // read only in effect
  const std::string& NorvaGUIVersion() const { return FBuildVersion; }
  const std::string& ExtLocale() const { return FExtLocale; }
  void SetExtLocale(const std::string& v) { FExtLocale = v; }
  int SessionTimeout() const { return FSessionTimeout; }
  void SetSessionTimeout(int v) { FSessionTimeout = v; }
  int IdleTimeoutSecs() const { return FIdleTimeoutSecs; }
  void SetIdleTimeoutSecs(int v) { FIdleTimeoutSecs = v >= 1 && v <= 29 ? 30 : v; }
  int AjaxTimeout() const { return FAjaxTimeout; }
  void SetAjaxTimeout(int v) { FAjaxTimeout = v; }
  bool AsyncRequest() const { return FAsyncRequest; }
  void SetAsyncRequest(bool v) { FAsyncRequest = v; }
  int BGColor() const { return FBGColor; }
  void SetBGColor(int v) { FBGColor = v; }
  int BGColorLogin() const { return FBGColorLogin; }
  void SetBGColorLogin(int v) { FBGColorLogin = v; }
  const std::string& Favicon() const { return FFavicon; }  // icon file bytes
  void SetFavicon(const std::string& v) { FFavicon = v; }
  const std::set<TNorvaFaviconOption>& FaviconOptions() const { return FFaviconOptions; }
  void SetFaviconOptions(const std::set<TNorvaFaviconOption>& v) { FFaviconOptions = v; }
  TNorvaImageFormat DefaultImageFormat() const { return FDefaultImageFormat; }
  void SetDefaultImageFormat(TNorvaImageFormat v) { FDefaultImageFormat = v; }
  bool UseGlobalImageCache() const { return FUseGlobalImageCache; }
  void SetUseGlobalImageCache(bool v) { FUseGlobalImageCache = v; }
  const std::set<TNorvaSuppressError>& SuppressErrors() const { return FSuppressErrors; }
  void SetSuppressErrors(const std::set<TNorvaSuppressError>& v) { FSuppressErrors = v; }
  TNorvaMainFormDisplayMode MainFormDisplayMode() const { return FMainFormDisplayMode; }
  void SetMainFormDisplayMode(TNorvaMainFormDisplayMode v) { FMainFormDisplayMode = v; }
  bool AllowMultiIP() const { return FAllowMultiIP; }
  void SetAllowMultiIP(bool v) { FAllowMultiIP = v; }
  bool AllowWebMonitor() const { return FAllowWebMonitor; }
  void SetAllowWebMonitor(bool v) { FAllowWebMonitor = v; }
  // The web control panel's password as a salted hash (the program prints
  // one for a password: --monitor-password-hash). Empty: no password, and
  // only loopback clients may open the panel.
  const std::string& MonitorPasswordHash() const { return FMonitorPasswordHash; }
  void SetMonitorPasswordHash(const std::string& v) { FMonitorPasswordHash = v; }
  bool AutoCoInitialize() const { return FAutoCoInitialize; }
  void SetAutoCoInitialize(bool v) { FAutoCoInitialize = v; }
  const std::vector<std::string>& CustomFiles() const { return FCustomFiles; }
  void SetCustomFiles(const std::vector<std::string>& v) { FCustomFiles = v; }
  const std::vector<std::string>& CustomCSS() const { return FCustomCSS; }
  void SetCustomCSS(const std::vector<std::string>& v) { FCustomCSS = v; }
  const std::vector<std::string>& CustomMeta() const { return FCustomMeta; }
  void SetCustomMeta(const std::vector<std::string>& v) { FCustomMeta = v; }
  const std::vector<std::string>& BlockedIPList() const { return FBlockedIPList; }
  void SetBlockedIPList(const std::vector<std::string>& v) { FBlockedIPList = v; }
  const std::vector<std::string>& WhiteIPList() const { return FWhiteIPList; }
  void SetWhiteIPList(const std::vector<std::string>& v) { FWhiteIPList = v; }
  const std::string& UrlPath() const { return FUrlPath; }
  void SetUrlPath(const std::string& v);
  const std::string& UrlReferer() const { return FUrlReferer; }
  void SetUrlReferer(const std::string& v);
  const std::vector<TIdSocketHandle>& Bindings() const { return FBindings; }
  void SetBindings(const std::vector<TIdSocketHandle>& v) { FBindings = v; }
  const TNorvaServerOptions& Options() const { return FOptions; }
  void SetOptions(const TNorvaServerOptions& v) { FOptions = v; }
  bool HasOption(TNorvaServerOption o) const { return FOptions.count(o) != 0; }

  TNorvaGUIServerLimits& ServerLimits() { return FServerLimits; }
  TNorvaHTTPServerOptions& HTTPServerOptions() { return FHTTPServerOptions; }
  TNorvaServerLogger& ServerLogger() { return FServerLogger; }
  TNorvaSSL& SSL() { return FSSL; }
  TNorvaServerMessages& ServerMessages() { return FServerMessages; }
  TNorvaConnectionFailureRecovery& ConnectionFailureRecovery() { return FConnectionFailureRecovery; }
  TNorvaExServerOptions& ExOptions() { return FExOptions; }
  TNorvaHTTPCompression& Compression() { return FCompression; }
  TNorvaISAPI& ISAPIOptions() { return FISAPIOptions; }
  TNorvaNodeRecycling& NodeRecycling() { return FNodeRecycling; }
  TNorvaMetricsOptions& MetricsOptions() { return FMetricsOptions; }
  // The start-up parameter "metrics_port" when it is non-zero, else MetricsOptions.Port.
  int MetricsPort() const;
  // The metrics listener while it runs (MetricsOptions.Enabled or "metrics_port"), else nullptr.
  TNorvaMetricsServer* MetricsServer() { return FMetricsServer.get(); }

  // ---- events ----
  std::function<void(TNorvaGUIServerModule&)> OnBeforeInit;
  std::function<void(TNorvaExceptionSender*, std::exception_ptr, bool& handled)> OnException;
  std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&, bool& handled)> OnHTTPCommand;
  std::function<void(const std::string& document, const std::vector<std::string>& params, bool& handled,
                     TIdHTTPResponseInfo&, TIdHTTPRequestInfo&)>
      OnHTTPDocument;
  std::function<void(TNorvaGUIServerModule&)> OnBeforeShutdown;

  // Process-wide hook for exceptions that are neither framework nor HTTP-layer ones.
  static std::function<void(TNorvaExceptionSender*, std::exception_ptr, bool& handled)> ExternalExceptionHook;

  // ---- operations ----
  // The module bound to the calling thread, else the process-wide instance.
  static TNorvaGUIServerModule* GetServerModule();
  // Binds a module to the calling thread for the guard's lifetime.
  class TThreadBinding {
  public:
    explicit TThreadBinding(TNorvaGUIServerModule* m);
    ~TThreadBinding();
    TThreadBinding(const TThreadBinding&) = delete;
    TThreadBinding& operator=(const TThreadBinding&) = delete;

  private:
    TNorvaGUIServerModule* previous_;
  };

  int GetPort() const;
  bool HandleException(TNorvaExceptionSender* sender, std::exception_ptr e, const std::string& category);
  void LogException(TNorvaExceptionSender* sender, std::exception_ptr e, const std::string& category);
  void Log(const std::string& category, const std::string& message);
  void SetListening(bool active);
  bool IsListening() const;
  int RequestsInProgress() const { return FRequestsInProgress.load(); }
  std::atomic<int>& RequestsInProgressCounter() { return FRequestsInProgress; }
  std::chrono::system_clock::time_point StartTime() const { return FStartTime; }
  void TerminateServer();
  bool TerminationRequested() const { return FTerminateRequested.load(); }
  // Runs the process main loop on the calling (main) thread until TerminateServer.
  void RunMainLoop();

  // ---- state ----
  const std::string& ClassName() const { return FClassName; }
  const std::string& ModuleFolder() const { return FModuleFolder; }
  const std::string& ProgramFileName() const { return FProgramFileName; }
  const std::string& ProgramNameForm() const { return FProgramNameForm; }
  bool NodeMode() const { return FNodeMode; }
  int NodeId() const { return FNodeId; }
  bool IsService() const { return FIsService; }
  bool DebuggerPresent() const { return FDebuggerPresent; }
  bool EffectiveKeepAlive() const { return FEffectiveKeepAlive; }
  bool ShuttingDown() const { return FShuttingDown.load(); }
  bool DesktopPauseSwitch() const { return FDesktopPauseSwitch; }
  const std::string& ExtURLPrefix() const { return FExtURLPrefix; }
  std::string PackagesVersion() const;
  std::string LastError() const;
  const std::map<std::string, std::string>& CommandLine() const { return FCommandLine; }
  const std::vector<std::string>& PageLibraries() const { return FPageLibraries; }
  bool ServerStarted() const { return FServerStarted; }
  // Ports the HTTP server actually listens on (after start).
  std::vector<int> ListeningPorts() const;

  TNorvaCriticalSection& Lock() { return FLock; }
  TNorvaLogger& Logger() { return *FLogger; }
  TNorvaFolders& Folders() { return *FFolders; }
  const TNorvaMimeTable& MimeTable() const { return *FMimeTable; }
  TNorvaFileServer& FileServer() { return *FFileServer; }
  TNorvaGUIServerStats& Stats() { return *FStats; }
  TNorvaGUIServerResources& Resources() { return *FResources; }
  TNorvaSessionManagerBase* SessionManager() { return FSessionManager.get(); }
  TNorvaWebServer* WebServer() { return FWebServer.get(); }

  // Routes every HEAD/GET/POST request; set by the layer that owns sessions
  // before the HTTP server starts (the file server answers until then).
  std::function<void(TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)> RequestHandler;

  // The published-property registry of the module class (used by the stored
  // settings and the settings file).
  static const TPublishedProperties<TNorvaGUIServerModule>& PublishedProperties();

protected:
  // Applies one stored-settings record through the published properties.
  void LoadSettings(const TStoredObject& stored);

private:
  void ReadCommandLine(const std::vector<std::string>& args);
  void FirstInit();
  void PrepareFolders(bool atShutdown);
  void StartHTTPServer();
  void StopHTTPServer();
  void StartMetricsServer();
  void WaitForRequests();
  bool ExceptionAdmitted(std::exception_ptr e) const;

public:
  // The log text of an exception: class name, message and code address.
  static std::string ExceptionText(std::exception_ptr e);

private:
  // settings
  bool FEnabled = true;
  int FPort = 8077;
  std::string FTitle = "New Application";
  std::string FCharSet = "utf-8";
  std::string FBuildVersion = "0.0.0.0";
  std::string FExtLocale = "[Auto]";
  int FSessionTimeout = 600000;
  int FIdleTimeoutSecs = 0;
  int FAjaxTimeout = 30000;
  bool FAsyncRequest = true;
  int FBGColor = 8404992;
  int FBGColorLogin = 16777215;
  std::string FFavicon;
  std::set<TNorvaFaviconOption> FFaviconOptions = {TNorvaFaviconOption::foVisible, TNorvaFaviconOption::foLocalCache};
  TNorvaImageFormat FDefaultImageFormat = TNorvaImageFormat::cfJpeg;
  bool FUseGlobalImageCache = true;
  std::set<TNorvaSuppressError> FSuppressErrors;
  TNorvaMainFormDisplayMode FMainFormDisplayMode = TNorvaMainFormDisplayMode::mfWindow;
  bool FAllowMultiIP = true;
  bool FAllowWebMonitor = true;
  std::string FMonitorPasswordHash;
  bool FAutoCoInitialize = false;
  std::vector<std::string> FCustomFiles, FCustomCSS, FCustomMeta, FBlockedIPList, FWhiteIPList;
  std::string FUrlPath;
  std::string FUrlReferer;
  std::vector<TIdSocketHandle> FBindings;
  TNorvaServerOptions FOptions = {TNorvaServerOption::soAutoPlatformSwitch, TNorvaServerOption::soWipeShadowSessions};
  TNorvaGUIServerLimits FServerLimits;
  TNorvaHTTPServerOptions FHTTPServerOptions;
  TNorvaServerLogger FServerLogger;
  TNorvaSSL FSSL;
  TNorvaServerMessages FServerMessages;
  TNorvaConnectionFailureRecovery FConnectionFailureRecovery;
  TNorvaExServerOptions FExOptions;
  TNorvaHTTPCompression FCompression;
  TNorvaISAPI FISAPIOptions;
  TNorvaNodeRecycling FNodeRecycling;
  TNorvaMetricsOptions FMetricsOptions;

  // state
  TNorvaModuleStartup FStartup;
  std::string FClassName;
  std::string FModuleFolder;
  std::string FProgramFileName;
  std::string FProgramNameForm;
  std::chrono::system_clock::time_point FStartTime;
  std::map<std::string, std::string> FCommandLine;
  int FCommandLinePort = 0;
  int FCommandLineMetricsPort = 0;
  bool FNodeMode = false;
  int FNodeId = -1;
  bool FIsService = false;
  bool FDebuggerPresent = false;
  bool FEffectiveKeepAlive = true;
  bool FDesktopPauseSwitch = false;
  bool FServerStarted = false;
  std::string FExtURLPrefix;
  std::vector<std::string> FPageLibraries;
  std::atomic<bool> FShuttingDown{false};
  std::atomic<bool> FTerminateRequested{false};
  std::atomic<int> FRequestsInProgress{0};
  std::mutex FTerminateMutex;
  std::condition_variable FTerminateSignal;
  mutable TNorvaCriticalSection FLock;
  std::string FLastError;

  std::unique_ptr<TNorvaLogger> FLogger;
  std::unique_ptr<TNorvaFolders> FFolders;
  std::unique_ptr<TNorvaMimeTable> FMimeTable;
  std::unique_ptr<TNorvaGUIServerStats> FStats;
  std::unique_ptr<TNorvaGUIServerResources> FResources;
  std::unique_ptr<TNorvaFileServer> FFileServer;
  std::unique_ptr<TNorvaSessionManagerBase> FSessionManager;
  std::unique_ptr<TNorvaWebServer> FWebServer;
  std::unique_ptr<TNorvaMetricsServer> FMetricsServer;
};

inline TNorvaGUIServerModule* GetServerModule() { return TNorvaGUIServerModule::GetServerModule(); }

}  // namespace norva
