/*
 * Implements the two web forms of the server monitor: a login form and a control panel. The panel
 * shows one snapshot of traffic, resources, workers, sessions, log tail and history, and lets the
 * user pause the listener, end a session or drain the node. Both forms find their controls by name
 * and type among their components, so the form definitions must provide controls with those names
 * and types. Each panel action first calls Monitor(), which throws unless the monitor is installed
 * and the session is logged in where a login is required. Confirmation callbacks run that check
 * again when the answer arrives. RegisterControlPanelForms registers both form classes with their
 * event handler names.
 */
#include "monitor/control_panel_forms.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "admin/console_status.h"
#include "controls/button.h"
#include "controls/chart.h"
#include "controls/edit.h"
#include "controls/grid.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "http/http_text.h"
#include "monitor/server_monitor.h"
#include "script/form_loader.h"
#include "server/exceptions.h"
#include "session/gui_application.h"
#include "session/gui_session.h"
#include "session/main_module.h"

namespace norva {

namespace {

// Indexed by request kind, in the same order as the snapshot's RequestsPerSecond entries.
constexpr const char* kKindNames[kRequestKinds] = {"page", "event", "file", "control", "other"};
// Indexed by the same termination-reason index as Traffic.SessionsEnded.
constexpr const char* kReasonNames[kTerminationReasons] = {"unknown",  "timed out",     "shadow",     "by user",
                                                           "shutdown", "window closed", "one per IP", "one per PC"};

// Throws logic_error when no GUI application is current.
TNorvaGUISession& CurrentSession() {
  TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
  if (!app) throw std::logic_error("control panel outside a session");
  return app->Session();
}

// Calls a main-module hook of the current session (OnServerMonitorCreate / -Update).
void CallHook(std::function<void(TNorvaGUISession&)> TNorvaGUIMainModule::*hook) {
  TNorvaGUISession& session = CurrentSession();
  // If there is no application, no main module or an empty hook, the call does nothing.
  TNorvaGUIMainModule* mm = session.Application() ? session.Application()->MainModule() : nullptr;
  if (mm && mm->*hook) (mm->*hook)(session);
}

// Whether the request being handled comes from this machine; other viewers
// see session identifiers shortened in the log as well.
bool LocalViewer() {
  const TIdHTTPRequestInfo* request = CurrentSession().CurrentRequest();
  return request && IsLoopbackClient(*request);
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  // "%.*f" takes the number of decimals from the argument: Fixed(12.345, 1) gives "12.3".
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Name and value are inserted unescaped; every caller here passes a fixed label and either built
// markup or escaped text.
std::string Line(const std::string& name, const std::string& value) { return "<b>" + name + "</b>: " + value + "<br>"; }

// Shows two units at most: 3725 s gives "1h02m", 125 s gives "2m05s" and 45 s gives "45s".
std::string Duration(int64_t seconds) {
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  else if (seconds >= 60)
    std::snprintf(buf, sizeof buf, "%lldm%02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(seconds));
  return buf;
}

// The ended count sums SessionsEnded over all reasons, but only reasons with a non-zero count are
// listed. For example, 3 timed out and 1 by user give "4 ended (timed out 3, by user 1)". Uptime
// is handed to FormatUptime in days, so 129600 seconds become 1.5.
std::string StatusText(const TNorvaMonitorSnapshot& s) {
  const TNorvaApplicationTraffic& t = s.Traffic;
  int64_t ended = 0;
  std::string reasons;
  for (size_t r = 0; r < kTerminationReasons; ++r) {
    ended += t.SessionsEnded[r];
    if (t.SessionsEnded[r] > 0)
      reasons += std::string(reasons.empty() ? "" : ", ") + kReasonNames[r] + " " + std::to_string(t.SessionsEnded[r]);
  }
  std::string rates;
  double total = 0;
  // Every request kind is listed, even at 0.0, and the total is the sum of the per-kind rates.
  for (size_t k = 0; k < kRequestKinds; ++k) {
    total += s.RequestsPerSecond[k];
    rates += std::string(k ? ", " : "") + kKindNames[k] + " " + Fixed(s.RequestsPerSecond[k], 1);
  }
  std::string answers;
  for (const auto& [code, n] : t.AnswersByStatus)
    answers += std::string(answers.empty() ? "" : ", ") + std::to_string(code) + ": " + std::to_string(n);
  return Line("Sessions", "<span id=\"mon-sessions\">" + std::to_string(t.SessionsAlive) + "</span> alive, " +
                              std::to_string(t.SessionsCreated) + " created, " + std::to_string(ended) + " ended" +
                              (reasons.empty() ? "" : " (" + reasons + ")")) +
         Line("Requests", "<span id=\"mon-requests\">" + std::to_string(t.RequestsTotal()) + "</span> handled") +
         Line("Requests/s", Fixed(total, 1) + " (" + rates + ")") +
         Line("Answers by status", answers.empty() ? "none yet" : answers) +
         Line("Bytes", "received " + FormatBytes(static_cast<double>(t.BytesReceived)) + ", sent " +
                           FormatBytes(static_cast<double>(t.BytesSent)) + ", compression saves " +
                           Fixed(s.CompressionRatio * 100, 1) + "%") +
         Line("Event latency",
              "p50 " + Fixed(s.LatencyP50 * 1000, 1) + " ms, p99 " + Fixed(s.LatencyP99 * 1000, 1) + " ms") +
         Line("Purged", std::to_string(s.PurgedFiles) + " files, " + std::to_string(s.PurgedFolders) + " folders") +
         Line("Uptime", TServerForm::FormatUptime(static_cast<double>(s.UptimeSeconds) / 86400.0));
}

// Loads are fractions shown as percentages: a cpuLoad of 0.257 shows as "25.7%".
std::string ResourcesText(const TNorvaMonitorSnapshot& s) {
  const TNorvaResourceFigures& r = s.Resources;
  return Line("Memory", "resident " + FormatBytes(static_cast<double>(r.workingSet)) + " (peak " +
                            FormatBytes(static_cast<double>(r.peakWorkingSet)) + "), allocated " +
                            FormatBytes(static_cast<double>(r.allocated))) +
         Line("Processor load", Fixed(r.cpuLoad * 100, 1) + "% (peak " + Fixed(r.peakCpuLoad * 100, 1) + "%)") +
         Line("Threads", std::to_string(s.Threads)) +
         Line("Graphics objects", std::to_string(r.gdiObjects) + " (none on this platform)") +
         Line("Window objects", std::to_string(r.windowObjects) + " (none on this platform)") +
         Line("Handles", std::to_string(r.handles) + " open descriptors (peak " + std::to_string(r.peakHandles) + ")") +
         Line("Connections", std::to_string(s.ConnectionsOpen) + " open (peak " + std::to_string(s.ConnectionsPeak) +
                                 "), " + std::to_string(s.ConnectionsRefused) + " refused");
}

std::string ThreadPoolText(const TNorvaMonitorSnapshot& s) {
  return Line("Session worker pool",
              std::to_string(s.ThreadPoolSize) + " at most; " + std::to_string(s.WorkersCreated) + " created, " +
                  std::to_string(s.WorkersBusy) + " busy, " + std::to_string(s.WorkersIdle) + " idle") +
         Line("Session requests in flight",
              std::to_string(s.RequestsInFlight) + " (at most " + std::to_string(s.MaxRequests) + " at once)") +
         Line("Requests in progress", std::to_string(s.RequestsInProgress)) +
         Line("Monitor sessions", std::to_string(s.ControlPanelSessions));
}

std::string HeaderText(const TNorvaMonitorSnapshot& s, std::chrono::system_clock::time_point resumeAt) {
  std::string state = s.Listening ? "listening" : "paused";
  // A default time_point means no resume time is known, so only "paused" is shown.
  if (!s.Listening && resumeAt != std::chrono::system_clock::time_point{}) {
    const std::time_t t = std::chrono::system_clock::to_time_t(resumeAt);
    char buf[16];
    // Formatted in the server's local time zone, as hours, minutes and seconds.
    std::strftime(buf, sizeof buf, "%H:%M:%S", std::localtime(&t));
    state += " until " + std::string(buf);
  }
  std::string node = s.NodeMode ? "node " + std::to_string(s.NodeId) + (s.Draining ? " (draining)" : "") : "standalone";
  // Title and version strings are HTML-escaped because the caption carries markup; node and state
  // text come only from fixed strings and numbers.
  return "<b>" + httptext::HtmlEscape(s.Title) + "</b> &mdash; version " + httptext::HtmlEscape(s.Version) +
         ", Ext JS " + httptext::HtmlEscape(s.ExtVersion) + ", " + node + ", listener <span id=\"mon-listener\">" +
         state + "</span>";
}

// Six cells per row: short id, address, age, idle time, request count and state.
std::vector<std::string> SessionCells(const TNorvaMonitorSessionRow& r) {
  return {r.ShortId,
          r.Address,
          Duration(r.AgeSeconds),
          Duration(r.IdleSeconds),
          std::to_string(r.Requests),
          r.Ending ? "ending" : "active"};
}

std::string ClockLabel(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", std::localtime(&t));
  return buf;
}

template <class F>
auto Notify(void (F::*handler)(TNorvaControl*)) {
  return [handler](TNorvaForm& form, TNorvaControl* sender) { (static_cast<F&>(form).*handler)(sender); };
}

}  // namespace

// ---- TServerControlPanelForm ----

TServerControlPanelForm::TServerControlPanelForm(const TNorvaFormSettings& settings)
    : TNorvaForm(TNorvaServerMonitor::kPanelFormClass, settings) {
  // The login check runs before the main module's create hook sees the panel, so a refused session
  // never reaches the hook.
  Monitor();  // refuses a session that has not logged in
  CallHook(&TNorvaGUIMainModule::OnServerMonitorCreate);
}

template <class T>
T& TServerControlPanelForm::Control(const std::string& name) const {
  // Linear search. A component with the right name but another type is skipped, and no match
  // throws logic_error naming the control.
  for (TNorvaGUIBaseComponent* c : Components())
    if (c->Name() == name)
      if (auto* t = dynamic_cast<T*>(c)) return *t;
  throw std::logic_error("TServerControlPanelForm has no control " + name);
}

TNorvaServerMonitor& TServerControlPanelForm::Monitor() const {
  TNorvaServerMonitor* monitor = TNorvaServerMonitor::Current();
  if (!monitor) throw ENorvaGUIException("The server monitor is not installed.");
  // Login is enforced only when LoginRequired is set; otherwise any session may use the panel.
  if (monitor->LoginRequired() && !monitor->LoggedIn(CurrentSession()))
    throw ENorvaGUIException("Server monitor: not logged in.");
  return *monitor;
}

void TServerControlPanelForm::Refresh() {
  TNorvaServerMonitor& monitor = Monitor();
  // A single snapshot feeds every label and the grid, so the figures shown agree with each other.
  const TNorvaMonitorSnapshot s = monitor.Snapshot();
  Control<TNorvaLabel>("LabelHeader").SetCaption(HeaderText(s, monitor.ResumeAt()));
  Control<TNorvaLabel>("LabelStatus").SetCaption(StatusText(s));
  Control<TNorvaLabel>("LabelResources").SetCaption(ResourcesText(s));
  Control<TNorvaLabel>("LabelThreadPool").SetCaption(ThreadPoolText(s));
  // The selection follows its session when rows come and go.
  TNorvaGrid& grid = Control<TNorvaGrid>("GridSessions");
  // The selection is read before FRows is replaced because SelectedRow checks against the old
  // list. For example, a session at row 2 that moves to row 1 when an earlier one ends is found
  // again by its Id at 1; if it is gone, row stays -1.
  const int selected = SelectedRow();
  const std::string selectedId = selected >= 0 ? FRows[static_cast<size_t>(selected)].Id : std::string();
  FRows = s.Sessions;
  std::vector<std::vector<std::string>> cells;
  int row = -1;
  for (const TNorvaMonitorSessionRow& r : FRows) {
    if (r.Id == selectedId) row = static_cast<int>(cells.size());
    cells.push_back(SessionCells(r));
  }
  grid.SetRows(cells);
  grid.SetRow(row);
  // Viewers not on this machine get the log with session identifiers shortened.
  Control<TNorvaMemo>("MemoLog").Lines().Assign(monitor.LogTail(!LocalViewer()));
  // Enabled only in node mode when draining has not started yet.
  Control<TNorvaButton>("ButtonDrain").SetEnabled(s.NodeMode && !s.Draining);
  ShowHistory();
  // The update hook runs last, so it sees every control already filled for this refresh.
  CallHook(&TNorvaGUIMainModule::OnServerMonitorUpdate);
}

void TServerControlPanelForm::ShowHistory() {
  // Both charts are cleared and rebuilt from the whole history on each refresh. An empty history
  // gives "0 samples" and peaks of 0.
  const std::vector<TNorvaMonitorSample> samples = Monitor().History();
  TNorvaChart& sessions = Control<TNorvaChart>("ChartSessions");
  TNorvaChart& requests = Control<TNorvaChart>("ChartRequests");
  sessions.Clear();
  requests.Clear();
  for (const TNorvaMonitorSample& s : samples) {
    const std::string label = ClockLabel(s.Time);
    sessions.AddPoint(label, {static_cast<double>(s.Sessions)});
    requests.AddPoint(label, {s.RequestsPerSecond, s.EventsPerSecond});
  }
  std::string text = "<b>Last 10 minutes</b> (" + std::to_string(samples.size()) + " samples): ";
  int64_t peakSessions = 0;
  double peakRate = 0;
  for (const TNorvaMonitorSample& s : samples) {
    peakSessions = std::max(peakSessions, s.Sessions);
    peakRate = std::max(peakRate, s.RequestsPerSecond);
  }
  text += "peak " + std::to_string(peakSessions) + " sessions, peak " + Fixed(peakRate, 1) + " requests/s";
  Control<TNorvaLabel>("LabelHistory").SetCaption(text);
}

int TServerControlPanelForm::SelectedRow() const {
  const int i = Control<TNorvaGrid>("GridSessions").Row();
  // A grid row outside the current FRows is treated like no selection.
  return i >= 0 && static_cast<size_t>(i) < FRows.size() ? i : -1;
}

void TServerControlPanelForm::RefreshTimer(TNorvaControl*) { Refresh(); }

void TServerControlPanelForm::ButtonPauseClick(TNorvaControl*) {
  // Called only for its login check, before any input is read.
  Monitor();
  int64_t seconds = 0;
  // The text is trimmed, then parsed: " 30 " is accepted as 30, while "0", a non-number or
  // anything above kMaxPause shows the hint instead.
  if (!httptext::ParseInt64(httptext::TrimStr(Control<TNorvaEdit>("EditPauseSeconds").Text()), seconds) ||
      seconds < 1 || seconds > TNorvaServerMonitor::kMaxPause.count()) {
    ShowMessage("Pause for 1 to " + std::to_string(TNorvaServerMonitor::kMaxPause.count()) + " seconds.");
    return;
  }
  MessageDlg("Pause the listener for " + std::to_string(seconds) +
                 " seconds? New connections are refused until it resumes by itself; this page waits meanwhile.",
             TMsgDlgType::mtConfirmation, TMsgDlgButtons{true, true, false, false},
             [seconds](TNorvaForm* form, int result) {
               if (result != mrYes) return;
               auto* panel = static_cast<TServerControlPanelForm*>(form);
               panel->Monitor().PauseListener(std::chrono::seconds(seconds));
               panel->ShowToast("The listener pauses for " + std::to_string(seconds) + " seconds.");
             });
}

void TServerControlPanelForm::ButtonEndSessionClick(TNorvaControl*) {
  Monitor();
  const int row = SelectedRow();
  if (row < 0) {
    ShowMessage("Select a session in the list first.");
    return;
  }
  // The row is copied by value because a refresh before the answer can replace FRows. The callback
  // ends the session by Id, and false from EndSession means it had ended already.
  const TNorvaMonitorSessionRow picked = FRows[static_cast<size_t>(row)];
  MessageDlg("End session " + picked.ShortId + " of " + picked.Address +
                 "? Its browser gets the termination page on its next request.",
             TMsgDlgType::mtConfirmation, TMsgDlgButtons{true, true, false, false},
             [picked](TNorvaForm* form, int result) {
               if (result != mrYes) return;
               auto* panel = static_cast<TServerControlPanelForm*>(form);
               const bool ended = panel->Monitor().EndSession(picked.Id);
               panel->ShowToast(ended ? "Session " + picked.ShortId + " ends on its next request."
                                      : "Session " + picked.ShortId + " is gone already.");
               // Refreshes so the grid shows the session's new state at once.
               panel->Refresh();
             });
}

void TServerControlPanelForm::ButtonDrainClick(TNorvaControl*) {
  Monitor();
  MessageDlg("Drain this node? It admits no new sessions and shuts down when its last session has ended.",
             TMsgDlgType::mtConfirmation, TMsgDlgButtons{true, true, false, false}, [](TNorvaForm* form, int result) {
               if (result != mrYes) return;
               auto* panel = static_cast<TServerControlPanelForm*>(form);
               // DrainNode reports false when the server is not a node; both outcomes end in a
               // toast.
               panel->ShowToast(panel->Monitor().DrainNode() ? "The node is draining." : "Only a node can drain.");
               panel->Refresh();
             });
}

// ---- TNorvaControlLogin ----

TNorvaControlLogin::TNorvaControlLogin(const TNorvaFormSettings& settings)
    : TNorvaForm(TNorvaServerMonitor::kLoginFormClass, settings) {}

template <class T>
T& TNorvaControlLogin::Control(const std::string& name) const {
  for (TNorvaGUIBaseComponent* c : Components())
    if (c->Name() == name)
      if (auto* t = dynamic_cast<T*>(c)) return *t;
  throw std::logic_error("TNorvaControlLogin has no control " + name);
}

void TNorvaControlLogin::ButtonLoginClick(TNorvaControl*) {
  TNorvaServerMonitor* monitor = TNorvaServerMonitor::Current();
  if (!monitor) throw ENorvaGUIException("The server monitor is not installed.");
  TNorvaEdit& edit = Control<TNorvaEdit>("EditPassword");
  const std::string password = edit.Text();
  // The edit is cleared before the check, so the password does not stay in the form whatever the
  // result.
  edit.SetText("");
  std::chrono::milliseconds wait{0};
  TNorvaGUISession& session = CurrentSession();
  // For Wrong and TooSoon, Login fills wait with the remaining delay in milliseconds.
  switch (monitor->Login(session, password, wait)) {
    case TNorvaServerMonitor::TLoginResult::Accepted: {
      TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
      // The panel is created and made the main form before the login form closes, and only then
      // shown. A missing panel class throws.
      TNorvaFormHost* panel = app->CreateForm(TNorvaServerMonitor::kPanelFormClass);
      if (!panel)
        throw ENorvaGUIException("Form class " + std::string(TNorvaServerMonitor::kPanelFormClass) + " not found.");
      app->SetMainForm(panel);
      Close();
      panel->ShowForm();
      return;
    }
    case TNorvaServerMonitor::TLoginResult::Wrong:
      Control<TNorvaLabel>("LabelMessage")
          .SetCaption("Wrong password. Try again in " + std::to_string((wait.count() + 999) / 1000) + " s.");
      return;
    case TNorvaServerMonitor::TLoginResult::TooSoon:
      Control<TNorvaLabel>("LabelMessage")
          .SetCaption("Too soon: try again in " + std::to_string((wait.count() + 999) / 1000) + " s.");
      return;
  }
}

// Registers the monitor resources first, then each form class with its factory and the map from
// handler name to member, built through Notify.
void RegisterControlPanelForms() {
  RegisterMonitorResources();
  TNorvaFormClass panel;
  panel.ClassName = TNorvaServerMonitor::kPanelFormClass;
  panel.Create = [](const TNorvaFormSettings& settings) { return new TServerControlPanelForm(settings); };
  panel.Handlers.Notify["RefreshTimer"] = Notify(&TServerControlPanelForm::RefreshTimer);
  panel.Handlers.Notify["ButtonPauseClick"] = Notify(&TServerControlPanelForm::ButtonPauseClick);
  panel.Handlers.Notify["ButtonEndSessionClick"] = Notify(&TServerControlPanelForm::ButtonEndSessionClick);
  panel.Handlers.Notify["ButtonDrainClick"] = Notify(&TServerControlPanelForm::ButtonDrainClick);
  RegisterNorvaFormClass(std::move(panel));

  TNorvaFormClass login;
  login.ClassName = TNorvaServerMonitor::kLoginFormClass;
  login.Create = [](const TNorvaFormSettings& settings) { return new TNorvaControlLogin(settings); };
  login.Handlers.Notify["ButtonLoginClick"] = Notify(&TNorvaControlLogin::ButtonLoginClick);
  RegisterNorvaFormClass(std::move(login));
}

}  // namespace norva
