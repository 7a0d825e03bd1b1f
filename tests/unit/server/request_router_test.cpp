// Request routing over real HTTP: the server module on a free 127.0.0.1 port
// with the router as its request handler and a recording session host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "server/exceptions.h"
#include "server/file_server.h"
#include "server/js_text.h"
#include "server/request_router.h"
#include "server/server_module.h"
#include "support/http_client.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session stub that answers each request with its identifier and the request document, so a
// response body shows which session the router chose. SetStartFacts keeps what the router passed,
// so tests can check the host, URL path and secure flag.
class TRecordedSession : public TNorvaHostedSession {
public:
  explicit TRecordedSession(std::string id) : FId(std::move(id)) {}
  const std::string& SessionIdentifier() const override { return FId; }
  void SetStartFacts(const TNorvaSessionStartFacts& facts) override { Facts = facts; }
  void HandleRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) override {
    response.SetContentText("session " + FId + " " + request.Document());
  }
  TNorvaSessionStartFacts Facts;

private:
  std::string FId;
};

// Sessions "S1", "S2", ... created by the router; every call is recorded.
class TRecordingHost : public TNorvaSessionHost {
public:
  // For an unknown id, returns null with mismatch false. For a known id with a non-empty address
  // that differs from the one recorded at creation, sets mismatch and returns null. An empty
  // address skips the comparison; the router passes one when several addresses per session are
  // allowed (see SessionBoundToAnotherAddress).
  TNorvaHostedSession* FindSession(const std::string& id, const std::string& address, bool& mismatch) override {
    std::lock_guard<std::mutex> g(FLock);
    mismatch = false;
    auto it = FSessions.find(id);
    if (it == FSessions.end()) return nullptr;
    if (!address.empty() && address != FAddress[id]) {
      mismatch = true;
      return nullptr;
    }
    // Each session handed out counts as busy until ClearSessionBusy. The router tests check that
    // the count falls back to zero.
    ++Busy;
    return it->second.get();
  }
  // Ids come from the map size ("S" + size + 1), so they follow creation order as long as nothing
  // is removed, which this host never does. A reserved creation uses up its reservation before the
  // purge check, so a creation refused by a purged node does not leave a place held.
  TNorvaHostedSession* CreateSession(const std::string& ip, bool, bool reserved) override {
    std::lock_guard<std::mutex> g(FLock);
    if (reserved) --Reserved;
    if (Purged) throw ENorvaNodePurgedException("Node is purged!");
    std::string id = "S" + std::to_string(FSessions.size() + 1);
    FSessions[id] = std::make_unique<TRecordedSession>(id);
    // When ForcedAddress is set, the session is bound to it instead of the client's address, so
    // the next lookup from this client mismatches.
    FAddress[id] = ForcedAddress.empty() ? ip : ForcedAddress;
    Calls.push_back("create " + ip);
    ++Busy;
    return FSessions[id].get();
  }
  // Live sessions plus outstanding reservations are counted against maxSessions; a value of zero
  // or below means no limit. current returns that count for the refusal text. For example, with
  // MaxSessions 2 and two sessions, current is 2 and the answer is false, which gives "[Max= 2,
  // Current= 2]".
  bool ReserveSession(int maxSessions, int& current) override {
    std::lock_guard<std::mutex> g(FLock);
    current = static_cast<int>(FSessions.size()) + Reserved;
    if (maxSessions > 0 && current >= maxSessions) return false;
    ++Reserved;
    return true;
  }
  // Gives back a place the router reserved but then did not fill; the limit and flood tests check
  // that Reserved returns to 0.
  void CancelReservation() override {
    std::lock_guard<std::mutex> g(FLock);
    --Reserved;
  }
  int ReservedSnapshot() {
    std::lock_guard<std::mutex> g(FLock);
    return Reserved;
  }
  void ClearSessionBusy(TNorvaHostedSession*) override {
    std::lock_guard<std::mutex> g(FLock);
    --Busy;
  }
  // Terminations are only recorded and no session is removed, so SessionCount still includes
  // terminated sessions.
  void TerminateSessionsOfAddress(const std::string& ip) override { Record("terminate-address " + ip); }
  void TerminateSessionById(const std::string& id) override { Record("terminate-id " + id); }
  int SessionCount() override {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FSessions.size());
  }
  int ControlPanelSessionCount() override { return 0; }
  // Takes no lock itself: SessionCount and IsPurged lock FLock, and locking here as well would
  // lock the non-recursive mutex twice.
  std::string StatusText() override {
    return "count=" + std::to_string(SessionCount()) + ";purged=" + (IsPurged() ? "true" : "false");
  }
  std::string SessionListText() override {
    std::lock_guard<std::mutex> g(FLock);
    std::string s;
    for (auto& [id, _] : FSessions) s += id + ";";
    return s;
  }
  std::string RemovedSessionsReport() override { return "gone1;gone2"; }
  void AcknowledgeRemovedSessions() override { Record("ack"); }
  bool IsPurged() override {
    std::lock_guard<std::mutex> g(FLock);
    return Purged;
  }
  void SetPurged(bool p) override {
    std::lock_guard<std::mutex> g(FLock);
    Purged = p;
  }
  void Record(const std::string& c) {
    std::lock_guard<std::mutex> g(FLock);
    Calls.push_back(c);
  }
  std::vector<std::string> CallsSnapshot() {
    std::lock_guard<std::mutex> g(FLock);
    return Calls;
  }
  int BusySnapshot() {
    std::lock_guard<std::mutex> g(FLock);
    return Busy;
  }
  // The pointer is owned by FSessions and stays valid because this host never erases sessions.
  TRecordedSession* Session(const std::string& id) {
    std::lock_guard<std::mutex> g(FLock);
    return FSessions.count(id) ? FSessions[id].get() : nullptr;
  }

