// Sessions over real HTTP: the server module with the session layer on a free
// 127.0.0.1 port, a test application whose registered object answers events
// with script, and event requests sent in order, out of order, repeated and
// with gaps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/session_manager.h"
#include "server/folders.h"
#include "server/js_text.h"
#include "server/server_module.h"
#include "session/ext_registered_object.h"
#include "session/event_target.h"
#include "session/gui_session.h"
#include "session/session_application.h"
#include "session/session_setup.h"
#include "support/http_client.h"
#include "support/log_lines.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the test application saw.
struct TAppLog {
  std::mutex lock;
  std::vector<std::string> events;  // "evt:n" in handling order
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

// A registered object that answers every event with one statement naming
// the event and the parameter "n"; the event "long" answers 2,000 characters,
// "big" more than a session may keep in memory.
class TTestButton : public TExtRegisteredObject, public TNorvaEventTarget {
public:
  explicit TTestButton(TAppLog& log) : FLog(log) {}
  std::thread::id FConnectionThread;
  void HandleExtEvent(TNorvaGUISession& session, const std::string& evt) override {
    const std::string n = session.EventParam("n");
    FLog.Add(evt + ":" + n);
    if (evt == "slow") std::this_thread::sleep_for(300ms);
    if (evt == "long" || evt == "big")
      session.AppendScript("O1.setValue(\"" +
                           std::string(evt == "big" ? TNorvaResponseCache::kSessionLimitBytes : 2000, 'x') + "\")");
    else if (evt == "fail")
      throw std::runtime_error("Handler failed");
    else if (evt == "facts")
      session.AppendScript("facts(" + QuoteJSText(session.GetRequestHeader("HTTP_ACCEPT_LANGUAGE")) + "," +
                           QuoteJSText(session.FLanguage) + "," + std::to_string(static_cast<int>(session.FBrowser)) +
                           ")");
    else if (evt == "data") {
      session.AppendScript("uiChanged()");
      session.SetResponse("[1,2]", false);
    } else if (evt == "logout")
      session.Logout();
    else if (evt == "thread")
      session.AppendScript(std::string("onWorker(") +
                           (std::this_thread::get_id() == FConnectionThread ? "false" : "true") + ")");
    else if (evt == "params") {
      std::string all;
      for (const std::string& line : session.EventParams()) all += line + "|";
      FLog.Add(all + session.EventParam("N") + "|" + session.EventParam("_FP_") + "|" + session.EventParam("lone"));
      // The handlers' reading by name: exact names, the first line, a piece
      // without "=" present with an empty value, escaped names decoded.
      std::string found;
      for (const char* name : {"n", "N", "_fp_", "lone", "\xC3\xA9", "missing"}) {
        std::string value = "?";
        found += session.FindEventParam(name, value) ? "[" + value + "]" : "-";
      }
      FLog.Add(found);
    } else if (evt != "quiet")
      session.AppendScript("O1.setText(" + QuoteJSText(evt + ":" + n) + ")");
  }

private:
  TAppLog& FLog;
};

class TTestApplication : public TNorvaSessionApplication {
public:
  explicit TTestApplication(TAppLog& log, bool sync = false) : FLog(log), FSync(sync) {}
  bool EnableSynchronousOperations() const override { return FSync; }
  void PrepareForEvent(TNorvaGUISession& session) override {
    // Remembers the connection thread, so that the handler can tell where it runs.
    if (auto* b = dynamic_cast<TTestButton*>(session.FindObject("O1")))
      b->FConnectionThread = std::this_thread::get_id();
  }
  void Home(TNorvaGUISession& session) override {
    FPageRendered = true;
    if (!session.FindObject("O1")) session.AddToGarbage("O1", new TTestButton(FLog));
    session.AppendScript("initMain()");
  }

private:
  TAppLog& FLog;
  bool FSync;
};

std::string Hex(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", n);
  return b;
}

class SessionHttpTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norva_sess_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    std::ofstream(dir / "files" / "a.txt") << "file a";
    TNorvaGUISession::ApplicationFactory = [this](TNorvaGUISession&) {
      return std::make_unique<TTestApplication>(app, synchronous);
    };
  }
  void TearDown() override {
    module.reset();
    TNorvaGUISession::ApplicationFactory = nullptr;
    fs::remove_all(dir);
  }

  void Start(std::function<void(TNorvaGUIServerModule&)> configure = nullptr, std::vector<std::string> extraArgs = {}) {
    // A port that was free a moment ago can be taken before the module binds
    // it when other programs open many connections: a start that could not
    // bind tries another port (and says so, instead of a failed send later).
    std::string lastError;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = test::FreePort();
      TNorvaModuleStartup s;
      s.Arguments = {"/port=" + std::to_string(port)};
      for (auto& a : extraArgs) s.Arguments.push_back(a);
      s.ProgramFile = (dir / "norvatest").string();
      s.ClassName = "TNorvaServerModule";
      s.OnCreate = [configure](TNorvaGUIServerModule& m) {
        m.SetOptions({TNorvaServerOption::soLogSessionCreate, TNorvaServerOption::soLogSessionTerminate});
        if (configure) configure(m);
      };
      UseNorvaGUISessions(s);
      module = std::make_unique<TNorvaGUIServerModule>(s);
      if (module->ServerStarted()) return;
      lastError = module->LastError();
      module.reset();
    }
    FAIL() << "the server did not start: " << lastError;
  }

  test::HttpResponse Get(const std::string& path, const std::string& headers = "") {
    test::HttpConnection c(port, 30000);
    return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  static std::string Ajax() { return "X-Requested-With: XMLHttpRequest\r\n"; }

  // GET "/" and the identifier of the new session.
  std::string NewSession() {
    test::HttpResponse r = Get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("_S_ID=\"_S_ID=" + r.Header("session_id") + "\";"), std::string::npos) << r.body;
    return r.Header("session_id");
  }
  test::HttpResponse Event(const std::string& id, int seq, const std::string& evt, const std::string& extra = "") {
    std::string path = "/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=" + evt;
    if (seq >= 0) path += "&_seq_=" + Hex(seq);
    return Get(path + extra, Ajax());
  }
  static std::string Answer(const std::string& evt, const std::string& n = "") {
    return "O1.setText(" + QuoteJSText(evt + ":" + n) + ");";
  }

  std::vector<std::string> LogLines() { return test::ReadLogLines(dir / "log"); }
  bool Logged(const std::string& line) { return test::LogHasLine(dir / "log", line); }
  bool LoggedPrefix(const std::string& prefix) {
    for (const auto& l : LogLines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Requests of the session counted as pending (waiting or running); -1
  // when there is no such session.
  int Pending(const std::string& id) {
    auto* manager = dynamic_cast<TNorvaGUISessionManager*>(module->SessionManager());
    if (!manager) return -1;
    bool mismatch = false;
    TNorvaManagedSession* s = manager->Sessions().FindSession(id, "", mismatch);
    const int n = s ? s->FPendingCount.load() : -1;
    manager->Sessions().ClearSessionBusy(s);
    return n;
  }
  template <class F>
  static bool WaitFor(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  fs::path dir;
  int port = 0;
  bool synchronous = false;
  TAppLog app;
  std::unique_ptr<TNorvaGUIServerModule> module;
};

TEST_F(SessionHttpTest, PageEventsAndRepeatsFromTheCache) {
  Start([](TNorvaGUIServerModule& m) {
    m.ExOptions().XFrameOptions = TNorvaXFrameOptions::uxoDeny;
    m.ConnectionFailureRecovery().FullSequenceLog = true;
  });
  test::HttpResponse page = Get("/");
  ASSERT_EQ(page.status, 200);
  const std::string id = page.Header("session_id");
  EXPECT_NE(page.body.find("initMain();"), std::string::npos);
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  EXPECT_EQ(page.Header("content-type").rfind("text/html", 0), 0u);

  for (int seq = 0; seq < 3; ++seq) {
    test::HttpResponse r = Event(id, seq, "click", "&n=" + std::to_string(seq));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Answer("click", std::to_string(seq)));
  }
  // The repeat of an answered request gets the identical answer without
  // running the handler again.
  test::HttpResponse again = Event(id, 1, "click", "&n=1&_f_=1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, Answer("click", "1"));
  EXPECT_EQ(app.Snapshot(), (std::vector<std::string>{"click:0", "click:1", "click:2"}));
  // The parameters reach the handler percent-decoded.
  EXPECT_EQ(Event(id, 3, "click", "&n=a%20b%C3%A9").body, Answer("click", "a b\xC3\xA9"));
  // Names are matched without regard to case, zero-width spaces are dropped,
  // and a form body is read like the query.
  EXPECT_EQ(Event(id, 4, "click", "&N=%E2%80%8Bz%E2%80%8B").body, Answer("click", "z"));
  {
    const std::string body = "IsEvent=1&&Obj=O1&Evt=click&_seq_=5&n=posted+%2B";
    test::HttpConnection c(port, 30000);
    test::HttpResponse r =
        c.Request("POST /HandleEvent?_S_ID=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Ajax() +
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
    EXPECT_EQ(r.body, Answer("click", "posted++"));  // "+" stays for the application
  }

  EXPECT_TRUE(Logged("[127.0.0.1]:Session <" + id + "> Created."));
  EXPECT_TRUE(Logged("[127.0.0.1]:iSeq: Id: 1, Evt: click, [" + id + "]"));
  EXPECT_TRUE(Logged("[127.0.0.1]:Processed: Id: 1, Evt: click, [" + id + "]"));
  EXPECT_TRUE(Logged("[127.0.0.1]:FLastSequence set:2"));
  EXPECT_TRUE(Logged("[127.0.0.1]:Failed Sequence Recovery: SeqId: 1, Event: click"));
  EXPECT_TRUE(Logged("[127.0.0.1]:Sequence sent from cache:  SeqId: 1"));
}

TEST_F(SessionHttpTest, ReorderedRequestsRunInSequenceOrder) {
  Start();
  const std::string id = NewSession();
  // Five requests sent last-first, each on its own connection, all at once.
  std::vector<test::HttpResponse> answers(5);
  std::vector<std::thread> threads;
  for (int seq = 4; seq >= 0; --seq) {
    threads.emplace_back([&, seq] { answers[seq] = Event(id, seq, "click", "&n=" + std::to_string(seq)); });
    std::this_thread::sleep_for(30ms);
  }
  for (auto& t : threads) t.join();
  for (int seq = 0; seq < 5; ++seq) {
    EXPECT_EQ(answers[seq].status, 200);
    EXPECT_EQ(answers[seq].body, Answer("click", std::to_string(seq)));
  }
  EXPECT_EQ(app.Snapshot(), (std::vector<std::string>{"click:0", "click:1", "click:2", "click:3", "click:4"}));
}

TEST_F(SessionHttpTest, GapWithRecoveryIsRejectedThenGivenUp) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetAjaxTimeout(2000);  // gives up after 3000 ms of failures
    m.ConnectionFailureRecovery().DetailedLog = true;
  });
  const std::string id = NewSession();
  ASSERT_EQ(Event(id, 0, "click").status, 200);
  // Sequence 1 never arrives. A repeat of 2 waits 2000 ms, then 401 without body.
  auto t0 = std::chrono::steady_clock::now();
  test::HttpResponse r1 = Event(id, 2, "click", "&_f_=1&_fs_=0&_fst_=time%20out&_ft_=true");
  EXPECT_EQ(r1.status, 401);
  EXPECT_EQ(r1.body, "");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1990ms);
  test::HttpResponse r2 = Event(id, 2, "click", "&_f_=1");
  EXPECT_EQ(r2.status, 401);
  EXPECT_EQ(r2.body, "");
  // More than 3000 ms after the first failure the gap is given up: "F", and
  // the session goes on after the received number.
  test::HttpResponse r3 = Event(id, 2, "click", "&_f_=1");
  EXPECT_EQ(r3.status, 401);
  EXPECT_EQ(r3.body, "F");
  test::HttpResponse next = Event(id, 3, "click", "&n=3");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, Answer("click", "3"));
  EXPECT_EQ(app.Snapshot(), (std::vector<std::string>{"click:", "click:3"}));

  EXPECT_TRUE(
      Logged("[127.0.0.1]:Failed Sequence Recovery: SeqId: 2, Event: click, Status: 0, StatusText: \"time "
             "out\", TimedOut: true, cQs: f:, s:, a:, r:"));
  EXPECT_TRUE(LoggedPrefix("[127.0.0.1]:Failed Sequence Recovery : TDiff:"));
  EXPECT_TRUE(Logged("[127.0.0.1]:Failed Sequence Reset to: 1"));
  EXPECT_TRUE(LoggedPrefix("[127.0.0.1]:Rejected Sequence : 2, Expected: 1, RecoverFailureTimeout: 3000, FTime: "));
  EXPECT_TRUE(LoggedPrefix("[127.0.0.1]:Missing Sequence: Exp:1, TDiff:"));
}

