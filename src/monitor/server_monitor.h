// TNorvaServerMonitor: the web control panel behind the document "server".
// Installed into the server module's start-up, it opens the document to the
// clients it admits (loopback ones, or anyone who logs in when a password is
// set), keeps a ten-minute history of sessions and request rates for the
// charts, gathers the snapshot the panel shows, and carries out the panel's
// actions (pause the listener, end a session, drain a node).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/login_throttle.h"
#include "monitor/monitor_snapshot.h"
#include "server/server_module.h"

namespace norva {

class TIdHTTPRequestInfo;
class TNorvaGUISession;
class TNorvaGUISessionManager;

// 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
bool IsLoopbackAddress(const std::string& address);
// The request comes from this machine: its address is loopback and no proxy
// header (X-Forwarded-For, X-Real-IP, Forwarded) names another client. A
// proxy on this machine would otherwise make every client look local.
bool IsLoopbackClient(const TIdHTTPRequestInfo& request);

class TNorvaServerMonitor {
public:
  static constexpr const char* kPanelFormClass = "TServerControlPanelForm";
  static constexpr const char* kLoginFormClass = "TNorvaControlLogin";
  // Lines of today's log the panel shows.
  static constexpr size_t kLogTailLines = 14;
  // Longest pause of the listener the panel may ask for.
  static constexpr std::chrono::seconds kMaxPause{600};

  TNorvaServerMonitor();
  // Stops the sampling thread (the module must be gone, or Stop called, first).
  ~TNorvaServerMonitor();
  TNorvaServerMonitor(const TNorvaServerMonitor&) = delete;
  TNorvaServerMonitor& operator=(const TNorvaServerMonitor&) = delete;

  // Registers the panel's forms and wires the panel into the module that
  // startup creates. The monitor must outlive that module.
  void Install(TNorvaModuleStartup& startup);
  // The installed monitor (the panel's forms find it here); nullptr before.
  static TNorvaServerMonitor* Current();

  // ---- access ----
  bool LoginRequired() const;
  // Whether a request may reach the panel (the router's ControlPanelAccess).
  bool Admits(const TIdHTTPRequestInfo& request) const;
  // Checks a password for the session's client; on success the login is
  // bound to the session. Refused while the address's back-off runs (then
  // the password is not even checked). Every failure is logged.
  enum class TLoginResult { Accepted, Wrong, TooSoon };
  TLoginResult Login(TNorvaGUISession& session, const std::string& password, std::chrono::milliseconds& wait);
  bool LoggedIn(const TNorvaGUISession& session) const;
  TNorvaLoginThrottle& Throttle() { return FThrottle; }

  // ---- figures ----
  TNorvaMonitorSnapshot Snapshot();
  std::vector<TNorvaMonitorSample> History() const { return FHistory.Samples(); }
  // The last lines of today's log; masked: with session identifiers shortened.
  std::vector<std::string> LogTail(bool masked) const;
  // Takes a sample now (the sampling thread does so every few seconds).
  void Sample();

  // ---- actions ----
  // Stops the listener for the given time (bounded by kMaxPause), then
  // starts it again. Done on the monitor's thread: stopping waits for the
  // requests in progress, the asking one among them.
  void PauseListener(std::chrono::seconds duration);
  // When the listener comes back (time_point{} when not paused by the panel).
  std::chrono::system_clock::time_point ResumeAt() const;
  // Ends an application session; its browser gets the termination page on
  // its next request. False when no such application session is listed.
  bool EndSession(const std::string& id);
  // Node mode: admit no new application sessions (the node reports itself
  // purged, as "read_status" 3 does) and shut the node down once none is left.
  bool DrainNode();
  bool Draining() const;

  TNorvaGUIServerModule* Module() const { return FModule; }

private:
  void Start(TNorvaGUIServerModule& module, TNorvaGUISessionManager* manager);
  void Stop();
  void Run();
  std::vector<std::string> ApplicationSessionIds();

  TNorvaGUIServerModule* FModule = nullptr;
  TNorvaGUISessionManager* FManager = nullptr;
  TNorvaMonitorHistory FHistory;
  TNorvaLoginThrottle FThrottle;

  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  bool FPauseAsked = false;
  std::chrono::seconds FPauseFor{0};
  std::chrono::steady_clock::time_point FResumeAt{};
  std::chrono::system_clock::time_point FResumeAtWall{};
  bool FDraining = false;
  // Sample state: the request totals and time of the previous sample.
  std::array<int64_t, kRequestKinds> FLastTotals{};
  std::chrono::steady_clock::time_point FLastSampleTime{};
  std::array<double, kRequestKinds> FRates{};
  // Logged-in sessions: identifier and creation time (an identifier may be
  // used again once its session is gone).
  std::map<std::string, std::chrono::steady_clock::time_point> FLoggedIn;
  std::thread FThread;
};

}  // namespace norva