private:
  // Guards every field below it, since the router calls the host from server threads while the
  // test reads it.
  std::mutex FLock;
  std::map<std::string, std::unique_ptr<TRecordedSession>> FSessions;
  std::map<std::string, std::string> FAddress;
  std::vector<std::string> Calls;
  int Busy = 0;
  int Reserved = 0;
  bool Purged = false;

public:
  std::string ForcedAddress;  // address recorded for new sessions instead of the client's
};

// The wrapper the router puts around a full page: a script that writes the quoted HTML into the
// document. Page builds expected bodies the same way.
const char kPageStart[] =
    "<script type=\"text/javascript\">var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(";
const char kPageEnd[] = ");dc.close();</script>";

class RouterTest : public ::testing::Test {
protected:
  // The folder name includes the process id and the test name so that separate runs and tests do
  // not share files. files/a.txt is the file the file handler serves.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norva_router_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    std::ofstream(dir / "files" / "a.txt") << "file a";
  }
  // The module is destroyed first, so the server has stopped before its log and file folders are
  // deleted.
  void TearDown() override {
    module.reset();
    fs::remove_all(dir);
  }
  // configure runs on the module before the router is built. The router is created inside
  // OnCreate, where the module reference exists, and installed as the module's request handler,
  // with file requests passed to the module's file server. The host is a fixture member, so its
  // sessions survive a module.reset() followed by another Start.
  void Start(std::function<void(TNorvaGUIServerModule&)> configure = nullptr, std::vector<std::string> args = {}) {
    port = test::FreePort();
    TNorvaModuleStartup s;
    s.Arguments = {"/port=" + std::to_string(port)};
    for (auto& a : args) s.Arguments.push_back(a);
    s.ProgramFile = (dir / "norvatest").string();
    s.ClassName = "TNorvaServerModule";
    s.OnCreate = [this, configure](TNorvaGUIServerModule& m) {
      if (configure) configure(m);
      router = std::make_unique<TNorvaRequestRouter>(m, host);
      router->FileHandler = [&m](TIdHTTPRequestInfo& rq, TIdHTTPResponseInfo& rs) {
        m.FileServer().HandleFileRequest(rq, rs);
      };
      m.RequestHandler = [this](TIdContext& c, TIdHTTPRequestInfo& rq, TIdHTTPResponseInfo& rs) {
        router->HandleHTTPCommand(&c, rq, rs);
      };
    };
    module = std::make_unique<TNorvaGUIServerModule>(s);
  }
  // Each call opens a new connection. Every extra header must end in CRLF, and the final CRLF
  // closes the header block.
  test::HttpResponse Get(const std::string& path, const std::string& headers = "") {
    test::HttpConnection c(port, 20000);
    return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  static std::string Page(const std::string& html) { return kPageStart + QuoteJSText(html) + kPageEnd; }
  // The expected body of the router's short message page, which holds the message and a restart
  // link to url.
  static std::string ShortPage(const std::string& message, const std::string& url = "/") {
    return Page("<html>\r\n<body bgcolor=\"#dfe8f6\">\r\n<p style=\"text-align:center;color:#0000A0\">" + message +
                "</p>\r\n<p style=\"text-align:center;color:#A05050\"><a href=\"" + url +
                "\">Restart application</a></p>\r\n</body>\r\n</html>\r\n");
  }
  // Scans every regular file under dir/log recursively. Passing error_code makes a log folder that
  // does not exist yet count as zero matches instead of throwing.
  int CountLogged(const std::string& text) {
    int n = 0;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir / "log", ec)) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  bool Logged(const std::string& text) { return CountLogged(text) > 0; }

  fs::path dir;
  int port = 0;
  TRecordingHost host;
  std::unique_ptr<TNorvaRequestRouter> router;
  std::unique_ptr<TNorvaGUIServerModule> module;
};