TEST_F(SessionHttpTest, GapWithoutRecoveryRunsAfterTheTimeoutAndLimitsPendingRequests) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetAjaxTimeout(3000);
    m.ConnectionFailureRecovery().Enabled = false;
  });
  const std::string id = NewSession();
  // Sequence 0 is missing; five requests after it wait, the sixth is refused.
  std::vector<test::HttpResponse> answers(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&, i] { answers[i] = Event(id, i + 1, "click", "&n=" + std::to_string(i + 1)); });
  // The five are waiting for sequence 0 (for 3000 ms; on a loaded machine
  // they may take a while to get there).
  EXPECT_TRUE(WaitFor([&] { return Pending(id) == kMaxPendingRequests; }, 2500ms));
  // The sixth is refused with the status the runtime retries (503 would end it).
  test::HttpResponse sixth = Event(id, 9, "click");
  EXPECT_EQ(sixth.status, kPendingLimitStatus);
  EXPECT_EQ(sixth.body, "");
  for (auto& t : threads) t.join();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_EQ(answers[i].body, Answer("click", std::to_string(i + 1)));
  }
  EXPECT_EQ(app.Snapshot().size(), 5u);
  EXPECT_TRUE(LoggedPrefix("[127.0.0.1]:Internal Error: SEQ WAIT TIMEOUT: "));
}

