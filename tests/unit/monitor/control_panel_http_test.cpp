// The control panel over real HTTP, inside the application's own server on a
// free 127.0.0.1 port: the frame of its sessions (title, timeout, form, the
// main module's hooks), the loopback rule, the 24 sessions beyond
// MaxSessions, and the password login with its back-off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "core/session_manager.h"
#include "monitor/password_hash.h"
#include "monitor/server_monitor.h"
#include "server/server_module.h"
#include "session/gui_session.h"
#include "session/main_module.h"
#include "session/session_setup.h"
#include "support/http_client.h"
#include "support/log_lines.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client elsewhere, as a proxy on this machine reports it.
const std::string kRemote = "X-Forwarded-For: 203.0.113.9\r\n";

// Global counters, because the hook lambdas installed in SetUp capture nothing. SetUp sets both to
// zero after the wrapped classes are installed, and the tests read them to see how often the panel
// called the main module's create and update hooks.
std::atomic<int> gCreateHooks{0}, gUpdateHooks{0};

// Each test gets a complete server module of its own, with logs in a per-process temporary folder
// and the monitor installed into the startup before the module is built. Subclasses change only
// the command-line arguments, through Arguments().
class ControlPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder is named after the process id so that parallel test processes keep apart. It is
    // cleared first so that log lines left by an earlier run cannot satisfy Logged.
    dir = fs::temp_directory_path() / ("norva_monitor_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    RegisterAppResources();
    RegisterApplicationClasses();
    // The application's main module, with the control panel's hooks counted.
    TNorvaApplicationClasses classes = ApplicationClasses();
    // The original factory is copied into the wrapper so that the wrapper can delegate to it and
    // then attach the two counting hooks to every main module it returns. The wrapped classes must
    // be set before the module creates any session.
    auto create = classes.CreateMainModule;
    classes.CreateMainModule = [create](TNorvaGUISession& s) {
      auto mm = create(s);
      mm->OnServerMonitorCreate = [](TNorvaGUISession&) { ++gCreateHooks; };
      mm->OnServerMonitorUpdate = [](TNorvaGUISession&) { ++gUpdateHooks; };
      return mm;
    };
    SetApplicationClasses(std::move(classes));
    gCreateHooks = gUpdateHooks = 0;
    // A port free a moment ago may be taken meanwhile (or held by a closing
    // connection of a busy machine): a few more tries.
    for (int attempt = 0; attempt < 20 && !module; ++attempt) {
      port = test::FreePort();
      TNorvaModuleStartup s;
      s.Arguments = Arguments();
      s.Arguments.push_back("/port=" + std::to_string(port));
      s.ProgramFile = (dir / "norvaprint").string();
      s.ClassName = "TNorvaServerModule";
      s.StoredResource = "NorvaServerModule";
      UseNorvaGUISessions(s);
      // The startup carries the monitor into the module. The monitor is therefore declared before
      // the module, so that it is destroyed after it.
      monitor.Install(s);
      module = std::make_unique<TNorvaGUIServerModule>(s);
      // A module whose server did not start is dropped, which keeps the loop going. After 20
      // failed attempts the module stays null and the assertion below fails the test.
      if (!module->ServerStarted()) module.reset();
    }
    ASSERT_TRUE(module) << "the server did not start";
  }
  // Extra startup arguments. SetUp appends "/port=..." after them, so a subclass's arguments come
  // first.
  virtual std::vector<std::string> Arguments() const { return {}; }
  void TearDown() override {
    // The module is destroyed before the folder is removed, so the server has stopped before its
    // log files go away.
    module.reset();
    fs::remove_all(dir);
  }

  test::HttpResponse Get(const std::string& path, const std::string& headers = "") {
    // Each request opens a new connection and sends a browser-like User-Agent. The headers text
    // must end every header with CRLF, as kRemote does, because only the blank line that closes
    // the request is appended after it.
    test::HttpConnection c(port, 30000);
    return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Chrome/120\r\n" +
                     headers + "\r\n");
  }
  // The client name a page registered for a control.
  static std::string ClientName(const std::string& page, const std::string& control) {
    std::smatch m;
    // The pattern looks for the page's _cdo_ registration call for the quoted control name and
    // captures the O-prefixed hexadecimal identifier. The control name goes into the regex
    // unescaped, so it must be a plain identifier. On no match the failure is non-fatal, and the
    // caller goes on with an empty name.
    if (!std::regex_search(page, m, std::regex("_cdo_\\(\"" + control + "\",(O[0-9A-F]+),null,"))) {
      ADD_FAILURE() << "no " << control << " in the page";
      return "";
    }
    return m[1].str();
  }
  // An event request of the browser runtime (AJAX).
  test::HttpResponse Click(const test::HttpResponse& page, int seq, const std::string& button,
                           const std::string& extra = "", const std::string& headers = "") {
    const std::string obj = ClientName(page.body, button);
    // The session id comes from the page's session_id header, and the control's client name is
    // sent as both Obj and this. The tests number the clicks on one page 0, 1, 2 in order. The
    // extra text is appended raw, so it must start with '&' and be URL-encoded, as the password
    // helper below is.
    return Get("/HandleEvent?_S_ID=" + page.Header("session_id") + "&IsEvent=1&Obj=" + obj + "&Evt=click&this=" + obj +
                   "&_seq_=" + std::to_string(seq) + extra,
               "X-Requested-With: XMLHttpRequest\r\n" + headers);
  }
  // Script text with the escapes of HTML in string literals undone.
  static std::string Unescaped(std::string s) {
    // Each pair is replaced over the whole string before the next pair is handled. p moves past
    // the inserted text, so a replacement is never rescanned. For example, \x3Cspan
    // id=\"mon-sessions\"\x3E becomes <span id="mon-sessions">.
    for (const auto& [from, to] : {std::pair{"\\x3C", "<"}, {"\\x3E", ">"}, {"\\\"", "\""}})
      for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += std::string(to).size())
        s.replace(p, std::string(from).size(), to);
    return s;
  }
  // The tests use this to walk every session and to wake the housekeeping pass.
  TNorvaGUISessionManager& Manager() { return *dynamic_cast<TNorvaGUISessionManager*>(module->SessionManager()); }
  bool Logged(const std::string& text) {
    // The log files in the fixture's folder are read again on every call. The result is true when
    // any line contains the text as a substring.
    for (const std::string& line : test::ReadLogLines(dir))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path dir;
  int port = 0;
  TNorvaServerMonitor monitor;  // outlives the module
  // Null between failed start attempts. TearDown resets it explicitly, before the folder is
  // removed.
  std::unique_ptr<TNorvaGUIServerModule> module;
};