TEST_F(RouterTest, SessionsAreFoundCreatedOrRefusedByDocument) {
  Start();
  // The root document without identifier creates a session and hands it the request.
  test::HttpResponse first = Get("/");
  EXPECT_EQ(first.body, "session S1 /");
  EXPECT_EQ(first.Header("content-type"), "text/html; charset=utf-8");
  // An identifier in "_S_ID", inside "_fp_", or inside the Base64 exec URL finds it.
  EXPECT_EQ(Get("/HandleEvent?_S_ID=S1&IsEvent=1").body, "session S1 /HandleEvent");
  EXPECT_EQ(Get("/HandleEvent?_fp_=a%3D1%26_S_ID%3DS1%26b%3D2").body, "session S1 /HandleEvent");
  EXPECT_EQ(Get("/HandleEvent?--EXECURL--=" + std::string("SGFuZGxlRXZlbnQ/X1NfSUQ9UzEmeD0x")).body,
            "session S1 /HandleEvent");  // "HandleEvent?_S_ID=S1&x=1"
  // An unknown identifier with the root document creates a new session.
  EXPECT_EQ(Get("/?_S_ID=nosuch").body, "session S2 /");
  // Any other document needs a live session.
  EXPECT_EQ(Get("/index").body, ShortPage("Invalid session or session Timeout. (Invalid URI: /index )"));
  EXPECT_EQ(Get("/HandleEvent?_S_ID=nosuch&IsEvent=1").body,
            ShortPage("Invalid session or session Timeout. (Session not found: nosuch )"));
  // An exception message is HTML text, never markup.
  EXPECT_EQ(Get("/x%3Cb%3E").body.find("<b>"), std::string::npos);
  // For AJAX requests the page is replaced without a script element.
  test::HttpResponse ajaxInvalid = Get("/index", "X-Requested-With: XMLHttpRequest\r\n");
  EXPECT_EQ(ajaxInvalid.body.rfind("_clat_();var w=window;var dc=w.document;", 0), 0u) << ajaxInvalid.body;
  // DUMMYTEST ends quietly without a session.
  test::HttpResponse dummy = Get("/DummyTest");
  EXPECT_EQ(dummy.status, 200);
  EXPECT_EQ(host.SessionCount(), 2);
  EXPECT_EQ(host.BusySnapshot(), 0);  // every session obtained was released
  // The category of the log line is the client address in brackets.
  EXPECT_TRUE(
      Logged("[127.0.0.1]:ENorvaSessionException : Invalid session or session Timeout. (Invalid URI: /index )"));
}

