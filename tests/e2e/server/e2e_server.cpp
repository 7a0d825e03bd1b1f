// Server for the browser tests: the real server module with the session
// layer and a small application. Its bootstrap page loads Ext JS and the
// browser runtime from the server's own file roots; the application registers
// one object, T, whose events the tests send:
//   "run"     n=<id> [stall=<ms>]: records that event <id> ran (stalling the
//             handler the first time that id runs, when asked) and answers
//             script that records it in the page;
//   "report"  answers every id the handler ran, in the order it ran them.
//   e2e_server <port> <work folder> <install folder>
// The install folder holds norvagui/ext-6.7.0 and norvagui/norva-<version>.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/folders.h"
#include "server/js_text.h"
#include "server/server_module.h"
#include "server/stored_resource.h"
#include "session/event_target.h"
#include "session/ext_registered_object.h"
#include "session/gui_session.h"
#include "session/session_application.h"
#include "../servers/server_main.h"

using namespace norva;

namespace {

class TE2ETarget : public TExtRegisteredObject, public TNorvaEventTarget {
public:
  void HandleExtEvent(TNorvaGUISession& session, const std::string& eventName) override {
    if (eventName == "run") {
      const std::string n = session.EventParam("n");
      const int stall = std::atoi(session.EventParam("stall").c_str());
      // Requests of one session are processed one at a time under the
      // session lock, so the list needs no lock of its own.
      const bool first = FStalled.insert(n).second;
      if (first && stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
      FRan.push_back(n);
      session.AppendScript("window.__ran.push(" + QuoteJSText(n) + ")");
    } else if (eventName == "report") {
      std::string list;
      for (const std::string& n : FRan) list += (list.empty() ? "" : ",") + QuoteJSText(n);
      session.AppendScript("window.__server=[" + list + "]");
    }
  }

private:
  std::set<std::string> FStalled;
  std::vector<std::string> FRan;
};

// The bootstrap page has loaded Ext JS and the runtime and runs this once the
// application launches: it creates the test objects.
const char* const kInitialScript =
    "window.__ran=[];window.T={nm:'T'};_ajxflerr='Server unavailable, please try later';_showAjaxErr=true;"
    "window.__ready=true";

class TE2EApplication : public TNorvaSessionApplication {
public:
  void Home(TNorvaGUISession& session) override {
    FPageRendered = true;
    if (!session.FindObject("T")) session.AddToGarbage("T", new TE2ETarget);
    session.AppendScript(kInitialScript);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing::HasArguments(argc, 3, "e2e_server <port> <work folder> <install folder>")) return 2;
  const std::string folder = argv[2];
  const std::string install = argv[3];
  // The runtime's URL carries the build version, which the program reads from
  // its compiled-in resources; this server has none of those, so it registers
  // the same record from the source tree.
  static const std::string version = ReadFile(NORVA_SOURCE_DIR "/src/app/resources/BuildVersion.txt");
  RegisterEmbeddedResource("BuildVersion.txt", version);

  TNorvaGUISession::ApplicationFactory = [](TNorvaGUISession&) { return std::make_unique<TE2EApplication>(); };
  TNorvaModuleStartup s = testing::TestServerStartup(argv[1], folder + "/norvae2e");
  s.ClassName = "TNorvaServerModule";
  s.OnCreate = [install](TNorvaGUIServerModule& m) {
    m.Folders().SetInstallFolder(install);
    m.ServerLimits().MaxSessions = 0;
    m.ServerLimits().MaxRequests = 0;
    m.SetOptions({});
  };
  return testing::RunTestServer("e2e_server", std::move(s), testing::TReadyLine::ReadyAndPort);
}