TEST_F(ControlPanelTest, ASessionOfItsOwnWithTheTitleTimeoutFormAndHooks) {
  const test::HttpResponse page = Get("/server");
  ASSERT_EQ(page.status, 200);
  const std::string id = page.Header("session_id");
  ASSERT_FALSE(id.empty()) << page.body;
  EXPECT_NE(page.body.find("<title>New Application - NorvaGUI Server</title>"), std::string::npos);
  EXPECT_NE(page.body.find("\"LabelStatus\""), std::string::npos) << "the panel form is the page's form";
  int timeout = 0, panels = 0;
  // IsControlPanel() converts to 0 or 1, so panels counts the panel sessions among all sessions.
  // timeout is taken from the session whose id the page returned.
  Manager().Sessions().ForEachSession([&](TNorvaManagedSession& s) {
    if (s.SessionIdentifier() == id) timeout = s.SessionTimeout();
    panels += s.IsControlPanel();
  });
  EXPECT_EQ(timeout, 60000);
  EXPECT_EQ(panels, 1);
  EXPECT_EQ(gCreateHooks, 1);
  EXPECT_EQ(gUpdateHooks, 1) << "the first figures";
  // The figures sit in script string literals with '<', '>' and '"' escaped, so the page is
  // unescaped before the span markup is matched.
  const std::string first = Unescaped(page.body);
  EXPECT_NE(first.find("<span id=\"mon-sessions\">0</span> alive, 0 created"), std::string::npos);
  EXPECT_NE(first.find("<span id=\"mon-requests\">0</span> handled"), std::string::npos);
  // Each refresh runs the update hook once more: the count is 1 after the page, 2 after this click
  // and 3 after the next one.
  EXPECT_EQ(Click(page, 0, "ButtonRefresh").status, 200);
  EXPECT_EQ(gUpdateHooks, 2);
  // One application page: the figures count it, and none of the panel's
  // own page and refreshes.
  ASSERT_EQ(Get("/").status, 200);
  // Sequence 1 follows the 0 used by the first click on this page.
  const std::string refreshed = Unescaped(Click(page, 1, "ButtonRefresh").body);
  EXPECT_NE(refreshed.find("<span id=\"mon-sessions\">1</span> alive, 1 created"), std::string::npos) << refreshed;
  EXPECT_NE(refreshed.find("<span id=\"mon-requests\">1</span> handled"), std::string::npos);
  EXPECT_EQ(gUpdateHooks, 3);
}

