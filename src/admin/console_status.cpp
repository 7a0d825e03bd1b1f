/*
 * Runs a key-driven status display for the server on a pair of file descriptors, reaching the
 * server only through the TServerAccess callbacks. Run switches a terminal input to unbuffered,
 * unechoed reads and prints the caption and monitor address once. It then loops until termination
 * is requested, redrawing the uptime line and waiting up to a second for a q or p key. The saved
 * terminal settings are restored when the loop ends.
 */
#include "admin/console_status.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace norva {

TServerForm::TServerForm(TServerAccess access, bool pauseSwitch, int inputFd, int outputFd)
    : FAccess(std::move(access)), FPauseSwitch(pauseSwitch), FInput(inputFd), FOutput(outputFd) {}

std::string TServerForm::Caption() const { return FAccess.Title() + " - " + kServerProductName; }

std::string TServerForm::PauseCaption() const { return FAccess.IsListening() ? "Pause" : "Resume"; }

std::string TServerForm::TogglePause() {
  FAccess.SetListening(!FAccess.IsListening());
  return PauseCaption();
}

// Each field comes from the fraction of the day count scaled to its unit: 1.5 days gives 1 day,
// hours 0.5*24=12, minutes from the fraction of 36 hours = 0 and seconds from the fraction of 2160
// minutes = 0, so "1 Day(s) 12:00:00". The added 1e-6 keeps a value such as 4.9999999 from
// truncating to 4.
std::string TServerForm::FormatUptime(double d) {
  double days = std::floor(d);
  double frac = d - days;
  int hours = static_cast<int>(frac * 24);
  double h = d * 24;
  int minutes = static_cast<int>((h - std::floor(h)) * 60);
  double mnt = d * 1440;
  int seconds = static_cast<int>((mnt - std::floor(mnt)) * 60 + 1e-6);
  // The fractional parts of long uptimes lose precision; keep the fields in range.
  if (seconds > 59) seconds = 59;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d Day(s) %02d:%02d:%02d", static_cast<int>(days), hours, minutes, seconds);
  return buf;
}

std::string TServerForm::MonitorURL(int port) {
  return (port == 80 ? std::string("http://localhost/") : "http://localhost:" + std::to_string(port) + "/") + "server";
}

void TServerForm::Print(const std::string& text) const {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(FOutput, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string TServerForm::StatusLine() const {
  using namespace std::chrono;
  double days = duration<double>(system_clock::now() - FAccess.StartTime()).count() / 86400.0;
  // The leading carriage return and the trailing erase-to-end-of-line sequence let each redraw
  // overwrite the previous line in place, even when the new line is shorter.
  std::string line = "\r" + FormatUptime(days);
  if (FPauseSwitch) line += "   [p] " + PauseCaption();
  line += "   [q] Shutdown   \x1b[K";
  return line;
}

void TServerForm::Run() {
  bool tty = ::isatty(FInput);
  termios saved{};
  // Raw mode is set only for a terminal whose settings could be read; otherwise tty becomes false,
  // so the restore at the end is skipped.
  if (tty && ::tcgetattr(FInput, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(FInput, TCSANOW, &raw);
  } else {
    tty = false;
  }
  Print(Caption() + "\r\nServer Monitor: " + MonitorURL(FAccess.Port()) + "\r\n");
  bool inputOpen = true;
  bool live = ::isatty(FOutput);  // a redirected output gets no refreshed status line
  while (!FAccess.TerminationRequested()) {
    if (live) Print(StatusLine());
    pollfd p{FInput, POLLIN, 0};
    // With the input closed, no descriptor is polled, so the call only waits one second before the
    // next redraw.
    int r = ::poll(&p, inputOpen ? 1 : 0, 1000);
    if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char c = 0;
      ssize_t n = ::read(FInput, &c, 1);
      if (n <= 0) {
        inputOpen = false;  // end of input: keep showing the uptime only
        continue;
      }
      if (c == 'q' || c == 'Q')
        FAccess.TerminateServer();
      else if ((c == 'p' || c == 'P') && FPauseSwitch)
        TogglePause();
    }
  }
  if (live) Print("\r\n");
  if (tty) ::tcsetattr(FInput, TCSANOW, &saved);
}

}  // namespace norva
