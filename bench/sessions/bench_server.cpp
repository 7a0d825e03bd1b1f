// Server for the session benchmarks: the real server module with the session
// layer and an application whose one registered object answers every event
// with about 200 bytes of script.
//   bench_server <port> <folder> <session timeout ms>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "server/server_module.h"
#include "session/event_target.h"
#include "session/ext_registered_object.h"
#include "session/gui_session.h"
#include "session/session_application.h"
#include "../../tests/e2e/servers/server_main.h"

using namespace norva;

namespace {

class TBenchButton : public TExtRegisteredObject, public TNorvaEventTarget {
public:
  void HandleExtEvent(TNorvaGUISession& session, const std::string&) override {
    session.AppendScript("O1.setText(\"" + session.EventParam("n") + "\")");
    session.AppendScript(
        "O2.setValue(\"the quick brown fox jumps over the lazy dog, the quick brown fox jumps over the lazy dog\")");
    session.AppendScript("O3.setDisabled(false);O4.show();O5.updateLayout();O6.focus(false,100)");
  }
};

class TBenchApplication : public TNorvaSessionApplication {
public:
  void Home(TNorvaGUISession& session) override {
    FPageRendered = true;
    if (!session.FindObject("O1")) session.AddToGarbage("O1", new TBenchButton);
    session.AppendScript("initMain()");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!testing::HasArguments(argc, 3, "bench_server <port> <folder> <session timeout ms>")) return 2;
  const std::string folder = argv[2];
  const int timeout = std::atoi(argv[3]);
  TNorvaGUISession::ApplicationFactory = [](TNorvaGUISession&) { return std::make_unique<TBenchApplication>(); };
  TNorvaModuleStartup s = testing::TestServerStartup(argv[1], folder + "/norvabench");
  s.ClassName = "TNorvaServerModule";
  s.OnCreate = [timeout](TNorvaGUIServerModule& m) {
    m.ServerLimits().MaxSessions = 0;
    m.ServerLimits().MaxRequests = 0;
    m.ServerLimits().MaxConnections = 4000;
    m.HTTPServerOptions().MaxPoolSize = 4000;
    m.SetSessionTimeout(timeout);
    m.SetOptions({});
    // The session benchmarks open hundreds of connections from 127.0.0.1; the
    // hostile-clients benchmark keeps the per-address limit to test it.
    if (std::getenv("BENCH_NO_PER_IP_LIMIT")) m.ServerLimits().MaxConnectionsPerIP = 0;
    if (std::getenv("BENCH_LOG_SESSIONS")) m.SetOptions({TNorvaServerOption::soLogSessionTerminate});
  };
  return testing::RunTestServer("bench_server", std::move(s), testing::TReadyLine::ReadyAndPort);
}
