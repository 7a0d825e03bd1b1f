// The program as a systemd service: the unit file passes systemd's own check,
// and the real server reports readiness, liveness and stopping on the
// notification socket the service manager gives it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"

extern char** environ;

namespace norva::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::FreePort;
using test::Get;

std::string RunCommand(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  status = ::pclose(pipe);
  return output;
}

TEST(ServiceUnit, PassesSystemdVerify) {
  // verify checks that ExecStart names an executable: point it at the build's
  // program, everything else as shipped.
  std::ifstream in(fs::path(NORVA_SOURCE_DIR) / "deploy/systemd/norva.service");
  ASSERT_TRUE(in) << "deploy/systemd/norva.service is missing";
  std::stringstream text;
  text << in.rdbuf();
  std::string unit = text.str();
  const std::string shipped = "ExecStart=/opt/norva/bin/norvaprint";
  const size_t at = unit.find(shipped);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at, shipped.size(), "ExecStart=" + (fs::path(NORVA_BINARY_DIR) / "bin/norvaprint").string());
  for (const char* line : {"Type=notify", "NotifyAccess=main", "WatchdogSec=", "NoNewPrivileges=yes",
                           "ProtectSystem=strict", "PrivateTmp=yes", "ReadWritePaths="})
    EXPECT_NE(unit.find(line), std::string::npos) << line;

  const fs::path dir = fs::temp_directory_path() / ("norva-unit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "norva.service") << unit;
  int status = 0;
  const std::string output = RunCommand("systemd-analyze verify " + (dir / "norva.service").string(), status);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
  // verify exits 0 on some warnings: none may be about this unit.
  EXPECT_EQ(output.find("norva.service"), std::string::npos) << output;
}

// A notification socket as the service manager opens it, and the server
// started with it.
class NotifiedServer {
public:
  explicit NotifiedServer(bool watchdog) {
    path_ = (fs::temp_directory_path() / ("norva-notify-" + std::to_string(::getpid()) + ".sock")).string();
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;

    port_ = FreePort();
    const std::string program = (fs::path(NORVA_BINARY_DIR) / "bin/norvaprint").string();
    const std::string portArg = "/port=" + std::to_string(port_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("NOTIFY_SOCKET=", 0) != 0 && std::string_view(*e).rfind("WATCHDOG_", 0) != 0)
        env.emplace_back(*e);
    env.push_back("NOTIFY_SOCKET=" + path_);
    if (watchdog) env.push_back("WATCHDOG_USEC=400000");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(portArg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~NotifiedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool Started() const { return pid_ > 0; }
  int Port() const { return port_; }

  // The next message that contains what, skipping others; "" after timeout.
  std::string WaitFor(const std::string& what, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::string message(buf, static_cast<size_t>(n));
      if (message.find(what) != std::string::npos) return message;
    }
    return "";
  }

  // SIGTERM, as the service manager stops a service.
  void AskToStop() { ::kill(pid_, SIGTERM); }
  // The exit status, or -1 when the server did not end in time.
  int WaitExit(std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      WaitFor("\x01", std::chrono::milliseconds(50));  // a bounded pause that also drains the socket
    }
    return -1;
  }

private:
  std::string path_;
  int fd_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(ServiceNotify, ReportsReadyWatchdogAndStopping) {
  NotifiedServer server(true);
  ASSERT_TRUE(server.Started());
  const std::string ready = server.WaitFor("READY=1", std::chrono::seconds(30));
  ASSERT_NE(ready, "") << "no READY=1 from the server";
  EXPECT_NE(ready.find("STATUS=Listening on port " + std::to_string(server.Port())), std::string::npos) << ready;
  // Ready means the listener answers.
  EXPECT_EQ(Get(server.Port(), "/no-such-file.txt").status, 404);
  // 400 ms asked for: a tick every 200 ms.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(server.WaitFor("WATCHDOG=1", std::chrono::seconds(2)), "WATCHDOG=1") << "tick " << i;
  server.AskToStop();
  EXPECT_NE(server.WaitFor("STOPPING=1", std::chrono::seconds(20)), "");
  const int status = server.WaitExit(std::chrono::seconds(30));
  ASSERT_NE(status, -1) << "the server did not end after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ServiceNotify, NoWatchdogUnlessAsked) {
  NotifiedServer server(false);
  ASSERT_TRUE(server.Started());
  ASSERT_NE(server.WaitFor("READY=1", std::chrono::seconds(30)), "");
  EXPECT_EQ(server.WaitFor("WATCHDOG=1", std::chrono::milliseconds(1500)), "");
  server.AskToStop();
  EXPECT_NE(server.WaitExit(std::chrono::seconds(30)), -1);
}

}  // namespace
}  // namespace norva::testing