// Requests that wait for an earlier one sleep between their checks: they
// neither wake themselves nor each other when nothing was processed, so the
// process spends next to no processor time while they wait (two spinning
// waiters take more than a whole core).
TEST_F(SessionHttpTest, WaitingRequestsDoNotSpin) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetAjaxTimeout(1500);
    m.ConnectionFailureRecovery().Enabled = false;
  });
  const std::string id = NewSession();
  auto cpuSeconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  // Sequence 0 never comes: both wait AjaxTimeout, then run.
  std::vector<test::HttpResponse> answers(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { answers[i] = Event(id, i + 1, "click"); });
  for (auto& t : threads) t.join();
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  EXPECT_GE(wall, 1.5);
  EXPECT_LT(cpu, 0.1 * wall) << cpu << " s of processor time in " << wall << " s";
}

TEST_F(SessionHttpTest, ObjectsDataBase64AndErrors) {
  Start();
  const std::string id = NewSession();
  auto raw = [&](const std::string& q) { return Get("/HandleEvent?_S_ID=" + id + q, Ajax()); };
  // Unregistered object: silent, reported with _a_=1, "{[]}" for data.
  EXPECT_EQ(raw("&IsEvent=1&Obj=O9&Evt=click&_seq_=0").body, "");
  EXPECT_EQ(raw("&IsEvent=1&Obj=O9&Evt=click&_a_=1&_seq_=1").body,
            "try{}finally{alert(\"Event:click, Object: O9 not found in session list. It could be timed out, "
            "refresh page and try again.\");}");
  EXPECT_EQ(raw("&IsEvent=1&Obj=O9&Evt=data&_seq_=2").body, "{[]}");
  // Ignorable events stay silent even with _a_=1.
  EXPECT_EQ(raw("&IsEvent=1&Obj=O9&Evt=resize&_a_=1&_seq_=3").body, "");
  // Base64 answers; an empty answer stays empty.
  EXPECT_EQ(Event(id, 4, "quiet", "&base64=1").body, "");
  test::HttpResponse b = Event(id, 5, "click", "&base64=1&n=5");
  EXPECT_EQ(b.body.rfind("___BASE64___", 0), 0u);
  // A failing handler shows its message; the request still answers 200.
  test::HttpResponse f = Event(id, 6, "fail");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "try{}finally{alert(\"Handler failed.\");}");
  // A document other than HandleEvent inside the session is a program file;
  // missing files and paths out of the program folder answer 404.
  test::HttpResponse missing = Get("/nosuchmethod?_S_ID=" + id + "&_seq_=7", Ajax());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "alert(\"Method: 'nosuchmethod' not found\");");
}

