/*
 * Builds and runs the core of the server. Construction reads the command line, folders, build
 * version and settings, runs the application's hooks, creates the session manager and then starts
 * the HTTP and metrics listeners. Destruction undoes these steps behind a shutting-down flag. A
 * thread-local binding and a process-wide instance pointer let GetServerModule find the module
 * from any thread, and a counted terminate handler logs uncaught exceptions through it. Exceptions
 * pass an admission filter set by the logger options, then the external and OnException hooks,
 * then the log; the last text is kept under FLock.
 */
#include "server/server_module.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/http_text.h"
#include "http/id_exception.h"
#include "platform/blocking_scope.h"
#include "platform/install_folder.h"
#include "platform/process_info.h"
#include "platform/program_file.h"
#include "server/empty_folder.h"
#include "server/exceptions.h"
#include "server/file_server.h"
#include "server/folders.h"
#include "server/metrics_server.h"
#include "server/mime_table.h"
#include "server/server_resources.h"
#include "server/server_stats.h"
#include "server/web_server.h"

namespace norva {

namespace {

// Set by TThreadBinding for this thread only. GetServerModule prefers it to gInstance, so a thread
// bound to one module finds that module even when another module registered globally.
thread_local TNorvaGUIServerModule* tBoundModule = nullptr;
// Set by StartHTTPServer. The destructor clears it only if it still points to that module.
std::atomic<TNorvaGUIServerModule*> gInstance{nullptr};

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts only 1 to 9 decimal digits, so std::stoi can neither overflow nor throw. "0" passes and
// yields 0, which GetPort and MetricsPort treat as unset. Example: "8080" gives 8080, while "-1"
// or "80a" return false and leave out untouched.
bool ParsePositive(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::stoi(text);
  return true;
}

std::string Hex8(uintptr_t v) {
  char buf[16];
  // Only the low 32 bits are printed, as eight upper-case hex digits; 0 gives 00000000.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v & 0xFFFFFFFFu));
  return buf;
}

// A 16 x 16 icon in the ICO container (one 32-bit bitmap image): the program's
// own icon when no favicon is configured.
std::string DefaultIcon() {
  std::string ico;
  auto u16 = [&ico](unsigned v) {
    ico += static_cast<char>(v & 0xFF);
    ico += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // The image holds a 40-byte header, 16 x 16 pixels of 4 bytes (1024) and a 1-bit mask whose 16
  // rows are each padded to 4 bytes (64), so size is 1128. The data starts after the 6-byte
  // directory and its single 16-byte entry, at offset 22.
  const unsigned pixels = 16 * 16 * 4, mask = 16 * 4, size = 40 + pixels + mask;
  u16(0), u16(1), u16(1);                                           // ICONDIR: icon, 1 image
  ico += '\x10', ico += '\x10', ico += '\0', ico += '\0';           // 16 x 16, no palette
  u16(1), u16(32), u32(size), u32(6 + 16);                          // planes, bits, size, offset
  // Height is written as 32 because an ICO bitmap counts the colour rows and the mask rows
  // together.
  u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(pixels);  // BITMAPINFOHEADER
  u32(0), u32(0), u32(0), u32(0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool border = x == 0 || y == 0 || x == 15 || y == 15;
      bool mark = (x >= 4 && x <= 5 && y >= 3 && y <= 12) || (x >= 10 && x <= 11 && y >= 3 && y <= 12) ||
                  (x - 4 == 12 - y && x >= 4 && x <= 11);
      unsigned char b = 0x80, g = 0x40, r = 0x20;  // dark blue-grey ground
      if (border || mark) b = 0xF0, g = 0xC8, r = 0x50;
      // Each pixel is written in blue, green, red, alpha order, and alpha is always 0xFF.
      ico += static_cast<char>(b), ico += static_cast<char>(g), ico += static_cast<char>(r), ico += '\xFF';
    }
  ico.append(mask, '\0');
  return ico;
}

// The process-wide routine for otherwise unhandled exceptions: while a module
// exists, the exception is logged through it before the process ends as it
// would have. Installed by the first module, restored when the last one goes.
std::mutex gTerminateLock;
int gTerminateUsers = 0;
std::terminate_handler gPreviousTerminate = nullptr;

void LogUnhandledAndTerminate() {
  // Uses whichever module GetServerModule finds on the terminating thread. The logging is wrapped,
  // so a failure inside it cannot stop the way to the end of the process.
  if (TNorvaGUIServerModule* m = TNorvaGUIServerModule::GetServerModule()) {
    try {
      m->HandleException(nullptr, std::current_exception(), "");
    } catch (...) {
    }
  }
  // abort follows in case the previous handler returns, because a terminate handler must not
  // return.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void InstallTerminateHandler() {
  std::lock_guard<std::mutex> g(gTerminateLock);
  // Only the first caller installs the handler and keeps the previous one; later calls only count.
  if (gTerminateUsers++ == 0) gPreviousTerminate = std::set_terminate(LogUnhandledAndTerminate);
}

void RemoveTerminateHandler() {
  std::lock_guard<std::mutex> g(gTerminateLock);
  // The last user restores the handler that was saved at installation.
  if (--gTerminateUsers == 0) std::set_terminate(gPreviousTerminate);
}

}  // namespace

// Process-wide hook shared by all modules. HandleException calls it under FLock, and only for
// exceptions that are neither framework nor wire exceptions.
std::function<void(TNorvaExceptionSender*, std::exception_ptr, bool&)> TNorvaGUIServerModule::ExternalExceptionHook;

// Saves the thread's previous binding, so bindings nest and the destructor restores the outer one.
TNorvaGUIServerModule::TThreadBinding::TThreadBinding(TNorvaGUIServerModule* m) : previous_(tBoundModule) {
  tBoundModule = m;
}
TNorvaGUIServerModule::TThreadBinding::~TThreadBinding() { tBoundModule = previous_; }

TNorvaGUIServerModule* TNorvaGUIServerModule::GetServerModule() {
  return tBoundModule ? tBoundModule : gInstance.load();
}

// The binding makes GetServerModule return this module on the constructing thread. Hooks and
// exception handling therefore reach it during construction, before gInstance is set.
TNorvaGUIServerModule::TNorvaGUIServerModule(TNorvaModuleStartup startup) : FStartup(std::move(startup)) {
  // 1. Lists, locks, option objects, statistics and the resource monitor.
  TThreadBinding bind(this);
  FEnabled = true;
  FClassName = FStartup.ClassName;
  FStartTime = std::chrono::system_clock::now();
  FLogger = std::make_unique<TNorvaLogger>();
  FFolders = std::make_unique<TNorvaFolders>();
  FMimeTable = std::make_unique<TNorvaMimeTable>();
  FStats = std::make_unique<TNorvaGUIServerStats>();
  FResources = std::make_unique<TNorvaGUIServerResources>();

  // 2. Command-line pairs: port and mode.
  ReadCommandLine(FStartup.Arguments);

  // 3. Module folder, program name, log location, MIME table.
  std::string programFile = FStartup.ProgramFile.empty() ? ProgramFilePath() : FStartup.ProgramFile;
  FProgramFileName = std::filesystem::path(programFile).filename().string();
  FProgramNameForm = TNorvaLogger::ModuleNameFolder(FProgramFileName);
  FModuleFolder =
      FStartup.ModuleFolder.empty() ? std::filesystem::path(programFile).parent_path().string() : FStartup.ModuleFolder;
  if (FModuleFolder.rfind("\\\\?\\", 0) == 0) FModuleFolder.erase(0, 4);
  std::replace(FModuleFolder.begin(), FModuleFolder.end(), '\\', '/');
  if (FModuleFolder.empty() || FModuleFolder.back() != '/') FModuleFolder += '/';
  FFolders->SetModuleFolder(FModuleFolder);
  FFolders->SetProgramName(FProgramFileName);
  FFolders->SetNode(FNodeMode, FNodeId);
  FFolders->SetInstallFolder(FindInstallFolder(FModuleFolder));
  FLogger->SetRootPath(FModuleFolder);
  FLogger->SetPath("log/");
  FLogger->SetModuleName(FProgramFileName);
  FLogger->SetModuleNameInPath(true);
  // Outside node mode the logger gets -1 as its module id.
  FLogger->SetModuleId(FNodeMode ? FNodeId : -1);
  FMimeTable->AddServerTypes();
  InstallTerminateHandler();

  // Framework build version from its record ("0.0.0.0" when missing).
  try {
    // The record is read as key=value lines, with both sides trimmed. The version is built only
    // when all four keys exist: 2, 5, 0 and 114 give 2.5.0.114. Otherwise FBuildVersion keeps its
    // earlier value.
    std::istringstream in{std::string(FindEmbeddedResource("BuildVersion"))};
    std::map<std::string, std::string> v;
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) v[httptext::TrimStr(line.substr(0, eq))] = httptext::TrimStr(line.substr(eq + 1));
    }
    if (v.count("VMajor") && v.count("VMinor") && v.count("VRelease") && v.count("VBuild"))
      FBuildVersion = v["VMajor"] + "." + v["VMinor"] + "." + v["VRelease"] + "." + v["VBuild"];
  } catch (const EStoredResourceError&) {
  }
  FFolders->SetBuildVersion(FBuildVersion);

