// The start-up shared by the servers that browser tests and benchmarks run as
// separate programs: arguments, the server module on a given port, the line
// that tells the caller it listens, the main loop until SIGTERM or SIGINT,
// and an orderly end. Each program registers its own classes and settings
// before it calls RunTestServer.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/signals.h"
#include "server/server_module.h"
#include "session/session_setup.h"

namespace norva::testing {

// The line printed once the server listens; the callers wait for it.
enum class TReadyLine {
  Ready,         // "READY" (the page, control and form tests)
  ReadyAndPort,  // "ready " + the bound port (the runtime tests and benchmarks)
};

// False, after printing "usage: " + usage, when fewer than count arguments
// follow the program name.
inline bool HasArguments(int argc, int count, const char* usage) {
  if (argc > count) return true;
  std::fprintf(stderr, "usage: %s\n", usage);
  return false;
}

// The start-up record for a server on port whose program file (and so its
// folders and log) lies in folder.
inline TNorvaModuleStartup TestServerStartup(const std::string& port, const std::string& programFile) {
  TNorvaModuleStartup startup;
  startup.Arguments = {"/port=" + port};
  startup.ProgramFile = programFile;
  return startup;
}

// Runs the server module built from startup (with the session layer) until
// a signal ends it; returns the program's exit code. name prefixes the
// error line when the server does not start.
inline int RunTestServer(const char* name, TNorvaModuleStartup startup, TReadyLine ready) {
  std::atomic<TNorvaGUIServerModule*> current{nullptr};
  // A signal during start-up ends the program at once; later it stops the
  // main loop, and the module shuts down in order.
  StartSignalWatcher([&current] {
    if (auto* m = current.load())
      m->TerminateServer();
    else
      std::_Exit(0);
  });
  UseNorvaGUISessions(startup);
  auto module = std::make_unique<TNorvaGUIServerModule>(startup);
  if (!module->ServerStarted()) {
    std::fprintf(stderr, "%s: %s\n", name, module->LastError().c_str());
    return 1;
  }
  current = module.get();
  if (ready == TReadyLine::Ready)
    std::printf("READY\n");
  else
    std::printf("ready %d\n", module->GetPort());
  std::fflush(stdout);
  module->RunMainLoop();
  current = nullptr;
  module.reset();
  return 0;
}

}  // namespace norva::testing