TEST_F(ControlPanelTest, WithoutAPasswordOnlyLoopbackClientsReachIt) {
  const test::HttpResponse remote = Get("/server", kRemote);
  EXPECT_EQ(remote.status, 200);
  EXPECT_TRUE(remote.Header("session_id").empty());
  EXPECT_NE(remote.body.find("Invalid session or session Timeout. (Invalid URI: /server )"), std::string::npos)
      << remote.body;
  EXPECT_TRUE(Logged("[127.0.0.1,203.0.113.9]:Server monitor refused"));
  // A local page's session does not answer a remote request either.
  const test::HttpResponse page = Get("/server");
  ASSERT_FALSE(page.Header("session_id").empty());
  // The local page's session id is reused with the remote header. The server answers as if the
  // session did not exist, with no panel content.
  const test::HttpResponse stolen = Click(page, 0, "ButtonRefresh", "", kRemote);
  EXPECT_NE(stolen.body.find("(Session not found: " + page.Header("session_id") + " )"), std::string::npos)
      << stolen.body;
  EXPECT_EQ(stolen.body.find("LabelStatus"), std::string::npos);
  // The same click without the header still answers 200 with sequence number 0.
  EXPECT_EQ(Click(page, 0, "ButtonRefresh").status, 200);
}

TEST_F(ControlPanelTest, AnEndedSessionAnswersItsNextRequestWithTheTerminationPageInsteadOfRunningIt) {
  const test::HttpResponse app = Get("/");
  const std::string id = app.Header("session_id");
  const test::HttpResponse panel = Get("/server");
  ASSERT_FALSE(id.empty());
  // Only the application session can be ended. Both the panel's own id and an unknown id make
  // EndSession return false.
  EXPECT_FALSE(monitor.EndSession(panel.Header("session_id"))) << "only application sessions";
  EXPECT_FALSE(monitor.EndSession("nosuchsession12345"));
  ASSERT_TRUE(monitor.EndSession(id));
  // The click on the ended session gets a script that rewrites the whole document with the
  // termination page. The handler's own output, which reads NorvaEdit_ip, is absent.
  const test::HttpResponse next = Click(app, 0, "NorvaButton4");
  EXPECT_NE(next.body.find("_clat_();var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write("),
            std::string::npos)
      << next.body;
  EXPECT_NE(next.body.find("Web session terminated."), std::string::npos);
  EXPECT_EQ(next.body.find("MainForm.NorvaEdit_ip.getValue()"), std::string::npos) << "the click's handler did not run";
  EXPECT_TRUE(Logged("Session <" + id + "> ended from the server monitor."));
}

TEST_F(ControlPanelTest, TwentyFourPanelSessionsOpenBeyondMaxSessions) {
  // With room for one session, the first application page gets a session id and the second is
  // refused with Current= 1.
  module->ServerLimits().MaxSessions = 1;
  ASSERT_FALSE(Get("/").Header("session_id").empty());
  EXPECT_NE(Get("/").body.find("Can not create more sessions: [Max= 1, Current= 1]"), std::string::npos);
  // Panel sessions are not held to MaxSessions. Twenty-four of them open, making 1 application
  // session plus 24 panel sessions.
  for (int i = 0; i < 24; ++i) ASSERT_FALSE(Get("/server").Header("session_id").empty()) << "panel session " << i + 1;
  const test::HttpResponse over = Get("/server");
  EXPECT_TRUE(over.Header("session_id").empty());
  // The 25th panel request is refused. The message counts all 25 live sessions against Max= 1.
  EXPECT_NE(over.body.find("Can not create more sessions: [Max= 1, Current= 25]"), std::string::npos) << over.body;
}

