/*
 * Runs the control panel's server side. Install hooks the module startup so that the GUI session
 * manager gets the panel's access check, the monitor starts once that manager exists, and it stops
 * before shutdown. A thread started by Start wakes at each sample interval, or when a pause is
 * asked. On waking it records a history sample, resumes a paused listener or ends a finished
 * drain. The forms call Snapshot, LogTail, Login and the actions. FLock guards the fields shared
 * between the sampling thread and request threads, and the sampling thread releases it before
 * calling into the module.
 */
#include "monitor/server_monitor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

#include "admin/logger.h"
#include "core/session_clock.h"
#include "core/session_manager.h"
#include "http/http_request_info.h"
#include "http/http_text.h"
#include "monitor/control_panel_forms.h"
#include "monitor/password_hash.h"
#include "platform/local_time.h"
#include "platform/process_info.h"
#include "server/request_router.h"
#include "session/gui_session.h"
#include "session/gui_session_application.h"

namespace norva {

namespace {

// The monitor the forms reach through Current. Install sets it, and the destructor clears it only
// while it still points at that instance.
std::atomic<TNorvaServerMonitor*> gCurrent{nullptr};

// Bytes read from the end of today's log for its last lines.
constexpr std::streamoff kLogTailBytes = 32 * 1024;

double SecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::array<int64_t, kRequestKinds> RequestTotals(const TNorvaGUIServerStats& stats) {
  return ApplicationTraffic(stats).Requests;
}

}  // namespace

bool IsLoopbackAddress(const std::string& text) {
  std::string a = httptext::TrimStr(text);
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in_addr v4{};
  // Any IPv4 address 127.x.x.x counts as loopback, not only 127.0.0.1.
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsLoopbackClient(const TIdHTTPRequestInfo& request) {
  if (!IsLoopbackAddress(request.RemoteIP())) return false;
  // Any Forwarded header at all makes the request non-local, since its hops are not examined.
  if (!request.RawHeaders().Values("Forwarded").empty()) return false;
  const std::string realIP = request.RawHeaders().Values("X-Real-IP");
  if (!realIP.empty() && !IsLoopbackAddress(realIP)) return false;
  // Every hop a proxy appended must be local too (a client may write the
  // first ones itself).
  for (const std::string& hop : httptext::SplitText(request.RawHeaders().Values("X-Forwarded-For"), ','))
    if (!httptext::TrimStr(hop).empty() && !IsLoopbackAddress(hop)) return false;
  return true;
}

TNorvaServerMonitor::TNorvaServerMonitor() = default;

TNorvaServerMonitor::~TNorvaServerMonitor() {
  Stop();
  TNorvaServerMonitor* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

TNorvaServerMonitor* TNorvaServerMonitor::Current() { return gCurrent.load(); }

void TNorvaServerMonitor::Install(TNorvaModuleStartup& startup) {
  gCurrent.store(this);
  RegisterControlPanelForms();
  // Chooses per session which stored form opens the control panel: the login form while a password
  // is set and this session has not logged in, otherwise the panel.
  TNorvaGUISessionApplication::ControlPanelFormClass = [](TNorvaGUISession& session) -> std::string {
    TNorvaServerMonitor* monitor = Current();
    return monitor && monitor->LoginRequired() && !monitor->LoggedIn(session) ? kLoginFormClass : kPanelFormClass;
  };
  // Wraps whatever session manager factory was set before. The router hooks and Start run once the
  // manager exists, and a manager that is not a GUI manager with a router leaves the router
  // untouched.
  auto inner = std::move(startup.CreateSessionManager);
  startup.CreateSessionManager = [this, inner](TNorvaGUIServerModule& module) {
    std::unique_ptr<TNorvaSessionManagerBase> manager = inner ? inner(module) : nullptr;
    auto* gui = dynamic_cast<TNorvaGUISessionManager*>(manager.get());
    if (gui && gui->Router) {
      gui->Router->ControlPanelAvailable = true;
      // Admits lets any client reach the panel when a password is set, leaving the login form to
      // guard it. Without a password, only loopback clients get in.
      gui->Router->ControlPanelAccess = [this](const TIdHTTPRequestInfo& request) { return Admits(request); };
    }
    Start(module, gui);
    return manager;
  };
  auto onCreate = startup.OnCreate;
  startup.OnCreate = [this, onCreate](TNorvaGUIServerModule& module) {
    if (onCreate) onCreate(module);
    // The sampling thread reads the registry: it stops before the registry goes.
    auto before = module.OnBeforeShutdown;
    module.OnBeforeShutdown = [this, before](TNorvaGUIServerModule& m) {
      Stop();
      if (before) before(m);
    };
  };
}

void TNorvaServerMonitor::Start(TNorvaGUIServerModule& module, TNorvaGUISessionManager* manager) {
  // Stopping first makes a second Start join the previous thread before FThread is reassigned;
  // assigning over a joinable std::thread terminates the program.
  Stop();
  FModule = &module;
  FManager = manager;
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = false;
    // Seeds the totals so that the first sample's rates cover only the time since Start.
    FLastTotals = RequestTotals(module.Stats());
    FLastSampleTime = std::chrono::steady_clock::now();
  }
  FThread = std::thread([this] { Run(); });
}

void TNorvaServerMonitor::Stop() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  // A call made on the sampling thread itself skips the join, since std::thread reports a thread
  // joining itself as an error.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TNorvaServerMonitor::Run() {
  using Clock = std::chrono::steady_clock;
  auto nextSample = Clock::now() + TNorvaMonitorHistory::kSampleInterval;
  std::unique_lock<std::mutex> l(FLock);
  while (!FStopping) {
    // A nonzero FResumeAt means the listener is paused. The wait then ends at the next sample or
    // the resume time, whichever comes first.
    const bool paused = FResumeAt != Clock::time_point{};
    const auto until = paused ? std::min(nextSample, FResumeAt) : nextSample;
    FWake.wait_until(l, until, [&] { return FStopping || FPauseAsked; });
    if (FStopping) break;
    if (FPauseAsked) {
      FPauseAsked = false;
      const auto duration = FPauseFor;
      // FLock is released because SetListening waits for the requests in progress, and those may
      // be control panel requests that need FLock in Snapshot or Login.
      l.unlock();
      FModule->Log("TNorvaServerMonitor",
                   "Listener paused from the server monitor for " + std::to_string(duration.count()) + " s.");
      // Waits for the requests in progress, the one that asked among them.
      FModule->SetListening(false);
      l.lock();
      // The resume time counts from when listening actually stopped. FResumeAtWall is the same
      // moment on the wall clock, for ResumeAt to show.
      FResumeAt = Clock::now() + duration;
      FResumeAtWall = std::chrono::system_clock::now() + duration;
      continue;
    }
    const auto now = Clock::now();
    // Listening resumes on the first wake at or after FResumeAt. A pause asked while already
    // paused stops listening again and sets a new resume time.
    if (FResumeAt != Clock::time_point{} && now >= FResumeAt) {
      FResumeAt = {};
      FResumeAtWall = {};
      l.unlock();
      FModule->SetListening(true);
      FModule->Log("TNorvaServerMonitor", "Listener resumed.");
      l.lock();
    }
    if (now >= nextSample) {
      // The next sample falls due one interval after this wake, so a late wake shifts later
      // samples instead of bunching them.
      nextSample = now + TNorvaMonitorHistory::kSampleInterval;
      l.unlock();
      Sample();
      l.lock();
    }
  }
}

void TNorvaServerMonitor::Sample() {
  if (!FModule) return;
  const auto now = std::chrono::steady_clock::now();
  const TNorvaApplicationTraffic traffic = ApplicationTraffic(FModule->Stats());
  std::vector<std::string> alive = ApplicationSessionIds();
  bool drainDone = false;
  std::array<double, kRequestKinds> rates{};
  {
    std::lock_guard<std::mutex> g(FLock);
    // Example: event totals of 1000 and then 1600 with 5 s between the readings give 120 events
    // per second.
    FRates = RequestRates(FLastTotals, traffic.Requests, SecondsBetween(FLastSampleTime, now));
    rates = FRates;
    FLastTotals = traffic.Requests;
    FLastSampleTime = now;
    // Logins of sessions that are gone are forgotten.
    std::vector<std::string> all = alive;
    if (FManager)
      FManager->Sessions().ForEachSession([&all](TNorvaManagedSession& s) {
        if (s.IsControlPanel()) all.push_back(s.SessionIdentifier());
      });
    std::sort(all.begin(), all.end());
    for (auto it = FLoggedIn.begin(); it != FLoggedIn.end();)
      it = std::binary_search(all.begin(), all.end(), it->first) ? std::next(it) : FLoggedIn.erase(it);
    // A drain ends at the first sample that finds no application session left. The termination
    // runs after FLock is released.
    drainDone = FDraining && alive.empty();
  }
  TNorvaMonitorSample sample;
  sample.Time = std::chrono::system_clock::now();
  sample.Sessions = static_cast<int64_t>(alive.size());
  for (double r : rates) sample.RequestsPerSecond += r;
  sample.EventsPerSecond = rates[static_cast<size_t>(TNorvaRequestKind::Event)];
  FHistory.Add(sample);
  if (drainDone) {
    FModule->Log("", "Node-" + std::to_string(FModule->NodeId()) + ", drained: Terminate Started.");
    FModule->TerminateServer();
  }
}

std::vector<std::string> TNorvaServerMonitor::ApplicationSessionIds() {
  std::vector<std::string> ids;
  if (FManager)
    FManager->Sessions().ForEachSession([&ids](TNorvaManagedSession& s) {
      if (!s.IsControlPanel()) ids.push_back(s.SessionIdentifier());
    });
  return ids;
}

bool TNorvaServerMonitor::LoginRequired() const { return FModule && !FModule->MonitorPasswordHash().empty(); }

bool TNorvaServerMonitor::Admits(const TIdHTTPRequestInfo& request) const {
  return LoginRequired() || IsLoopbackClient(request);
}

TNorvaServerMonitor::TLoginResult TNorvaServerMonitor::Login(TNorvaGUISession& session, const std::string& password,
                                                             std::chrono::milliseconds& wait) {
  // The address is the current request's peer when there is one, otherwise the session's recorded
  // host. The throttle is keyed by that text.
  const std::string address = session.CurrentRequest() ? session.CurrentRequest()->RemoteIP() : session.RemoteHost();
  wait = FThrottle.Wait(address);
  // A refused attempt returns before the slow hash and records no failure, so tries made inside
  // the wait do not lengthen it.
  if (wait.count() > 0) {
    FModule->Log(address, "Server monitor login refused: too soon after a wrong password.");
    return TLoginResult::TooSoon;
  }
  if (!VerifyMonitorPassword(password, FModule->MonitorPasswordHash())) {
    wait = FThrottle.Failed(address);
    FModule->Log(address, "Server monitor login failed: wrong password.");
    return TLoginResult::Wrong;
  }
  FThrottle.Succeeded(address);
  {
    std::lock_guard<std::mutex> g(FLock);
    // Stores the session's creation time with its identifier, so LoggedIn rejects a later session
    // that reuses the identifier.
    FLoggedIn[session.SessionIdentifier()] = session.Created();
  }
  FModule->Log(address, "Server monitor login.");
  return TLoginResult::Accepted;
}

bool TNorvaServerMonitor::LoggedIn(const TNorvaGUISession& session) const {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FLoggedIn.find(session.SessionIdentifier());
  return it != FLoggedIn.end() && it->second == session.Created();
}

TNorvaMonitorSnapshot TNorvaServerMonitor::Snapshot() {
  TNorvaMonitorSnapshot s;
  if (!FModule) return s;
  TNorvaGUIServerModule& m = *FModule;
  const TNorvaGUIServerStats& stats = m.Stats();
  s.Title = m.Title();
  s.Version = m.NorvaGUIVersion();
  s.ExtVersion = m.ExtJSVersion();
  s.NodeMode = m.NodeMode();
  s.NodeId = m.NodeId();
  s.Listening = m.IsListening();
  s.UptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - m.StartTime()).count();
  s.Traffic = ApplicationTraffic(stats);
  s.CompressionRatio = m.Compression().Ratio();
  s.LatencyP50 = LatencyQuantile(s.Traffic.EventLatency, 0.5);
  s.LatencyP99 = LatencyQuantile(s.Traffic.EventLatency, 0.99);
  s.ConnectionsOpen = stats.OpenConnections.load();
  s.ConnectionsPeak = stats.PeakConnections.load();
  s.ConnectionsRefused = stats.RefusedConnections.load();
  s.PurgedFiles = stats.PurgedFiles.load();
  s.PurgedFolders = stats.PurgedFolders.load();
  s.Resources = m.Resources().Refresh();
  s.Threads = ThreadCount();
  s.ThreadPoolSize = m.ServerLimits().ThreadPoolSize;
  s.MaxRequests = m.ServerLimits().MaxRequests;
  s.RequestsInFlight = stats.SessionRequestsInFlight.load();
  s.RequestsInProgress = m.RequestsInProgress();
  {
    std::lock_guard<std::mutex> g(FLock);
    // These are the rates of the last sample, up to one interval old; they are not computed for
    // this call.
    s.RequestsPerSecond = FRates;
    s.Draining = FDraining;
  }
  if (FManager) {
    s.ControlPanelSessions = FManager->ControlPanelSessionCount();
    s.WorkersCreated = FManager->WorkersCreated();
    s.WorkersBusy = FManager->WorkersBusy();
    s.WorkersIdle = FManager->WorkersIdle();
    const auto now = std::chrono::steady_clock::now();
    const double today = SessionNowDays();
    FManager->Sessions().ForEachSession([&](TNorvaManagedSession& managed) {
      auto* session = dynamic_cast<TNorvaGUISession*>(&managed);
      // Control panel sessions, and managed sessions that are not GUI sessions, are left out of
      // the list.
      if (!session || session->IsControlPanel()) return;
      TNorvaMonitorSessionRow row;
      row.Id = session->SessionIdentifier();
      row.ShortId = ShortSessionId(row.Id);
      // The creating request's address (the forwarded client in node mode);
      // the start facts are written after the session is listed.
      row.Address = session->RemoteHost();
      row.AgeSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - session->Created()).count();
      // The timestamps are in days, so the difference times 86400 gives seconds. Example: 0.001
      // days is 86.4, rounded to 86 s.
      row.IdleSeconds = std::max<int64_t>(0, std::llround((today - session->LastTimeStamp()) * 86400.0));
      row.Requests = session->RequestCount();
      row.Ending = session->EndingOnNextRequest();
      s.Sessions.push_back(std::move(row));
    });
  }
  std::sort(s.Sessions.begin(), s.Sessions.end(),
            [](const auto& a, const auto& b) { return a.AgeSeconds > b.AgeSeconds; });
  return s;
}