TEST_F(SessionHttpTest, RequestTextNeverBecomesScript) {
  Start();
  const std::string id = NewSession();
  // A document that closes the string and the call.
  test::HttpResponse path = Get("/x%22);alert(1);//?_S_ID=" + id + "&_seq_=0", Ajax());
  EXPECT_EQ(path.status, 404);
  EXPECT_EQ(path.body, "alert(\"Method: 'x\\\");alert(1);//' not found\");");
  // An object name with "%" and a digit, which the script quoting would take
  // for an embedded expression, and marker characters that stand for a backslash.
  test::HttpResponse obj =
      Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Evt=click&_a_=1&_seq_=1&Obj=O%251x%01%22", Ajax());
  EXPECT_EQ(obj.body,
            "try{}finally{alert(\"Event:click, Object: O%1x\\\" not found in session list. It could be timed out, "
            "refresh page and try again.\");}");
}

TEST_F(SessionHttpTest, FilesBesideTheProgramFollowTheFileRules) {
  Start();
  const std::string id = NewSession();
  // Files without an extension (the program itself among them) are never
  // served: the file server would refuse them as well. The running test
  // program stands for the server's program file.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  for (const std::string& name : {std::string("norvatest"), std::string("README"), std::string("pid"), self}) {
    if (name != self) std::ofstream(dir / name) << "secret";
    test::HttpResponse r = Get("/" + name + "?_S_ID=" + id, Ajax());
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.body, "alert(\"Method: '" + name + "' not found\");") << name;
  }
}

