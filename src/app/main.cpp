// The print-service application's server: create the server module with the
// web control panel, run the process main loop until a shutdown is
// requested, then shut down in order.
//
// norvaprint --monitor-password-hash reads a password from standard input
// (one line) and prints the hash to put into the MonitorPasswordHash setting.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/console_status.h"
#include "admin/logger.h"
#include "admin/service_notifier.h"
#include "app/norva_server_module.h"
#include "monitor/password_hash.h"
#include "monitor/server_monitor.h"
#include "platform/signals.h"

using namespace norva;

namespace {

// The command that prints a control-panel password hash.
constexpr const char* kHashCommand = "--monitor-password-hash";

int PrintPasswordHash() {
  std::string password;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) password += static_cast<char>(c);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::fprintf(stderr, "norvaprint: %s reads the password from standard input; it was empty\n", kHashCommand);
    return 2;
  }
  std::printf("%s\n", MakeMonitorPasswordHash(password).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kHashCommand) return PrintPasswordHash();
  std::atomic<TNorvaGUIServerModule*> current{nullptr};
  StartSignalWatcher([&current] {
    if (auto* m = current.load())
      m->TerminateServer();
    else
      std::_Exit(0);  // nothing started yet: end at once
  });

  // Reports to the service manager (nothing without NOTIFY_SOCKET); the
  // watchdog timer runs from here to the end of main.
  TServiceNotifier service;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The control panel outlives the module: its forms are freed with the sessions.
  TNorvaServerMonitor monitor;
  std::unique_ptr<TNorvaServerModule> module;
  try {
    module = std::make_unique<TNorvaServerModule>(args, [&monitor](TNorvaModuleStartup& s) { monitor.Install(s); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvaprint: %s\n", e.what());
    service.Status(std::string("Start-up failed: ") + e.what());
    return 1;
  }
  current = module.get();
  const std::string port = std::to_string(module->GetPort());
  if (module->ServerStarted()) {
    service.Ready("Listening on port " + port);
  } else {
    std::fprintf(stderr, "norvaprint: the HTTP server did not start on port %d: %s\n", module->GetPort(),
                 module->LastError().c_str());
    // No READY=1: a service manager waiting for it fails the start.
    service.Status("HTTP server did not start on port " + port + ": " + module->LastError());
  }

  if (!module->NodeMode()) {
    TServerForm form(
        {[&] { return module->Title(); }, [&] { return module->GetPort(); }, [&] { return module->StartTime(); },
         [&] { return module->IsListening(); }, [&](bool active) { module->SetListening(active); },
         [&] { module->TerminateServer(); }, [&] { return module->TerminationRequested(); }},
        module->DesktopPauseSwitch());
    form.Run();
  } else {
    module->RunMainLoop();
  }

  service.Stopping("Shutting down");
  std::string folder = module->ModuleFolder(), program = module->ProgramFileName();
  int node = module->NodeMode() ? module->NodeId() : -1;
  current = nullptr;
  module.reset();

  // The exit-time entry, written by a fresh log object with the same folder rules.
  TNorvaLogger exitLog;
  exitLog.SetRootPath(folder);
  exitLog.SetPath("log/");
  exitLog.SetModuleName(program);
  exitLog.SetModuleNameInPath(true);
  exitLog.SetModuleId(node);
  exitLog.Write("Terminated", "Exit Code: 0");
  return 0;
}
