// TServerForm's role on a server without a desktop: a status display on the
// terminal. It shows the title line, the uptime (refreshed every second) and
// the address of the web server monitor, and takes single-key commands:
// "p" pauses or resumes the listener (only when the switch is enabled by the
// "/d" start parameter), "q" shuts the server down.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace norva {

// The name after the title in the status caption and the control panel's page title.
inline constexpr const char* kServerProductName = "NorvaGUI Server";

class TServerForm {
public:
  struct TServerAccess {
    std::function<std::string()> Title;
    std::function<int()> Port;
    std::function<std::chrono::system_clock::time_point()> StartTime;
    std::function<bool()> IsListening;
    std::function<void(bool)> SetListening;
    std::function<void()> TerminateServer;
    std::function<bool()> TerminationRequested;
  };

  TServerForm(TServerAccess access, bool pauseSwitch, int inputFd = 0, int outputFd = 1);

  // Runs until termination is requested (by a key or from elsewhere).
  void Run();

  // "<title> - NorvaGUI Server"
  std::string Caption() const;
  // "Pause" while the listener is active, "Resume" while it is not.
  std::string PauseCaption() const;
  // Toggles the listener as the pause switch does; returns the new caption.
  std::string TogglePause();
  bool PauseSwitchVisible() const { return FPauseSwitch; }

  // "1 Day(s) 02:03:04" for an uptime given as a day count.
  static std::string FormatUptime(double days);
  // "http://localhost/server" on port 80, else "http://localhost:<port>/server".
  static std::string MonitorURL(int port);

private:
  void Print(const std::string& text) const;
  std::string StatusLine() const;

  TServerAccess FAccess;
  bool FPauseSwitch;
  int FInput, FOutput;
};

}  // namespace norva
