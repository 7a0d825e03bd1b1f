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

  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<TNorvaServerModule> module;
  try {
    module = std::make_unique<TNorvaServerModule>(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvaprint: %s\n", e.what());
    return 1;
  }
  current = module.get();
  if (!module->ServerStarted())
    std::fprintf(stderr, "norvaprint: the HTTP server did not start on port %d: %s\n", module->GetPort(),
                 module->LastError().c_str());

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