  // 5. Stored settings, then the operator's settings file beside the program.
  if (!FStartup.StoredResource.empty())
    LoadSettings(ParseStoredResource(FindEmbeddedResource(FStartup.StoredResource)));
  // The file is loaded after the stored resource, so its values win where both set a property. The
  // default name is the module folder plus the program's stem plus .settings; /opt/app/ and demo
  // give /opt/app/demo.settings.
  std::string settingsFile = FStartup.SettingsFile.empty()
                                 ? FModuleFolder + std::filesystem::path(FProgramFileName).stem().string() + ".settings"
                                 : FStartup.SettingsFile;
  if (std::filesystem::exists(settingsFile)) {
    std::ifstream in(settingsFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    LoadSettings(ParseStoredResource(text.str()));
  }
  if (FStartup.OnCreate) FStartup.OnCreate(*this);

  // 6. OnBeforeInit, then the session manager.
  try {
    if (OnBeforeInit) OnBeforeInit(*this);
    // Taken after OnBeforeInit and before FirstInit, so the listener starts only if FEnabled was
    // true both after the hook and after initialisation.
    bool enabledAfterInit = FEnabled;
    if (FStartup.CreateSessionManager) FSessionManager = FStartup.CreateSessionManager(*this);

    // 7. First initialisation.
    FirstInit();

    // 17. Library roots, packages version; start listening.
    FFolders->ResolveRoots();
    if (enabledAfterInit && FEnabled) StartHTTPServer();
    // Starts when metrics are enabled in the settings or when a metrics port came from the command
    // line.
    if (FMetricsOptions.Enabled || FCommandLineMetricsPort != 0) StartMetricsServer();
  } catch (...) {
    // Any failure is logged through the module and then rethrown, so construction fails.
    HandleException(nullptr, std::current_exception(), "");
    throw;
  }
}

void TNorvaGUIServerModule::LoadSettings(const TStoredObject& stored) {
  // Properties are applied under the stored object's name, or under its class name when it has
  // none.
  PublishedProperties().Apply(*this, stored.properties, stored.name.empty() ? stored.className : stored.name);
}

void TNorvaGUIServerModule::ReadCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments are lower-cased before matching, so keys and values ignore case. Only /key=value
    // pairs are stored: /Port=8080 gives port -> 8080, and a later duplicate key overwrites an
    // earlier one. /d counts only as the first argument.
    std::string a = Lower(args[i]);
    if (i == 0 && a == "/d") FDesktopPauseSwitch = true;
    if (a.size() < 2 || a[0] != '/') continue;
    auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    FCommandLine[a.substr(1, eq - 1)] = a.substr(eq + 1);
  }
  int port = 0;
  if (auto it = FCommandLine.find("port"); it != FCommandLine.end() && ParsePositive(it->second, port))
    FCommandLinePort = port;
  if (auto it = FCommandLine.find("metrics_port"); it != FCommandLine.end() && ParsePositive(it->second, port))
    FCommandLineMetricsPort = port;
  // service and node_id are read only in node mode, and node mode also turns on restarting a
  // session on timeout.
  if (auto it = FCommandLine.find("mode"); it != FCommandLine.end() && it->second == "node") {
    FNodeMode = true;
    if (auto s = FCommandLine.find("service"); s != FCommandLine.end()) FIsService = s->second == "true";
    int id = 0;
    if (auto n = FCommandLine.find("node_id"); n != FCommandLine.end() && ParsePositive(n->second, id)) FNodeId = id;
    FOptions.insert(TNorvaServerOption::soRestartSessionOnTimeout);
  }
}