TEST_F(RouterTest, SessionBoundToAnotherAddress) {
  host.ForcedAddress = "10.9.9.9";
  Start([](TNorvaGUIServerModule& m) { m.SetAllowMultiIP(false); });
  Get("/");
  EXPECT_EQ(Get("/HandleEvent?_S_ID=S1").body,
            ShortPage("Invalid session or session Timeout. (Session IP Address Mismatch)"));
  module.reset();
  Start();  // multi-address access allowed: the address is not compared
  EXPECT_EQ(Get("/HandleEvent?_S_ID=S1").body, "session S1 /HandleEvent");
}

// With restart-on-timeout set, an AJAX request for an unknown session gets a script that redirects
// to the Referer. The quote inside the Referer comes back escaped as a script string.
TEST_F(RouterTest, AjaxErrorsAndTheRestartScript) {
  Start([](TNorvaGUIServerModule& m) {
    auto o = m.Options();
    o.insert(TNorvaServerOption::soRestartSessionOnTimeout);
    m.SetOptions(o);
    m.ExOptions().XFrameOptions = TNorvaXFrameOptions::uxoSameOrigin;
  });
  const std::string ajax = "X-Requested-With: XMLHttpRequest\r\nReferer: http://h/app\"x\r\n";
  test::HttpResponse reload = Get("/HandleEvent?_S_ID=old1&IsEvent=1", ajax);
  EXPECT_EQ(reload.body,
            "_clat_();window.onunload=null;window.onbeforeunload=null;window.location=\"http://h/app\\\"x\";");
  // A repeat within five minutes gets an empty script string.
  EXPECT_EQ(Get("/HandleEvent?_S_ID=old1&IsEvent=1", ajax).body, "\"\"");
  // The X-Frame-Options choice made through ExOptions shows up as a response header.
  EXPECT_EQ(Get("/").Header("x-frame-options"), "SAMEORIGIN");
}

// MaxSessions 2 admits two root requests. The third is answered with status 200 and the exception
// page in the script wrapper, not with an error status.
TEST_F(RouterTest, SessionLimit) {
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().MaxSessions = 2; });
  Get("/");
  Get("/");
  test::HttpResponse third = Get("/");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body.rfind(kPageStart, 0), 0u);
  EXPECT_NE(third.body.find("An Exception has occured in application:"), std::string::npos);
  EXPECT_NE(third.body.find("Can not create more sessions: [Max= 2, Current= 2]"), std::string::npos);
  EXPECT_EQ(host.SessionCount(), 2);
  EXPECT_EQ(host.ReservedSnapshot(), 0);  // the refused place was given back
  EXPECT_EQ(module->Stats().LimitRefusals[static_cast<size_t>(TNorvaLimitRefusal::MaxSessions)].load(), 1);
}

// The 60000 window is longer than the whole loop, so after the first session every later root
// request from this address is refused.
TEST_F(RouterTest, RepeatedRefusalsAreLoggedOnce) {
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().AntiFloodPerIP = 60000; });
  Get("/");
  for (int i = 0; i < 50; ++i)
    EXPECT_NE(Get("/").body.find("Session flood detected, IP: 127.0.0.1"), std::string::npos);
  // Fifty refusals, one line; the repeats are summarised once the interval is over.
  EXPECT_EQ(CountLogged("Session flood detected, IP: 127.0.0.1"), 1);
  EXPECT_EQ(host.ReservedSnapshot(), 0);
  // The log summarises, the metrics count every refusal.
  EXPECT_EQ(module->Stats().LimitRefusals[static_cast<size_t>(TNorvaLimitRefusal::Flood)].load(), 50);
}