TEST_F(SessionHttpTest, SequenceNumbersOfEightDigitsAreNumbers) {
  Start();
  const std::string id = NewSession();
  ASSERT_EQ(Event(id, 0, "click").status, 200);
  auto withSeq = [&](const std::string& seq) {
    return Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=click&n=" + seq + "&_seq_=" + seq, Ajax());
  };
  EXPECT_EQ(withSeq("00000001").body, Answer("click", "00000001"));
  // Beyond the 32-bit range: given up at once ("F"), never run out of order.
  for (const char* seq : {"80000000", "123456789"}) {
    test::HttpResponse r = withSeq(seq);
    EXPECT_EQ(r.status, 401) << seq;
    EXPECT_EQ(r.body, "F") << seq;
  }
  auto* manager = dynamic_cast<TNorvaGUISessionManager*>(module->SessionManager());
  ASSERT_NE(manager, nullptr);
  bool mismatch = false;
  auto* s = dynamic_cast<TNorvaGUISession*>(manager->Sessions().FindSession(id, "", mismatch));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->LastSequence(), 1);
  manager->Sessions().ClearSessionBusy(s);
  EXPECT_EQ(app.Snapshot(), (std::vector<std::string>{"click:", "click:00000001"}));
}

TEST_F(SessionHttpTest, PendingLimitHoldsForRequestsArrivingTogether) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetAjaxTimeout(2000);
    m.ConnectionFailureRecovery().Enabled = false;
  });
  const std::string id = NewSession();
  // Sequence 0 never comes; thirty requests after it arrive at once.
  std::vector<test::HttpResponse> answers(30);
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) threads.emplace_back([&, i] { answers[i] = Event(id, i + 1, "click"); });
  for (auto& t : threads) t.join();
  const auto refused = std::count_if(answers.begin(), answers.end(),
                                     [](const test::HttpResponse& r) { return r.status == kPendingLimitStatus; });
  EXPECT_EQ(refused, 30 - kMaxPendingRequests);
  EXPECT_EQ(app.Snapshot().size(), static_cast<size_t>(kMaxPendingRequests));
}