void TNorvaGUIServerModule::FirstInit() {
  FDebuggerPresent = DebuggerAttached();
  Log("", ">" + std::string(62, '-') + "<");
  Log(FClassName, "Server First Init.");
  if (FDebuggerPresent) Log(FClassName, "Debug Mode = ON");
  if (FNodeMode) Log(FClassName, "Node Id = " + std::to_string(FNodeId));

  // 8. White list trimmed as a whole; roots; the Ext JS URL prefix; log switch.
  {
    std::string text;
    // Joining with CRLF and trimming the whole text trims only the ends of the list, not each
    // entry. Splitting then removes the '\r' that each CRLF leaves at the end of a line.
    for (size_t i = 0; i < FWhiteIPList.size(); ++i) text += (i ? "\r\n" : "") + FWhiteIPList[i];
    text = httptext::TrimStr(text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    FWhiteIPList = lines;
  }
  FExtURLPrefix = "/ext-" + ExtJSVersion() + "/";
  FLogger->SetEnabled(FServerLogger.Enabled);

  // 9. Page libraries and the recording type.
  if (!HasOption(TNorvaServerOption::soDontLoadJQueryLib)) FPageLibraries.push_back("jQuery/jquery-1.11.2.min.js");
  if (HasOption(TNorvaServerOption::soAllowSessionRecording)) FMimeTable->AddSessionRecordingType();

  // 10 to 14; a failure here is logged and construction goes on.
  try {
    PrepareFolders(false);
    // 13. Favicon into the local cache folder.
    std::string icon = FFavicon.empty() ? DefaultIcon() : FFavicon;
    // Writes the configured favicon, or DefaultIcon when none is set, replacing any file left by
    // an earlier run.
    std::ofstream(FFolders->LocalCachePath() + "favicon.ico", std::ios::binary | std::ios::trunc) << icon;
    // 14. Node mode limits.
    if (FNodeMode) {
      FHTTPServerOptions.MaxAliveSecs = 240;
      int maxSessions = 0;
      // ParsePositive admits 0, hence the extra > 0 check. Otherwise MaxSessions keeps its setting
      // and is logged as it is.
      if (auto it = FCommandLine.find("max_sessions");
          it != FCommandLine.end() && ParsePositive(it->second, maxSessions) && maxSessions > 0)
        FServerLimits.MaxSessions = maxSessions;
      Log(FClassName, "Node MaxSessions = " + std::to_string(FServerLimits.MaxSessions));
    }
  } catch (const std::exception& e) {
    Log("PostInit", e.what());
  }
  // Keep-alive holds when it is configured or in node mode, unless a debugger is attached and the
  // option to disable it while debugging is set. Example: node mode under a debugger with that
  // option gives false.
  FEffectiveKeepAlive = !(FDebuggerPresent && FHTTPServerOptions.DisableKeepAliveInDebugMode) &&
                        (FHTTPServerOptions.KeepAlive || FNodeMode);
  // Created last, after the folders have been prepared.
  FFileServer = std::make_unique<TNorvaFileServer>(*this);
}

// Creates the cache folders, emptying the local cache of an earlier run; at
// shutdown only the emptying is done.
void TNorvaGUIServerModule::PrepareFolders(bool atShutdown) {
  namespace fs = std::filesystem;
  // Errors go to ec instead of raising exceptions, except for the final check, which throws when a
  // folder can neither be found nor created.
  std::error_code ec;
  std::string global = FFolders->GlobalCachePath();
  std::string local = FFolders->LocalCachePath();
  if (!atShutdown) fs::create_directories(global, ec);
  // An existing local cache is emptied, and so is the records folder outside node mode. A missing
  // local cache is created, except at shutdown.
  if (fs::exists(local, ec)) {
    auto log = [this](const std::string& category, const std::string& message) { Log(category, message); };
    int deleted = EmptyFolder(local, false, log, FNodeMode ? 10 : 0);
    if (!FNodeMode) EmptyFolder(FFolders->RecordsPath(), false, log, 0);
    if (deleted > 0) Log(FClassName, "Global Cache Folder Erased. <" + std::to_string(deleted) + "> Files deleted.");
  } else if (!atShutdown) {
    fs::create_directories(local, ec);
  }
  if (atShutdown) return;
  // create_directories returns false without an error when the folder already exists, so the throw
  // needs both a false result and ec set.
  for (const std::string& folder : {FFolders->ResourceCachePath(), FFolders->TempPath(), FFolders->FilesPath()})
    if (!fs::exists(folder, ec) && !fs::create_directories(folder, ec) && ec)
      throw std::runtime_error("Can not create folder " + folder + ": " + ec.message());
}

TNorvaGUIServerModule::~TNorvaGUIServerModule() {
  // 1. New requests get 503 from now on.
  TThreadBinding bind(this);
  // Set before anything else, so requests that arrive during the steps below are turned away while
  // those in progress finish.
  FShuttingDown = true;
  // 2, 3.
  Log(FClassName, "Shutting Down Server.");
  // Each step is guarded separately, so a failing hook or stop still lets the later steps run;
  // failures are only logged.
  try {
    if (OnBeforeShutdown) OnBeforeShutdown(*this);
  } catch (const std::exception& e) {
    Log(FClassName, e.what());
  }
  // 4. Requests in progress finish first, then the listener stops.
  try {
    StopHTTPServer();
  } catch (const std::exception& e) {
    Log(FClassName, e.what());
  }
  // The metrics stay readable until the requests are done.
  FMetricsServer.reset();
  // 5. Sessions end.
  try {
    // Sessions end only after the listener has been stopped.
    FSessionManager.reset();
  } catch (const std::exception& e) {
    Log(FClassName, e.what());
  }
  // 6. Owned objects; the cache folders are emptied once more.
  FFileServer.reset();
  try {
    // Empties the local cache again without creating anything.
    PrepareFolders(true);
  } catch (const std::exception& e) {
    Log(FClassName, e.what());
  }
  FResources.reset();
  RemoveTerminateHandler();
  // 7.
  Log(FClassName, "Server Shutdown Completed.");
  Log("", "<" + std::string(62, '-') + ">");
  TNorvaGUIServerModule* self = this;
  // Clears the global instance only if it still points to this module, so another module's
  // registration is left alone.
  gInstance.compare_exchange_strong(self, nullptr);
}

int TNorvaGUIServerModule::MetricsPort() const {
  // A nonzero command-line port overrides the setting; /metrics_port=9100 wins over any configured
  // port. GetPort below follows the same rule.
  return FCommandLineMetricsPort != 0 ? FCommandLineMetricsPort : FMetricsOptions.Port;
}

int TNorvaGUIServerModule::GetPort() const { return FCommandLinePort != 0 ? FCommandLinePort : FPort; }

void TNorvaGUIServerModule::Log(const std::string& category, const std::string& message) {
  FLogger->Write(category, message);
}

std::string TNorvaGUIServerModule::LastError() const {
  // Copied under FLock because LogException writes it from other threads.
  std::lock_guard<TNorvaCriticalSection> g(FLock);
  return FLastError;
}

std::string TNorvaGUIServerModule::PackagesVersion() const { return FFolders->PackagesVersion(); }

// ---- settings with rules ----

std::string TNorvaGUIServerModule::ServerRoot() const { return FFolders->ServerRoot(); }
void TNorvaGUIServerModule::SetServerRoot(const std::string& v) { FFolders->SetServerRoot(v); }
std::string TNorvaGUIServerModule::CacheFolder() const { return FFolders->CacheFolder(); }
void TNorvaGUIServerModule::SetCacheFolder(const std::string& v) { FFolders->SetCacheFolder(v); }
std::string TNorvaGUIServerModule::FilesFolder() const { return FFolders->FilesFolder(); }
void TNorvaGUIServerModule::SetFilesFolder(const std::string& v) { FFolders->SetFilesFolder(v); }
std::string TNorvaGUIServerModule::TempFolder() const { return FFolders->TempFolder(); }
void TNorvaGUIServerModule::SetTempFolder(const std::string& v) { FFolders->SetTempFolder(v); }
std::string TNorvaGUIServerModule::ExtRoot() const { return FFolders->ExtRoot(); }
void TNorvaGUIServerModule::SetExtRoot(const std::string& v) { FFolders->SetExtRoot(v); }
std::string TNorvaGUIServerModule::NorvaRoot() const { return FFolders->NorvaRoot(); }
void TNorvaGUIServerModule::SetNorvaRoot(const std::string& v) { FFolders->SetNorvaRoot(v); }
std::string TNorvaGUIServerModule::NorvaMobileRoot() const { return FFolders->NorvaMobileRoot(); }
void TNorvaGUIServerModule::SetNorvaMobileRoot(const std::string& v) { FFolders->SetNorvaMobileRoot(v); }
std::string TNorvaGUIServerModule::NorvaPackagesRoot() const { return FFolders->NorvaPackagesRoot(); }
void TNorvaGUIServerModule::SetNorvaPackagesRoot(const std::string& v) { FFolders->SetNorvaPackagesRoot(v); }

void TNorvaGUIServerModule::SetUrlPath(const std::string& v) {
  // A trimmed value of two or more characters loses one slash at each end, then one leading slash
  // is added, and the root comes out empty. Examples: " /app/ " gives /app, "app" gives /app, and
  // "" gives empty.
  std::string s = httptext::TrimStr(v);
  if (s.size() >= 2) {
    if (s.front() == '/') s.erase(0, 1);
    if (!s.empty() && s.back() == '/') s.pop_back();
  }
  FUrlPath = "/" + s;
  if (FUrlPath == "/") FUrlPath.clear();
}

void TNorvaGUIServerModule::SetUrlReferer(const std::string& v) { FUrlReferer = Lower(httptext::TrimStr(v)); }

// ---- exceptions ----

std::string TNorvaGUIServerModule::ExceptionText(std::exception_ptr e) {
  // The format is Class : message : Addr: $XXXXXXXX. Only framework exceptions carry an address;
  // others print $00000000, and unknown types give just Exception at $00000000.
  if (!e) return "Exception Object is nil";
  try {
    std::rethrow_exception(e);
  } catch (const ENorvaGUIException& x) {
    return std::string(x.ClassName()) + " : " + x.what() + " : Addr: $" + Hex8(x.Address());
  } catch (const std::exception& x) {
    return ExceptionClassName(x) + " : " + x.what() + " : Addr: $" + Hex8(0);
  } catch (...) {
    return "Exception at $" + Hex8(0);
  }
}

// Whether the logger options admit this class of exception.
bool TNorvaGUIServerModule::ExceptionAdmitted(std::exception_ptr e) const {
  // The first matching handler decides. Graceful closes are never logged, and socket errors only
  // when they are not a peer disconnect and wire logging is on. Other wire and session exceptions
  // follow their options, and anything else is always logged.
  auto has = [this](TNorvaLogOption o) { return FServerLogger.Options.count(o) != 0; };
  try {
    std::rethrow_exception(e);
  } catch (const EIdConnClosedGracefully&) {
    return false;
  } catch (const EIdSocketError& x) {
    return !x.IsPeerDisconnect() && has(TNorvaLogOption::logWireExceptions);
  } catch (const EIdOSSLError&) {
    return has(TNorvaLogOption::logWireSSLExceptions);
  } catch (const EIdException&) {
    return has(TNorvaLogOption::logWireExceptions);
  } catch (const ENorvaSessionException&) {
    return has(TNorvaLogOption::logSessionExceptions);
  } catch (...) {
    return true;
  }
}

void TNorvaGUIServerModule::LogException(TNorvaExceptionSender* sender, std::exception_ptr e,
                                         const std::string& category) {
  // With no exception given, the one being handled is used. If there is none, the admission filter
  // is skipped and the nil text is logged.
  if (!e) e = std::current_exception();
  if (e && !ExceptionAdmitted(e)) return;
  std::string text = ExceptionText(e);
  std::string cat = category;
  if (sender && sender->IsMainModule()) {
    std::string address = sender->SessionRemoteAddress();
    cat = (category.empty() ? "" : category + "-") + (address.empty() ? "127.0.0.1" : address);
  }
  Log(cat, text);
  // The same text is kept as LastError.
  std::lock_guard<TNorvaCriticalSection> g(FLock);
  FLastError = text;
}

bool TNorvaGUIServerModule::HandleException(TNorvaExceptionSender* sender, std::exception_ptr e,
                                            const std::string& category) {
  if (!e) e = std::current_exception();
  if (e) {
    // EAbort returns true before any hook runs or anything is logged.
    try {
      std::rethrow_exception(e);
    } catch (const EAbort&) {
      return true;  // the silent kind
    } catch (...) {
    }
  }
  bool handled = false;
  bool frameworkOrWire = false;
  // Framework and wire exceptions skip the external hook but still reach OnException and the log.
  if (e) {
    try {
      std::rethrow_exception(e);
    } catch (const ENorvaGUIException&) {
      frameworkOrWire = true;
    } catch (const EIdException&) {
      frameworkOrWire = true;
    } catch (...) {
    }
  }
  // A hook that throws is logged under its own category and does not stop the remaining steps.
  auto hookFailed = [this](std::exception_ptr inner) {
    LogException(nullptr, inner, "TNorvaGUIServerModule.HandleException");
  };
  if (ExternalExceptionHook && !frameworkOrWire) {
    try {
      // The external hook runs under FLock, so its calls from different threads never overlap.
      std::lock_guard<TNorvaCriticalSection> g(FLock);
      ExternalExceptionHook(sender, e, handled);
    } catch (...) {
      hookFailed(std::current_exception());
    }
  }
  if (OnException) {
    try {
      // For a main-module sender, OnException runs inside that session's context.
      if (sender && sender->IsMainModule())
        sender->RunInSessionContext([&] { OnException(sender, e, handled); });
      else
        OnException(nullptr, e, handled);
    } catch (...) {
      hookFailed(std::current_exception());
    }
  }
  LogException(sender, e, category);
  // handled is whatever the hooks left in it, and false when no hook set it.
  return handled;
}

// ---- lifecycle ----

void TNorvaGUIServerModule::WaitForRequests() {
  // Polls every 5 ms, inside a blocking scope, until no request is in progress; there is no time
  // limit.
  TNorvaBlockingScope Blocking;
  while (FRequestsInProgress.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TNorvaGUIServerModule::SetListening(bool active) {
  // Stopping sets the shutting-down flag before the wait, so no new request starts while those in
  // progress drain. Starting clears the flag.
  FShuttingDown = !active;
  if (!active) WaitForRequests();
  if (FWebServer) FWebServer->SetActive(active);
}

bool TNorvaGUIServerModule::IsListening() const { return FWebServer && FWebServer->Active(); }

std::vector<int> TNorvaGUIServerModule::ListeningPorts() const {
  return FWebServer ? FWebServer->ListeningPorts() : std::vector<int>{};
}

void TNorvaGUIServerModule::TerminateServer() {
  {
    // The flag is set under the mutex that RunMainLoop waits on, so the notification cannot slip
    // in between its check and its wait.
    std::lock_guard<std::mutex> g(FTerminateMutex);
    FTerminateRequested = true;
  }
  FTerminateSignal.notify_all();
}

void TNorvaGUIServerModule::RunMainLoop() {
  // Without a platform message queue the loop only waits for the request to end.
  std::unique_lock<std::mutex> lock(FTerminateMutex);
  // The predicate also guards against spurious wake-ups, and the wait returns at once if
  // termination was already requested.
  FTerminateSignal.wait(lock, [this] { return FTerminateRequested.load(); });
}

void TNorvaGUIServerModule::StartHTTPServer() {
  Log(FClassName, "Starting HTTP Server on Port: " + std::to_string(GetPort()) + "...");
  // Published before the web server exists, so request threads can find the module through
  // GetServerModule.
  gInstance = this;
  try {
    FWebServer = std::make_unique<TNorvaWebServer>(*this);
    FWebServer->Start();
    FServerStarted = true;
    Log(FClassName, "HTTP Server Started on Port: " + std::to_string(GetPort()));
  } catch (...) {
    HandleException(nullptr, std::current_exception(), "InitWebServer");
    // Outside node mode the program shows LastError() to the operator instead.
    if (FNodeMode)
      Log(FClassName, "Node #" + std::to_string(FNodeId) + " Failed to start on Port: " + std::to_string(GetPort()));
    // After a failure FWebServer is empty, so IsListening reports false and FServerStarted keeps
    // its earlier value.
    FWebServer.reset();
  }
}

void TNorvaGUIServerModule::StartMetricsServer() {
  try {
    FMetricsServer = std::make_unique<TNorvaMetricsServer>(*this);
    Log(FClassName, "Metrics on " + (FMetricsOptions.Address.empty() ? std::string("*") : FMetricsOptions.Address) +
                        ":" + std::to_string(FMetricsServer->BoundPort()) + FMetricsOptions.Path);
  } catch (...) {
    // The application serves on without its metrics.
    HandleException(nullptr, std::current_exception(), "Metrics");
    // A failure leaves FMetricsServer empty, so the destructor's reset then does nothing.
    FMetricsServer.reset();
  }
}

void TNorvaGUIServerModule::StopHTTPServer() {
  Log(FClassName, "Stopping HTTP Server.");
  // Waits with no limit. The caller sets FShuttingDown first, as the destructor does, so that new
  // requests are refused meanwhile.
  WaitForRequests();
  if (FWebServer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    try {
      FWebServer->Stop();
      FWebServer.reset();
    } catch (...) {
      // When Stop throws, the failure is logged and FWebServer is kept, because the reset comes
      // after Stop.
      LogException(nullptr, std::current_exception(), "ShutDownWebServer");
    }
  }
  Log(FClassName, "HTTP Server Stopped.");
}

}  // namespace norva