// The window is 2000. The second request comes 1000 later and is refused; that restarts the
// window, so the third, 1500 later, is refused too. Only after 2100 of quiet is a new session
// created.
TEST_F(RouterTest, FloodDetectionSlides) {
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().AntiFloodPerIP = 2000; });
  EXPECT_EQ(Get("/").body, "session S1 /");
  std::this_thread::sleep_for(1000ms);
  EXPECT_NE(Get("/").body.find("Session flood detected, IP: 127.0.0.1"), std::string::npos);
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(Get("/").body.find("Session flood detected, IP: 127.0.0.1"), std::string::npos);
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(Get("/").body, "session S2 /");
}

// srOnePerIP ends the address's sessions before each creation; this host only records the call.
TEST_F(RouterTest, OneSessionPerAddressAndPerBrowser) {
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().SessionRestrict = TNorvaSessionRestrict::srOnePerIP; });
  Get("/");
  Get("/");
  EXPECT_EQ(host.CallsSnapshot(), (std::vector<std::string>{"terminate-address 127.0.0.1", "create 127.0.0.1",
                                                            "terminate-address 127.0.0.1", "create 127.0.0.1"}));
  module.reset();
  // srOnePerPC reads the previous session id from the NORVA_GUI_SESSION_ID cookie. It ends that
  // session by id before creating a new one and counts it as a OnePerPC refusal.
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().SessionRestrict = TNorvaSessionRestrict::srOnePerPC; });
  Get("/", "Cookie: a=1; NORVA_GUI_SESSION_ID=S1\r\n");
  EXPECT_EQ(host.CallsSnapshot().back(), "create 127.0.0.1");
  EXPECT_EQ(host.CallsSnapshot()[host.CallsSnapshot().size() - 2], "terminate-id S1");
  EXPECT_EQ(module->Stats().LimitRefusals[static_cast<size_t>(TNorvaLimitRefusal::OnePerPC)].load(), 1);
}

// A white list without the client refuses the root document but still serves files. A blocked
// client gets the same denial, and no session is created.
TEST_F(RouterTest, AddressListsSparesFiles) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetWhiteIPList({"10.0.0.1"});
    m.SetBlockedIPList({});
  });
  EXPECT_EQ(Get("/").body, Page("<html>Access denied 127.0.0.1.</html>"));
  test::HttpResponse file = Get("/files/a.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "file a");
  module.reset();
  Start([](TNorvaGUIServerModule& m) { m.SetBlockedIPList({"127.0.0.1"}); });
  EXPECT_EQ(Get("/").body, Page("<html>Access denied 127.0.0.1.</html>"));
  EXPECT_EQ(host.SessionCount(), 0);
}