TEST_F(SessionHttpTest, WaitingRequestsDoNotStallOtherSessions) {
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().MaxRequests = 50; });
  const std::string victim = NewSession();
  // Twelve sessions each send six requests far ahead of their sequence: five
  // per session wait for the gap (sixty in all, more than MaxRequests), the
  // sixth is refused.
  std::vector<std::string> attackers;
  for (int i = 0; i < 12; ++i) attackers.push_back(NewSession());
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (const std::string& a : attackers)
    for (int k = 0; k < 6; ++k)
      threads.emplace_back([&, a] {
        if (Event(a, 0xFFFFFFF, "click").status == kPendingLimitStatus) ++refused;
      });
  const bool allWaiting = WaitFor(
      [&] {
        return std::all_of(attackers.begin(), attackers.end(),
                           [&](const std::string& a) { return Pending(a) == kMaxPendingRequests; });
      },
      8000ms);
  EXPECT_TRUE(allWaiting);
  EXPECT_TRUE(WaitFor([&] { return refused.load() == 12; }, 5000ms));
  const auto t0 = std::chrono::steady_clock::now();
  test::HttpResponse r = Event(victim, 0, "click");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Answer("click"));
  // The aim is well under 50 ms; the bound leaves room for a loaded machine
  // and is far below the 10 s that the waiting requests take.
  EXPECT_LT(took.count(), 1000) << "victim answered after " << took.count() << " ms";
  std::cout << "victim answered after " << took.count() << " ms\n";
  module.reset();  // the waiting requests end with the server
  for (auto& t : threads) t.join();
}

TEST_F(SessionHttpTest, ParallelFirstRequestsDoNotPassMaxSessions) {
  // Building a session takes a while, as with a real application.
  TNorvaGUISession::ApplicationFactory = [this](TNorvaGUISession&) {
    std::this_thread::sleep_for(100ms);
    return std::make_unique<TTestApplication>(app);
  };
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().MaxSessions = 3; });
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&] {
      if (!Get("/").Header("session_id").empty()) ++created;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 3);
  auto* manager = dynamic_cast<TNorvaGUISessionManager*>(module->SessionManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->SessionCount(), 3);
}

TEST_F(SessionHttpTest, ThreeLetterLanguageTags) {
  Start();
  const std::string id = NewSession();
  test::HttpResponse f =
      Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=facts&_seq_=0", Ajax() + "Accept-Language: fil-PH\r\n");
  // No Ext JS locale file for fil_PH exists here, so the language is "fil".
  EXPECT_EQ(f.body.rfind("facts(\"fil-PH\",\"fil\",", 0), 0u) << f.body;
}