TEST_F(ControlPanelTest, WithAPasswordTheLoginComesFirstIsSlowedDownAfterAFailureAndHoldsForItsSessionOnly) {
  // Once a password hash is set, every client, loopback or not, gets the login form before the
  // panel.
  module->SetMonitorPasswordHash(MakeMonitorPasswordHash("open sesame", 1000));
  const test::HttpResponse login = Get("/server", kRemote);
  ASSERT_FALSE(login.Header("session_id").empty()) << "any client reaches the login";
  EXPECT_NE(login.body.find("\"EditPassword\""), std::string::npos);
  EXPECT_EQ(login.body.find("LabelStatus"), std::string::npos);
  const std::string edit = ClientName(login.body, "EditPassword");
  const auto password = [&](const std::string& p) { return "&_fp_=" + edit + "%3D" + p; };

  const test::HttpResponse wrong = Click(login, 0, "ButtonLogin", password("sesame"), kRemote);
  EXPECT_NE(wrong.body.find("Wrong password. Try again in 1 s."), std::string::npos) << wrong.body;
  EXPECT_TRUE(Logged("[127.0.0.1]:Server monitor login failed: wrong password."));
  // Even the right password is refused while the back-off runs, and the panel is not shown.
  const test::HttpResponse soon = Click(login, 1, "ButtonLogin", password("open%20sesame"), kRemote);
  EXPECT_NE(soon.body.find("Too soon: try again in 1 s."), std::string::npos) << soon.body;
  EXPECT_EQ(soon.body.find("LabelStatus"), std::string::npos);

  // 1100 ms is the one-failure back-off of 1000 ms plus a margin.
  std::this_thread::sleep_for(1100ms);  // the back-off of one failure
  // Writes a log line that names the login's full session id, so the panel's log view has an
  // identifier to shorten.
  module->Log("", "Session <" + login.Header("session_id") + "> is named in this line.");
  const test::HttpResponse right = Click(login, 2, "ButtonLogin", password("open%20sesame"), kRemote);
  EXPECT_NE(right.body.find("\"LabelStatus\""), std::string::npos) << right.body;
  // Log lines that name sessions reach a remote viewer shortened.
  EXPECT_NE(Unescaped(right.body).find("Session <" + ShortSessionId(login.Header("session_id")) + "> is named"),
            std::string::npos);
  // The full identifier appears nowhere in the remote viewer's answer.
  EXPECT_EQ(right.body.find(login.Header("session_id")), std::string::npos);

  // Another page starts at the login again.
  const test::HttpResponse other = Get("/server");
  EXPECT_NE(other.body.find("\"EditPassword\""), std::string::npos);
  EXPECT_EQ(other.body.find("LabelStatus"), std::string::npos);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

class NodeControlPanelTest : public ControlPanelTest {
protected:
  // Startup arguments for node mode with node id 3. The fixture appends the port after them.
  std::vector<std::string> Arguments() const override { return {"/mode=node", "/node_id=3"}; }
};

// Behind the front server the client's address comes in Norva-remoteip.
TEST_F(NodeControlPanelTest, TheForwardedClientAddressDecidesAndADrainedNodeEndsWhenItsLastSessionHasGone) {
  EXPECT_NE(Get("/server", "Norva-remoteip: 10.1.2.3\r\n").body.find("(Invalid URI: /server )"), std::string::npos);
  const test::HttpResponse app = Get("/");
  ASSERT_FALSE(app.Header("session_id").empty());

  ASSERT_TRUE(monitor.DrainNode());
  // After the drain a new application page is answered with status 700 instead of a session. The
  // panel still opens.
  EXPECT_EQ(Get("/").status, 700) << "no new application session";
  EXPECT_FALSE(Get("/server").Header("session_id").empty()) << "the drain is watched from the panel";
  monitor.Sample();
  // One application session is still alive, so sampling does not request termination.
  EXPECT_FALSE(module->TerminationRequested()) << "one application session is left";

  Manager().Sessions().ForEachSession([&](TNorvaManagedSession& s) {
    // Only application sessions are scheduled for termination, so the panel session opened above
    // stays.
    if (!s.IsControlPanel()) s.ScheduleTermination(0, 3);
  });
  // Wakes the manager's housekeeping so it does not sleep through its round before removing the
  // scheduled session.
  Manager().WakeUp();
  // The housekeeping pass removes it within its 5-second round.
  for (int i = 0; i < 300 && !module->TerminationRequested(); ++i) {
    std::this_thread::sleep_for(50ms);
    monitor.Sample();
  }
  EXPECT_TRUE(module->TerminationRequested());
  // The log line's bracket is empty and names the node as Node-3.
  EXPECT_TRUE(Logged("[]:Node-3, drained: Terminate Started."));
}

}  // namespace
}  // namespace norva