std::vector<std::string> TNorvaServerMonitor::LogTail(bool masked) const {
  std::vector<std::string> lines;
  if (!FModule) return lines;
  TNorvaLogger& log = FModule->Logger();
  // Only today's log is read, under the name the logger gives it for the current local time.
  std::ifstream in(log.FullPath() + TNorvaLogger::FileName(log.FileNamePrefix(), LocalNow()), std::ios::binary);
  if (!in) return lines;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start = std::max<std::streamoff>(0, size - kLogTailBytes);
  in.seekg(start);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> all = httptext::SplitText(text, '\n');
  // When reading starts inside the file, the first piece is likely a partial line and is dropped.
  if (start > 0 && !all.empty()) all.erase(all.begin());  // a cut line
  for (std::string& line : all) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) lines.push_back(masked ? MaskSessionIds(line) : line);
  }
  if (lines.size() > kLogTailLines) lines.erase(lines.begin(), lines.end() - kLogTailLines);
  return lines;
}

void TNorvaServerMonitor::PauseListener(std::chrono::seconds duration) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Example: a request for 0 s pauses for 1 s, and one above kMaxPause pauses for kMaxPause. The
    // sampling thread does the pausing, not the calling request.
    FPauseFor = std::clamp(duration, std::chrono::seconds(1), kMaxPause);
    FPauseAsked = true;
  }
  FWake.notify_all();
}