TEST_F(SessionHttpTest, RequestFactsExecUrlPageAndDataAnswers) {
  Start();
  const std::string id = NewSession();
  test::HttpResponse f = Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=facts&_seq_=0",
                             Ajax() + "Accept-Language: de-DE,de;q=0.9\r\nUser-Agent: Mozilla/5.0 Firefox/120.0\r\n");
  // No Ext JS locale file for de_DE exists here, so the language is "de".
  EXPECT_EQ(f.body, "facts(\"de-DE,de;q=0.9\",\"de\"," + std::to_string(static_cast<int>(TBrowser::Firefox)) + ");");
  // The exec-URL page posts the parameters into the page's hidden frame.
  test::HttpResponse exec = Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=click&__EXCB__=1&_seq_=1");
  EXPECT_EQ(exec.body, "<html><form id=\"private\" method=\"POST\" action=\"/HandleEvent?_S_ID=" + id +
                           "&IsEvent=1&Obj=O1&Evt=click&_seq_=1\" target=\"FRM_" + id +
                           "\"><script>document.getElementById(\"private\").submit();window.close();</script></form>"
                           "</html>");
  EXPECT_TRUE(app.Snapshot() == std::vector<std::string>{"facts:"});
  // A data answer replaces the script: the script of the data request goes in
  // front of the next AJAX answer.
  test::HttpResponse data = Event(id, 2, "data");
  EXPECT_EQ(data.body, "@@@[1,2]");
  EXPECT_EQ(Event(id, 3, "click").body, "uiChanged();" + Answer("click"));
}

TEST_F(SessionHttpTest, EventParametersAreDecodedForEachRequest) {
  Start();
  const std::string id = NewSession();
  // Percent-escapes decoded, U+200B removed, "+" kept, invalid UTF-8 read as
  // Latin-1, "_fp_" raw, names without regard to case, a piece without "=".
  Event(id, 0, "params", "&n=a%20b%E2%80%8Bc+d&_fp_=x%3D1&lone&%C3%A9=%FF&n=second");
  Event(id, 1, "params", "&n=2");
  const std::string head = "_S_ID=" + id + "|IsEvent=1|Obj=O1|Evt=params|";
  EXPECT_EQ(app.Snapshot(),
            (std::vector<std::string>{
                "params:a bc+d", head + "_seq_=0|n=a bc+d|_fp_=x%3D1|lone|\xC3\xA9=\xC3\xBF|n=second|a bc+d|x%3D1|",
                "[a bc+d]-[x%3D1][][\xC3\xBF]-", "params:2", head + "_seq_=1|n=2|2||", "[2]-----"}));
}

TEST_F(SessionHttpTest, LongAnswersAreCachedInMemoryHugeOnesOnDiskAndErasedWithTheSession) {
  Start([](TNorvaGUIServerModule& m) { m.SetSessionTimeout(1000); });
  const std::string id = NewSession();
  const std::string seqFolder = module->Folders().SessionCachePath(id) + "_SEQ/";
  test::HttpResponse longer = Event(id, 0, "long");
  ASSERT_EQ(longer.status, 200);
  EXPECT_FALSE(fs::exists(seqFolder));
  EXPECT_EQ(Event(id, 0, "long", "&_f_=1").body, longer.body);
  test::HttpResponse big = Event(id, 1, "big");
  ASSERT_EQ(big.status, 200);
  struct stat st {};
  ASSERT_EQ(::stat((seqFolder + "1").c_str(), &st), 0) << seqFolder;
  EXPECT_EQ(static_cast<size_t>(st.st_size), big.body.size() * 2);
  // The repeat comes from the file.
  EXPECT_EQ(Event(id, 1, "big", "&_f_=1").body, big.body);
  // After 1 s without requests the housekeeping pass (every 5 s) ends the
  // session and its cache folder is erased.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(module->Folders().SessionCachePath(id)); }, 12000ms));
  EXPECT_TRUE(Logged("[127.0.0.1]:Session <" + id + "> Terminated. Reason: Session Timed Out."));
  // The identifier is gone: an event for it gets the invalid-session page.
  test::HttpResponse gone = Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=click");
  EXPECT_NE(gone.body.find("Invalid session or session Timeout. (Session not found: " + id + " )"), std::string::npos);
}

