/*
 * Tests the console status form of TServerForm: uptime text from a fractional day count, the
 * monitor address from a port, and the pause and shutdown keys. FakeServer hands the form its
 * access callbacks and records what the form asks for in listening and terminated, which the tests
 * then check. Run takes keys from one pipe and writes its status text to another, and returns
 * after "q".
 */
#include "admin/console_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace norva {
namespace {

TEST(ConsoleStatus, UptimeText) {
  // One second as a fraction of a day (86400 seconds); days are printed unpadded, so 400.25 gives
  // "400 Day(s)" and 0.25 * 24 = 6 hours.
  const double second = 1.0 / 86400;
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {0, "0 Day(s) 00:00:00"},
      {0.5, "0 Day(s) 12:00:00"},
      {1 + 2.0 / 24 + 3.0 / 1440 + 4 * second, "1 Day(s) 02:03:04"},
      {59 * second, "0 Day(s) 00:00:59"},
      {23.0 / 24 + 59.0 / 1440 + 59 * second, "0 Day(s) 23:59:59"},
      {400.25, "400 Day(s) 06:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(TServerForm::FormatUptime(c.days), c.text) << c.days;
}

TEST(ConsoleStatus, MonitorAddress) {
  // Port 80 is left out of the address; any other port follows a colon.
  EXPECT_EQ(TServerForm::MonitorURL(80), "http://localhost/server");
  EXPECT_EQ(TServerForm::MonitorURL(8077), "http://localhost:8077/server");
}

struct FakeServer {
  bool listening = true;
  bool terminated = false;
  TServerForm::TServerAccess Access() {
    // Braced callbacks are positional: application name, port, start time (now, so uptime starts
    // near zero), listening getter and setter, terminate, and terminated getter, in the order
    // TServerAccess declares them.
    return {[] { return std::string("New Application"); },
            [] { return 8077; },
            [] { return std::chrono::system_clock::now(); },
            [this] { return listening; },
            [this](bool a) { listening = a; },
            [this] { terminated = true; },
            [this] { return terminated; }};
  }
};

TEST(ConsoleStatus, PauseSwitchAndShutdownKeys) {
  FakeServer server;
  TServerForm form(server.Access(), true);
  EXPECT_EQ(form.Caption(), "New Application - NorvaGUI Server");
  EXPECT_EQ(form.PauseCaption(), "Pause");
  // TogglePause flips listening through the setter and returns the caption for the new state.
  EXPECT_EQ(form.TogglePause(), "Resume");
  EXPECT_FALSE(server.listening);
  EXPECT_EQ(form.TogglePause(), "Pause");
  EXPECT_TRUE(server.listening);

  // Keys arrive on a pipe: "p" pauses, "q" shuts down and ends Run.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  TServerForm keyed(server.Access(), true, in[0], out[1]);
  // Both keys are queued before Run starts, so Run reads "p" and then "q" and returns without
  // waiting for more input.
  ASSERT_EQ(write(in[1], "pq", 2), 2);
  keyed.Run();
  EXPECT_FALSE(server.listening);
  EXPECT_TRUE(server.terminated);
  char buf[512] = {};
  // Run has already written its text, so one read gets it; sizeof buf - 1 keeps the zeroed last
  // byte as the string's end.
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf).find("New Application - NorvaGUI Server\r\nServer Monitor: http://localhost:8077/server"),
            std::string::npos);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST(ConsoleStatus, PauseKeyIgnoredWithoutSwitch) {
  FakeServer server;
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // false hides the pause switch, so "p" leaves listening untouched while "q" still terminates.
  TServerForm form(server.Access(), false, in[0], out[1]);
  EXPECT_FALSE(form.PauseSwitchVisible());
  ASSERT_EQ(write(in[1], "pq", 2), 2);
  form.Run();
  EXPECT_TRUE(server.listening);
  EXPECT_TRUE(server.terminated);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace
}  // namespace norva
