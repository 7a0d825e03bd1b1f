// A server for the browser tests of the page: the real server module, session
// layer and main module with a test main form that shows an Ext JS window, until the
// application's own forms exist. Usage: pages_test_server <port> <folder>;
// prints "READY" once it listens and ends on SIGTERM or SIGINT.
#include <memory>
#include <string>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "server/js_text.h"
#include "server/server_module.h"
#include "session/form_host.h"
#include "session/gui_session.h"
#include "session/main_module.h"
#include "server_main.h"

using namespace norva;

namespace {

class TWindowForm : public TNorvaFormHost {
public:
  explicit TWindowForm(TNorvaGUISession& session) : FSession(session) {}
  const std::string& FormClassName() const override { return FClass; }
  void ShowForm() override {
    FSession.AppendScript("Ext.create(\"Ext.window.Window\",{id:\"pagesTestWin\",title:" + QuoteJSText("Pages test") +
                          ",width:320,height:160,html:" + QuoteJSText("Session " + FSession.SessionIdentifier()) +
                          "}).show()");
  }

private:
  TNorvaGUISession& FSession;
  std::string FClass = "TWindowForm";
};

}  // namespace

int main(int argc, char** argv) {
  if (!testing::HasArguments(argc, 2, "pages_test_server <port> <folder>")) return 2;
  RegisterFormClass("TWindowForm", [](TNorvaGUISession& s) -> std::unique_ptr<TNorvaFormHost> {
    return std::make_unique<TWindowForm>(s);
  });
  // The application's own registrations (its resources, main module with
  // its stored settings), with the test form as the main form.
  RegisterAppResources();
  RegisterApplicationClasses();
  TNorvaApplicationClasses classes = ApplicationClasses();
  classes.MainFormClass = "TWindowForm";
  SetApplicationClasses(classes);

  TNorvaModuleStartup startup = testing::TestServerStartup(argv[1], std::string(argv[2]) + "/pagesserver");
  startup.OnCreate = [](TNorvaGUIServerModule& m) {
    m.SetOptions({TNorvaServerOption::soLogSessionCreate, TNorvaServerOption::soLogSessionTerminate});
  };
  return testing::RunTestServer("pages_test_server", std::move(startup), testing::TReadyLine::Ready);
}
