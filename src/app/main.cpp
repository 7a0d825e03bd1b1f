// The print-service application's server: create the server module, run the
// process main loop until a shutdown is requested, then shut down in order.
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
#include "platform/signals.h"

using namespace norva;

int main(int argc, char** argv) {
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
  std::unique_ptr<TNorvaServerModule> module;
  try {
    module = std::make_unique<TNorvaServerModule>(args);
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