TEST_F(SessionHttpTest, LogoutAnswersTheTerminationPageThenNothing) {
  Start();
  const std::string id = NewSession();
  test::HttpResponse bye = Event(id, 0, "logout");
  EXPECT_EQ(bye.status, 200);
  EXPECT_EQ(bye.body,
            "_clat_();var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(" +
                QuoteJSText("<html>\r\n<body bgcolor=\"#dfe8f6\">\r\n<p style=\"text-align:center;color:#0000A0\">Web "
                            "session terminated.</p>\r\n<p style=\"text-align:center;color:#A05050\"><a "
                            "href=\"/\">Restart application</a></p>\r\n</body>\r\n</html>\r\n") +
                ");dc.close();");
  // The session answers nothing more and ends about 2 s later.
  test::HttpResponse after = Event(id, 1, "click");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "");
  EXPECT_EQ(app.Snapshot(), std::vector<std::string>{"logout:"});
  EXPECT_TRUE(WaitFor([&] { return Logged("[127.0.0.1]:Session <" + id + "> Terminated. Reason: Session Timed Out."); },
                      9000ms));
}

TEST_F(SessionHttpTest, SynchronousOperationsRunHandlersOnAWorker) {
  synchronous = true;
  Start();
  const std::string id = NewSession();
  EXPECT_EQ(Event(id, 0, "thread").body, "onWorker(true);");
  EXPECT_EQ(Event(id, 1, "thread").body, "onWorker(true);");
}

TEST_F(SessionHttpTest, ShadowSessionsBecomeRealWithTheirFirstAjaxAnswer) {
  Start([](TNorvaGUIServerModule& m) {
    m.SetOptions({TNorvaServerOption::soWipeShadowSessions});
    m.SetSessionTimeout(600000);
  });
  auto* manager = dynamic_cast<TNorvaGUISessionManager*>(module->SessionManager());
  ASSERT_NE(manager, nullptr);
  auto find = [&](const std::string& id) {
    bool mismatch = false;
    TNorvaManagedSession* s = manager->Sessions().FindSession(id, "", mismatch);
    manager->Sessions().ClearSessionBusy(s);
    return s;
  };
  const std::string id = NewSession();
  TNorvaManagedSession* s = find(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->SessionTimeout(), 30000);
  EXPECT_EQ(s->TerminationReason(), trShadow);
  ASSERT_EQ(Event(id, 0, "click").status, 200);
  EXPECT_EQ(s->SessionTimeout(), 600000);
  EXPECT_EQ(s->TerminationReason(), trTimedOut);
  EXPECT_TRUE(s->BecameReal());
  // A stress-test client gets the full timeout at once.
  test::HttpResponse stress = Get("/", "NORVA_STRESS_TEST: 1\r\n");
  EXPECT_EQ(find(stress.Header("session_id"))->SessionTimeout(), 600000);
}

TEST_F(SessionHttpTest, ShutdownEndsLiveSessions) {
  Start();
  const std::string a = NewSession();
  const std::string b = NewSession();
  module.reset();
  EXPECT_TRUE(Logged("[127.0.0.1]:Session <" + a + "> Terminated. Reason: Server Shutdown."));
  EXPECT_TRUE(Logged("[127.0.0.1]:Session <" + b + "> Terminated. Reason: Server Shutdown."));
  EXPECT_TRUE(Logged("[TNorvaGUISessionManager]:Session manager terminated."));
}

}  // namespace
}  // namespace norva