// The file lies below a "$$$" folder. A range that starts past its 100 bytes gets the exception
// page with status 200 and no download headers. The valid range 90- returns the last 10 bytes.
TEST_F(RouterTest, RangeBeyondTheEndOfADownloadGetsTheExceptionPage) {
  fs::create_directories(dir / "files" / "dl" / "$$$");
  std::ofstream(dir / "files" / "dl" / "$$$" / "r.pdf") << std::string(100, 'r');
  Start();
  test::HttpResponse r = Get("/files/dl/$$$/r.pdf", "Range: bytes=5000-\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(kPageStart, 0), 0u) << r.body;
  EXPECT_NE(r.body.find("An Exception has occured in application:"), std::string::npos);
  EXPECT_NE(r.body.find("Range 5000- is beyond the end of r.pdf (100 bytes)"), std::string::npos);
  EXPECT_EQ(r.Header("content-disposition"), "");
  EXPECT_EQ(r.Header("content-encoding"), "");
  EXPECT_EQ(Get("/files/dl/$$$/r.pdf", "Range: bytes=90-\r\n").body, std::string(10, 'r'));
}

// "app" becomes "/app". The prefix is removed before the document reaches the session and is
// reported to the session in its start facts.
TEST_F(RouterTest, UrlPathPrefix) {
  Start([](TNorvaGUIServerModule& m) { m.SetUrlPath("app"); });
  EXPECT_EQ(Get("/app/").body, "session S1 /");
  EXPECT_EQ(Get("/app/HandleEvent?_S_ID=S1").body, "session S1 /HandleEvent");
  EXPECT_EQ(host.Session("S1")->Facts.UrlPath, "/app");
}

// The hook receives the document without its leading and trailing slashes and the parameters
// percent-decoded; the decoded bytes before "z" in b are dropped from the value. A hook that
// throws gets status 500 with the message HTML-escaped, and neither request creates a session.
TEST_F(RouterTest, ApplicationHooks) {
  std::vector<std::string> seen;
  Start([&seen](TNorvaGUIServerModule& m) {
    m.OnHTTPDocument = [&seen](const std::string& doc, const std::vector<std::string>& params, bool& handled,
                               TIdHTTPResponseInfo& rs, TIdHTTPRequestInfo&) {
      if (doc == "hook/doc") {
        seen = params;
        rs.SetContentText("hooked");
        handled = true;
      } else if (doc == "boom") {
        throw std::runtime_error("hook <failed>");
      }
    };
  });
  test::HttpResponse r = Get("/hook/doc/?a=x%20y&b=%E2%80%8Bz");
  EXPECT_EQ(r.body, "hooked");
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(seen, (std::vector<std::string>{"a=x y", "b=z"}));
  test::HttpResponse boom = Get("/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "<html> hook &lt;failed&gt; </html>");
  EXPECT_EQ(host.SessionCount(), 0);
}

// Outside node mode, control documents are invalid URIs. In node mode they are answered directly.
// "node_params@" carries name=value pairs separated by ";", and they are applied to the module's
// recycling settings.
TEST_F(RouterTest, ControlCommandsOnlyInNodeMode) {
  Start();
  EXPECT_EQ(Get("/node_info").body, ShortPage("Invalid session or session Timeout. (Invalid URI: /node_info )"));
  module.reset();
  Start(nullptr, {"/mode=node", "/node_id=3"});
  EXPECT_EQ(Get("/ping").body, "OK");
  EXPECT_EQ(Get("/node_info").body, "file_version=" + module->NorvaGUIVersion() +
                                        ";norva_version=" + module->NorvaGUIVersion() + ";ext_version=6.7.0");
  EXPECT_EQ(Get("/freed_sessions").body, "gone1;gone2");
  EXPECT_EQ(Get("/freed_sessions_rst").body, "OK");
  EXPECT_EQ(Get("/node_params@recycleaftersecs=77;enabled=false").body, "OK");
  EXPECT_EQ(module->NodeRecycling().RecycleAfterSecs, 77);
  EXPECT_FALSE(module->NodeRecycling().Enabled);
  // A page of the web monitor never sends commands.
  EXPECT_NE(Get("/ping", "Referer: http://h/server\r\n").body.find("(Invalid URI: /ping )"), std::string::npos);
  // Forwarded address of the front server.
  Get("/", "Norva-remoteip: 10.1.2.3\r\nNorva-Host: front:80\r\nNorva-SSL: TRUE\r\n");
  EXPECT_EQ(host.CallsSnapshot().back(), "create 10.1.2.3");
  EXPECT_EQ(host.Session("S1")->Facts.Host, "front:80");
  EXPECT_TRUE(host.Session("S1")->Facts.Secure);
  EXPECT_EQ(Get("/all_sessions").body, "S1;");
  // read_status@3 purges an empty node only; then new sessions get 700.
  EXPECT_EQ(Get("/read_status@3").body, "count=1;purged=false");
  EXPECT_EQ(Get("/terminate_node").body, "OK");
  EXPECT_TRUE(module->TerminationRequested());
  EXPECT_TRUE(Logged(" []:Node-3, Terminate Started."));  // no category
}

// Node 1 has no sessions, so read_status@3 purges it. The host then throws
// ENorvaNodePurgedException from CreateSession, and the router answers that with status 700.
TEST_F(RouterTest, PurgedNodeAnswers700) {
  Start(nullptr, {"/mode=node", "/node_id=1"});
  EXPECT_EQ(Get("/read_status@3").body, "count=0;purged=true");
  EXPECT_EQ(Get("/").status, 700);
}

}  // namespace
}  // namespace norva