std::chrono::system_clock::time_point TNorvaServerMonitor::ResumeAt() const {
  std::lock_guard<std::mutex> g(FLock);
  return FResumeAtWall;
}

bool TNorvaServerMonitor::EndSession(const std::string& id) {
  if (!FManager || id.empty()) return false;
  bool mismatch = false;
  // An identifier that finds no GUI session, or finds a control panel session, gives false.
  TNorvaSessionLease lease(*FManager, FManager->FindSession(id, "", mismatch));
  auto* session = dynamic_cast<TNorvaGUISession*>(lease.Get());
  if (!session || session->IsControlPanel()) return false;
  // The session is only marked here. It ends when its next request arrives, and Snapshot shows it
  // as Ending until then.
  session->EndOnNextRequest();
  FModule->Log("TNorvaServerMonitor", "Session <" + id + "> ended from the server monitor.");
  return true;
}

bool TNorvaServerMonitor::DrainNode() {
  if (!FModule || !FModule->NodeMode() || !FManager) return false;
  {
    std::lock_guard<std::mutex> g(FLock);
    // A second call while already draining changes nothing and still reports success.
    if (FDraining) return true;
    FDraining = true;
  }
  FModule->NodeRecycling().RecycleWhenEmpty = true;
  // New sessions stop being admitted. The drain completes in Sample once no application session is
  // left.
  FManager->SetPurged(true);
  FModule->Log("", "Node-" + std::to_string(FModule->NodeId()) + ", draining: no new sessions are admitted.");
  return true;
}

bool TNorvaServerMonitor::Draining() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDraining;
}

}  // namespace norva
