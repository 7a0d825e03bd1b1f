// The bootstrap page and the session application over real HTTP: the server
// module on a free 127.0.0.1 port with folders of fake Ext JS, runtime and
// package files (so that theme and locale choices see exactly the files a
// test lays out), a test main form and a configurable main module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/js_text.h"
#include "server/server_module.h"
#include "session/blocking_guard.h"
#include "session/event_target.h"
#include "session/ext_registered_object.h"
#include "session/form_host.h"
#include "session/gui_application.h"
#include "session/gui_session.h"
#include "session/gui_session_application.h"
#include "session/main_module.h"
#include "session/session_recording.h"
#include "session/session_setup.h"
#include "support/http_client.h"
#include "support/log_lines.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Construction and destruction counts for TTestForm are reset in SetUp. They are atomic because
// server threads change them while the test thread reads them.
std::atomic<int> gFormsCreated{0}, gFormsDestroyed{0};
// What the "release" and "forms" events saw inside their request.
std::atomic<int> gDestroyedInHandler{-1}, gFormsLeft{-1};
// gWaiting is what every TTestForm reports from Waiting(). The test sets it to hold back a
// released form.
std::atomic<bool> gMainFormLeft{false}, gWaiting{false};

TNorvaGUIApplication* AppOf(TNorvaGUISession& session) { return session.Application()->ApplicationObject(); }

// Receives the test's events (registered as "O1"; the session frees it).
class TEventProbe : public TExtRegisteredObject, public TNorvaEventTarget {
public:
  // Each event name drives one session behaviour, and the tests see its effect in the HTTP answer,
  // the log or the globals.
  void HandleExtEvent(TNorvaGUISession& session, const std::string& evt) override {
    TNorvaGUIMainModule* mm = session.Application()->MainModule();
    if (evt == "bclose")
      session.Application()->BrowserClosed(session);
    else if (evt == "terminate")
      mm->TerminateSession();
    else if (evt == "kill")
      session.Terminate(session.EventParam("m"));
    else if (evt == "logout")
      session.Logout();
    else if (evt == "title")
      mm->SetTitle("New \"title\"");
    else if (evt == "cookie")
      AppOf(session)->Cookies().SetCookie("k", "v 1", "/");
    else if (evt == "back") {
      // A script is queued and then the back-button action is changed. The "back" answer holds
      // only the onbeforeunload statement, which shows that the action replaces what was queued.
      session.AppendScript("dropped()");
      mm->SetBackButtonAction(TNorvaBackButtonAction::bbaWarnUser);
    } else if (evt == "theme")
      mm->SetTheme("Gray");
    else if (evt == "ping")
      session.AppendScript("pong()");
    else if (evt == "release") {
      AppOf(session)->ReleaseForm(AppOf(session)->MainForm());
      // This takes the destroyed count while the handler is still running, so the test can tell
      // whether ReleaseForm freed the form at once.
      gDestroyedInHandler = gFormsDestroyed.load();
    } else if (evt == "forms") {
      // This snapshots how many forms the application still holds, and whether it has a main form,
      // at the time of this request.
      gFormsLeft = static_cast<int>(AppOf(session)->Forms().size());
      gMainFormLeft = AppOf(session)->MainForm() != nullptr;
    }
  }
};

// A form that shows itself with one statement naming its class and the URL
// parameter "a".
class TTestForm : public TNorvaFormHost {
public:
  TTestForm(TNorvaGUISession& session, std::string cls) : FSession(session), FClass(std::move(cls)) { ++gFormsCreated; }
  // Closes its window on the page, as a real form does when it is freed.
  ~TTestForm() override {
    ++gFormsDestroyed;
    // The closing statement goes into the session's answer. After a reload it must not appear in
    // the new page, which the default-page test checks.
    FSession.AppendScript("closeForm(" + QuoteJSText(FClass) + ")");
  }
  const std::string& FormClassName() const override { return FClass; }
  bool Waiting() const override { return gWaiting; }
  void ShowForm() override {
    // The probe is registered as "O1", the object every Event() request names. The FindObject
    // check keeps a reload from registering a second probe.
    if (!FSession.FindObject("O1")) FSession.AddToGarbage("O1", new TEventProbe);
    // Forms reach their application through the thread's current session.
    TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    // Without a current application the form shows "?". The parameter is quoted as JS text, so
    // "x%20y" in the URL appears as "x y".
    FSession.AppendScript("show(" + QuoteJSText(FClass) + "," + QuoteJSText(app ? app->URLParam("a") : "?") + ")");
  }

private:
  TNorvaGUISession& FSession;
  std::string FClass;
};

// Data modules that note their construction and destruction. "TDataB" uses
// "TDataA"; "TLoop" asks for itself while it is being built.
std::mutex gJournalLock;
// The journal is guarded by gJournalLock because data modules are made and freed on server
// threads.
std::vector<std::string> gJournal;
void Note(const std::string& what) {
  std::lock_guard<std::mutex> g(gJournalLock);
  gJournal.push_back(what);
}
std::vector<std::string> Journal() {
  std::lock_guard<std::mutex> g(gJournalLock);
  // This returns a copy made under the lock, so callers compare a stable snapshot.
  return gJournal;
}
// The constructor notes the name and the destructor notes "~name", so the journal records the
// order of creation and freeing.
class TNotingData : public TNorvaGUIDataModule {
public:
  TNotingData(TNorvaGUIMainModule& m, std::string name) : TNorvaGUIDataModule(m), FName(std::move(name)) {
    Note(FName);
  }
  ~TNotingData() override { Note("~" + FName); }

private:
  std::string FName;
};
// TDataB is listed first but asks for TDataA while it is built. The journal therefore reads "A",
// "B".
std::vector<TNorvaDataModuleClass> TestDataModules() {
  return {{"TDataB",
           [](TNorvaGUIMainModule& m) {
             // If the main module cannot supply TDataA, the creation of TDataB fails with this
             // exception.
             if (!m.DataModule("TDataA")) throw std::runtime_error("TDataA missing");
             return std::make_unique<TNotingData>(m, "B");
           }},
          {"TDataA", [](TNorvaGUIMainModule& m) { return std::make_unique<TNotingData>(m, "A"); }},
          {"TLoop", [](TNorvaGUIMainModule& m) {
             // This asks for its own class during its own construction. The main module answers
             // with an error, which the data-module test expects twice.
             m.DataModule("TLoop");
             return std::make_unique<TNotingData>(m, "L");
           }}};
}

class PagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder name holds the process id and test name, so tests and parallel test processes
    // never share files. It is cleared first in case a run left it behind.
    dir = fs::temp_directory_path() / ("norva_pages_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // These are one-byte placeholder files. Theme and locale choices depend on which files exist:
    // there is no norva-xtheme-gray.css, for example, so choosing gray logs a missing sheet.
    for (const char* f :
         {"ext/build/classic/theme-classic/resources/theme-classic-all.css",
          "ext/build/classic/theme-gray/resources/theme-gray-all.css", "ext/build/classic/locale/locale-de.js",
          "ext/build/classic/theme-classic/extra.css", "norva/css/norva-xtheme-classic.css",
          "pack/themes/ext-theme-norva_dark/resources/ext-theme-norva_dark-all.css",
          "pack/themes/css/norva-xtheme-norva_dark.blue.css"})
      Touch(f);
    // Both form classes create a TTestForm. The class name is captured by value because cls points
    // into the loop's initializer list.
    for (const char* cls : {"TPagesMainForm", "TPagesLoginForm"})
      RegisterFormClass(cls, [c = std::string(cls)](TNorvaGUISession& s) -> std::unique_ptr<TNorvaFormHost> {
        return std::make_unique<TTestForm>(s, c);
      });
    SetClasses("TPagesMainForm", "");
    TNorvaGUISession::ApplicationFactory = [](TNorvaGUISession& s) {
      return std::make_unique<TNorvaGUISessionApplication>(s);
    };
    // The globals outlive each test, so they are reset here. gDestroyedInHandler and gFormsLeft
    // are set by the tests that read them.
    gFormsCreated = gFormsDestroyed = 0;
    gWaiting = false;
  }
  void TearDown() override {
    // The module is stopped first, so no session thread still uses the factory or the classes when
    // they are cleared. The folder is removed last.
    module.reset();
    TNorvaGUISession::ApplicationFactory = nullptr;
    SetApplicationClasses({});
    fs::remove_all(dir);
  }

  void Touch(const std::string& rel) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << "x";
  }
  void SetClasses(const std::string& mainForm, const std::string& loginForm) {
    TNorvaApplicationClasses c;
    c.MainModuleClassName = "TPagesMainModule";
    // The creator captures this and reads configureMain when each session is created. A test may
    // therefore change configureMain after SetClasses and before or between starts.
    c.CreateMainModule = [this](TNorvaGUISession& s) {
      auto mm = std::make_unique<TNorvaGUIMainModule>(&s);
      if (configureMain) configureMain(*mm);
      return mm;
    };
    c.MainFormClass = mainForm;
    c.LoginFormClass = loginForm;
    // dataModules is copied here, so tests that change it must call SetClasses again afterwards.
    c.DataModules = dataModules;
    SetApplicationClasses(c);
  }

  void Start(std::function<void(TNorvaGUIServerModule&)> configure = nullptr) {
    // A port that was free a moment ago can be taken by a closing connection
    // of an earlier module (or another test process) before the module binds
    // it: a start that could not bind tries another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // usedPorts keeps a port that one start already tried from being handed out again within the
      // same test.
      do port = test::FreePort();
      while (!usedPorts.insert(port).second);
      TNorvaModuleStartup s;
      s.Arguments = {"/port=" + std::to_string(port)};
      // The program file sits in the test folder. The expected favicon path uses its name, and
      // Logged and the recording test look for the log and the records under dir.
      s.ProgramFile = (dir / "norvatest").string();
      // OnCreate points the three roots at the fake folders and sets the logging options, then
      // applies the test's own configuration on top.
      s.OnCreate = [this, configure](TNorvaGUIServerModule& m) {
        m.SetExtRoot((dir / "ext").string() + "/");
        m.SetNorvaRoot((dir / "norva").string() + "/");
        m.SetNorvaPackagesRoot((dir / "pack").string() + "/");
        m.SetOptions({TNorvaServerOption::soLogSessionCreate, TNorvaServerOption::soLogSessionTerminate});
        if (configure) configure(m);
      };
      UseNorvaGUISessions(s);
      module = std::make_unique<TNorvaGUIServerModule>(s);
      // If the server started, the module is kept. Otherwise it is freed and another port is
      // tried, up to five times in all.
      if (module->ServerStarted()) return;
      module.reset();
    }
    FAIL() << "the server did not start";
  }

  test::HttpResponse Get(const std::string& path, const std::string& headers = kBrowser) {
    // Each request opens a fresh connection.
    test::HttpConnection c(port, 30000);
    return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  test::HttpResponse Event(const std::string& id, int seq, const std::string& evt, const std::string& extra = "",
                           const std::string& headers = "") {
    // X-Requested-With marks the request as AJAX. _seq_ numbers the events of one page, and the
    // tests count from 0 after each page load.
    return Get("/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=O1&Evt=" + evt + "&_seq_=" + std::to_string(seq) + extra,
               std::string(kBrowser) + "X-Requested-With: XMLHttpRequest\r\n" + headers);
  }
  bool Logged(const std::string& line) { return test::LogHasLine(dir / "log", line); }
  template <class F>
  static bool WaitFor(F condition, std::chrono::milliseconds limit) {
    // WaitFor polls every 50 ms until the deadline, then checks once more, so a condition that
    // turns true at the last moment still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return condition();
  }

  // These default headers ask for English, which gives lang="en" in the page, and name a Chrome
  // desktop browser.
  static constexpr const char* kBrowser = "Accept-Language: en-US,en;q=0.9\r\nUser-Agent: Mozilla/5.0 Chrome/120\r\n";
  fs::path dir;
  int port = 0;
  std::set<int> usedPorts;
  std::function<void(TNorvaGUIMainModule&)> configureMain;
  std::vector<TNorvaDataModuleClass> dataModules;
  std::unique_ptr<TNorvaGUIServerModule> module;
};

// The whole document for the default settings, written out from the page's
// definition rather than taken from the code.
std::string DefaultPage(const std::string& id) {
  // The session id appears twice in the page: in the _S_ID statement and in the FRM_ frame name.
  return "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n"
         "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\r\n"
         "<title>New Application</title>\r\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=10.0, "
         "user-scalable=yes\">\r\n"
         "<meta http-equiv=\"content-type\" content=\"charset=utf-8\" />\r\n"
         "<meta http-equiv=\"cache-control\" content=\"no-cache\">\r\n"
         "<meta http-equiv=\"pragma\" content=\"no-cache\">\r\n"
         "<meta http-equiv=\"expires\" content=\"-1\">\r\n"
         "<link REL=\"SHORTCUT ICON\" HREF=\"/cache/norvatest/favicon.ico\">\r\n"
         "\r\n"
         "<link rel=stylesheet href=\"/norva-0.0.0.0/css/norva-ext.css\" />\r\n"
         "<link rel=stylesheet href=\"/ext-6.7.0/build/classic/theme-classic/resources/theme-classic-all.css\" />\r\n"
         "<script src=\"/ext-6.7.0/build/ext-all.js\"></script>\r\n"
         "<script src=\"/ext-6.7.0/build/classic/theme-classic/theme-classic.js\"></script>\r\n"
         "<script src=\"/norva-0.0.0.0/ext-norvacommon-min.js\"></script>\r\n"
         "<script src=\"/norva-0.0.0.0/ext-sync-min.js\"></script>\r\n"
         "<script src=\"/norva-0.0.0.0/jQuery/jquery-1.11.2.min.js\"></script>\r\n"
         "<link rel=stylesheet href=\"/norva-0.0.0.0/css/norva-xtheme-common.css\" />\r\n"
         "<link rel=stylesheet href=\"/norva-0.0.0.0/css/norva-xtheme-classic.css\" />\r\n"
         "<script src=\"/norva-0.0.0.0/ext-norvagui-min.js\"></script>\r\n"
         "<style type=\"text/css\">.x-viewport > .x-body {position:relative !important;}</style>\r\n"
         "<style type=\"text/css\">body {overflow-y: hidden !important;}</style>\r\n"
         "\r\n</head>\r\n<script>\r\n"
         "norvaVars._extVer=\"6.7.0\";_S_ID=\"_S_ID=" +
         id +
         "\";Ext.appUri=\"/HandleEvent\";norvaSyncObj.errShow=true;norvaSyncObj.errText=\"Connection Error\";"
         "norvaSyncObj.errRetryText=\"Retrying...\";norvaSyncObj.errTextColor=\"#0055AA\";"
         "norvaSyncObj.errAfterRetry=1;norvaSyncObj.errLogTry=0x7ef4f2fa;\r\n"
         "Ext.application({name:\"norvaApplication\",launch: function(){"
         "setTimeout(function(){Ext.get(\"loading\").remove();Ext.get(\"loading-mask\").fadeOut({remove:true});},250);"
         "Ext.BLANK_IMAGE_URL=\"/ext-6.7.0/build/classic/theme-classic/resources/images/tree/s.gif\";\r\n"
         "Ext.BLANK_IMAGE_SRC=\"<img src=\"+Ext.BLANK_IMAGE_URL+\">\";\r\n"
         "TextMetrics=new Ext.util.TextMetrics(Ext.getBody());\r\n"
         "var _ajxerr=false;_ifrm_(\"FRM_" +
         id +
         "\");_showAjaxErr=true;_ajxflerr=\"Communication Error\";"
         "Download=Ext.DomHelper.append(document.body,{tag:\"iframe\",cls:\"x-hidden\"});"
         "try{show(\"TPagesMainForm\",\"\");}catch(e){throw e;alert(e.message)}}});\r\n"
         "window.onunload=function(){_cunld_()};\r\n"
         "</script>\r\n<body>\r\n"
         "<div id=\"loading-mask\"></div><div id=\"loading\"><div "
         "class=\"loading-indicator\">Loading...</div></div>\r\n"
         "<div id=body></div><noscript>This web application requires JavaScript enabled</noscript></body>\r\n"
         "</html>";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search restarts one character after each match, so overlapping matches are counted too.
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(PagesTest, DefaultPageIsExactAndAReloadRepeatsNoStatement) {
  Start();
  test::HttpResponse page = Get("/");
  ASSERT_EQ(page.status, 200);
  // The session id is sent back in a "session_id" response header, which every later request uses.
  const std::string id = page.Header("session_id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(page.body, DefaultPage(id));
  EXPECT_EQ(page.Header("cache-control"), "max-age=0, no-cache, no-store, must-revalidate, proxy-revalidate");
  EXPECT_EQ(page.Header("pragma"), "no-cache");
  EXPECT_FALSE(page.Header("expires").empty());
  EXPECT_FALSE(page.Header("last-modified").empty());
  EXPECT_EQ(page.Header("content-type").rfind("text/html", 0), 0u);

  // The same session asked for its page again (F5): the configuration
  // statements stay single and the forms are made afresh (the closing of
  // the old page's forms is not written into the new page).
  test::HttpResponse again = Get("/?_S_ID=" + id);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body, DefaultPage(id));
  // The reload made a new main form and freed the old one, yet the page equals DefaultPage again.
  // So the old form's closeForm statement was not carried into the new page.
  EXPECT_EQ(gFormsCreated.load(), 2);
  EXPECT_EQ(gFormsDestroyed.load(), 1);
}

TEST_F(PagesTest, PageVariations) {
  struct Case {
    const char* name;
    std::function<void(TNorvaGUIServerModule&)> server;
    std::function<void(TNorvaGUIMainModule&)> main;
    std::string headers;
    std::vector<std::string> present, absent;
  };
  const std::string ext = "/ext-6.7.0/build/";
  // Each case has a server-module setup, a main-module setup, request headers, and strings that
  // must appear in or be absent from the page.
  const std::vector<Case> cases = {
      {"rtl",
       nullptr,
       [](TNorvaGUIMainModule& m) { m.SetRTL(true); },
       "",
       {"href=\"" + ext + "classic/theme-classic/resources/theme-classic-all-rtl.css\"",
        "<script src=\"" + ext + "ext-all-rtl.js\"></script>"},
       {"ext-all.js"}},
      {"browser asks for German",
       nullptr,
       nullptr,
       "Accept-Language: de-DE\r\n",
       {"<html lang=\"de\">", "<script src=\"" + ext + "classic/locale/locale-de.js\"></script>\r\n"},
       {}},
      {"main module forces German",
       nullptr,
       [](TNorvaGUIMainModule& m) { m.SetExtLocale("de"); },
       "",
       {"<script src=\"" + ext + "classic/locale/locale-de.js\"></script>\r\n"},
       {}},
      {"stored theme blue falls back to classic",
       nullptr,
       [](TNorvaGUIMainModule& m) { m.SetTheme(" Blue "); },
       "",
       {"theme-classic/resources/theme-classic-all.css", "/norva-0.0.0.0/css/norva-xtheme-classic.css"},
       {"blue"}},
      {"theme without its own sheet",
       nullptr,
       [](TNorvaGUIMainModule& m) { m.SetTheme("gray"); },
       "",
       {"theme-gray/resources/theme-gray-all.css", "theme-gray/theme-gray.js", "norva-xtheme-common.css"},
       {"norva-xtheme-gray"}},
      {"package theme with variant",
       nullptr,
       [](TNorvaGUIMainModule& m) { m.SetTheme("norva_dark.blue"); },
       "",
       {"href=\"/norvapackages-6.7.0-1.0/themes/ext-theme-norva_dark/resources/ext-theme-norva_dark-all.css\"",
        "<script src=\"/norvapackages-6.7.0-1.0/themes/ext-theme-norva_dark/ext-theme-norva_dark.js\"></script>",
        "href=\"/norvapackages-6.7.0-1.0/themes/css/norva-xtheme-norva_dark.blue.css\"",
        "href=\"/norva-0.0.0.0/css/norva-xtheme.css\""},
       {"theme-classic-all"}},
      {"ajax timeout and no async requests",
       [](TNorvaGUIServerModule& m) {
         m.SetAjaxTimeout(45000);
         m.SetAsyncRequest(false);
       },
       nullptr,
       "",
       {"Ext.Ajax.setTimeout(45000);norvaVars._norvaAsync=false;"},
       {}},
      {"recovery off, AJAX errors suppressed, no jQuery",
       [](TNorvaGUIServerModule& m) {
         // With recovery disabled the page writes fMode=false instead of the error texts.
         // Suppressing AJAX errors drops _showAjaxErr, and the jQuery option drops the jquery
         // script.
         m.ConnectionFailureRecovery().Enabled = false;
         m.SetSuppressErrors({TNorvaSuppressError::errAjax});
         m.SetOptions({TNorvaServerOption::soDontLoadJQueryLib});
       },
       nullptr,
       "",
       {"norvaSyncObj.fMode=false;norvaSyncObj.errLogTry=0x7ef4f2fa;"},
       {"errShow", "_showAjaxErr", "jquery"}},
      {"custom files, style and meta",
       [](TNorvaGUIServerModule& m) {
         // Plain names are trimmed and get '/' for '\' and a leading '/'. .js becomes a script and
         // .css a link. A name with no extension and an empty name are left out, and full tags and
         // URLs are written as given.
         m.SetCustomFiles(
             {"  js\\my.js ", "style.css", "noext", "", "<script src=\"a.js\"></script>", "https://cdn.test/x.js"});
         m.SetCustomCSS({"body{}"});
         m.SetCustomMeta({"<meta name=\"a\">"});
       },
       nullptr,
       "",
       {"<script src=\"/js/my.js\"></script>\r\n<link rel=stylesheet href=\"/style.css\" />\r\n"
        "<script src=\"a.js\"></script>\r\n<script src=\"https://cdn.test/x.js\"></script>\r\n",
        "<style type=\"text/css\">body{}</style>\r\n</head>", "<meta name=\"a\">\r\n<link rel=stylesheet"},
       {"noext"}},
      {"library and loader entries",
       nullptr,
       [](TNorvaGUIMainModule& m) {
         // Libraries and loader entries are registered on the session's bootstrap page before it
         // is written. Entries flagged pfMobile must not appear on this desktop page.
         m.SetTheme("gray");
         TNorvaBootstrapPage& page = m.Session()->Application()->Page();
         page.RegisterLibrary("ux/grid", pfFramework | pfDesktop);
         page.RegisterLibrary("@ux/grid", pfPackages | pfAlways);
         page.RegisterLibrary("mobile/only", pfFramework | pfMobile);
         // The '*' marks are removed and a leading '/' is added, giving /local/lib.js. Files
         // entries get .js added, and a '{!rtl!}' placeholder turns doc{!rtl!}.txt into
         // /files/doc.txt on this left-to-right page.
         page.RegisterLibrary("*/local/lib.js*", pfAlways);
         page.RegisterLibrary("https://cdn.test/lib", pfFiles | pfAlways);
         page.RegisterLibrary("doc{!rtl!}.txt", pfFiles | pfAlways);
         page.RegisterLibrary("@build/classic/theme-{!theme!}/extra.css", pfExt | pfAlways);
         // '#' gives a Loader path mapping, '@' Ext.require, '@@' Ext.syncRequire, and '!' a
         // loadScript call at the start of launch.
         page.RegisterLoaderEntry("#Ext.ux=/ux", pfFramework | pfAlways);
         page.RegisterLoaderEntry("@Ext.ux.Grid", pfAlways);
         page.RegisterLoaderEntry("@@Ext.ux.Sync", pfAlways);
         page.RegisterLoaderEntry("!ux/boot", pfFramework | pfAlways);
         page.RegisterLoaderEntry("!ux/phone", pfFramework | pfMobile);
       },
       "",
       {"<script src=\"/norva-0.0.0.0/ext-sync-min.js\"></script>\r\n<script "
        "type=\"text/javascript\">\n\rExt.Loader.setConfig({disableCaching:false,enabled:true,paths:{\"Ext.ux\":\"/"
        "norva-0.0.0.0/ux\"}});Ext.require([\"Ext.ux.Grid\"]);Ext.syncRequire([\"Ext.ux.Sync\"]);"
        "Ext.Loader.setConfig({disableCaching:true})\n\r</script>\n\r<script",
        "<script src=\"/norva-0.0.0.0/ux/grid.js\"></script>\r\n"
        "<link rel=stylesheet href=\"/norvapackages-6.7.0-1.0/ux/grid.css\" />\r\n"
        "<script src=\"/local/lib.js\"></script>\r\n<script src=\"https://cdn.test/lib.js\"></script>\r\n"
        "<script src=\"/files/doc.txt\"></script>\r\n"
        "<link rel=stylesheet href=\"/ext-6.7.0/build/classic/theme-classic/extra.css\" />\r\n"
        "<link rel=stylesheet href=\"/norva-0.0.0.0/css/norva-xtheme-common.css\" />\r\n"
        "<script src=\"/norva-0.0.0.0/ext-norvagui-min.js\"></script>",
        "launch: function(){Ext.Loader.loadScript(\"/norva-0.0.0.0/ux/boot.js\");setTimeout("},
       {"mobile/only", "phone"}},
      {"viewport, title, close hook and back button",
       nullptr,
       [](TNorvaGUIMainModule& m) {
         // This case checks the viewport numbers, the mask flag and the title. With browser-close
         // termination off there is no window.onunload, and with an empty BrowserOptions set there
         // is no overflow-y style.
         m.DesktopViewport().InitialScale = 0.5;
         m.DesktopViewport().UserScalable = false;
         m.DesktopViewport().MaskScrollable = true;
         m.SetTitle("Print <client>");
         m.SetTerminateOnBrowserClose(false);
         m.SetBackButtonAction(TNorvaBackButtonAction::bbaWarnUser);
         m.SetBrowserOptions({});
       },
       "",
       {"initial-scale=0.5, maximum-scale=10.0, user-scalable=no\">", "<title>Print <client></title>",
        "norvaVars._maskScrollable=true;",
        "\r\nwindow.onbeforeunload=function(e){if(e){e.returnValue=\" \";}return \" \"};\r\n</script>"},
       {"window.onunload", "overflow-y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // configureMain is set before Start, so this case's main-module setup applies to the one
    // session its page request creates.
    configureMain = c.main;
    Start(c.server);
    test::HttpResponse page = Get("/", c.headers.empty() ? kBrowser : c.headers);
    ASSERT_EQ(page.status, 200);
    for (const std::string& p : c.present) EXPECT_NE(page.body.find(p), std::string::npos) << p << "\n" << page.body;
    for (const std::string& a : c.absent) EXPECT_EQ(page.body.find(a), std::string::npos) << a << "\n" << page.body;
    // However each case changes the page, the session-id statement must be written exactly once.
    EXPECT_EQ(Count(page.body, "_S_ID=\"_S_ID="), 1u);
    // Each case stops its own module, so the next Start gets a fresh server with that case's
    // settings.
    module.reset();
  }
  // A theme without its own style sheet is reported with the path looked for.
  EXPECT_TRUE(
      Logged("[127.0.0.1]:Requested Theme File not found:" + (dir / "norva").string() + "/css/norva-xtheme-gray.css"));
}

TEST_F(PagesTest, MainModuleStoredSettingsAndServerMessages) {
  TNorvaGUIMainModule m;
  // A parsed resource is loaded straight into a main module that no session owns. This covers
  // enum, set, empty set, dotted, string-list and collection properties.
  m.LoadSettings(
      ParseStoredResource("object NorvaMainModule: TNorvaMainModule\n"
                          "  Theme = 'Gray'\n  RTL = True\n  ExtLocale = 'de'\n  BackButtonAction = bbaWarnUser\n"
                          "  BrowserOptions = [boDisableMouseRightClick]\n  DocumentKeyOptions = []\n"
                          "  DesktopViewport.InitialScale = 0.75\n  ModernToolkitModes.Phone = mtNormal\n"
                          "  ServerMessages.LoadingMessage = 'Wait'\n"
                          "  ServerMessages.TerminateTemplate.Strings = ( '<p>' '[###message###]' )\n"
                          "  MonitoredKeys.Keys = < item KeyStart = 112 KeyEnd = 123 end >\n"
                          "end\n"));
  // The theme is stored as 'Gray' but read back as "gray".
  EXPECT_EQ(m.Theme(), "gray");
  EXPECT_TRUE(m.RTL());
  EXPECT_EQ(m.ExtLocale(), "de");
  EXPECT_EQ(m.BackButtonAction(), TNorvaBackButtonAction::bbaWarnUser);
  EXPECT_EQ(m.BrowserOptions(), std::set<TNorvaBrowserOption>{TNorvaBrowserOption::boDisableMouseRightClick});
  EXPECT_TRUE(m.DocumentKeyOptions().empty());
  EXPECT_DOUBLE_EQ(m.DesktopViewport().InitialScale, 0.75);
  EXPECT_EQ(m.ModernToolkitModes().Phone, TNorvaModernToolkitMode::mtNormal);
  // Each line of a string list is followed by CRLF when the list becomes one string.
  EXPECT_EQ(m.ServerMessages().TerminateTemplate, "<p>\r\n[###message###]\r\n");
  ASSERT_EQ(m.MonitoredKeys().Keys.size(), 1u);
  EXPECT_EQ(m.MonitoredKeys().Keys[0].KeyEnd, 123);
  EXPECT_THROW(m.LoadSettings(ParseStoredResource("object M: TNorvaMainModule\n  Colour = 1\nend\n")),
               EStoredResourceError);
  // A blank theme falls back to "classic".
  m.SetTheme("  ");
  EXPECT_EQ(m.Theme(), "classic");

  // Messages left at their defaults follow the server module's.
  TNorvaServerMessages server;
  server.LoadingMessage = "Server loading";
  server.UnavailableErrMsg = "Server down";
  // Only messages still at their defaults take the server's values. LoadingMessage was set from
  // the resource, so it stays "Wait".
  m.TakeServerMessages(server);
  EXPECT_EQ(m.ServerMessages().LoadingMessage, "Wait");
  EXPECT_EQ(m.ServerMessages().UnavailableErrMsg, "Server down");
}

TEST_F(PagesTest, ClientInfoAndColours) {
  struct Case {
    std::string ci;
    std::string browser, os;
    uint32_t flags;
    int width;
  };
  // The client-info string sets browser, OS, version and window size. A zero, negative or missing
  // width reads as 0, and the flag sets are given as expected values only.
  const Case cases[] = {
      {"br=1;os=4;bv=120;ww=1920;wh=1080", "chrome", "windows", 0x800 | 0x40000, 1920},
      {"br=6;os=2;bv=3", "gecko", "mac", 0x80 | 0x200 | 0x80000, 0},
      {"br=4;os=4;bv=11;ww=0", "ie", "windows", 0x1 | 0x40 | 0x40000, 0},
      {"br=16;os=2;bv=4", "safari", "mac", 0x1000 | 0x8000 | 0x80000, 0},
      {"br=32;os=1;ww=-5", "webkit", "linux", 0x10000 | 0x20000, 0},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci);
    // A fresh application object for each case.
    TNorvaGUIServerModule& m = *module;
    // The session and application are built directly on the running module, without HTTP, so each
    // case reads its client info into a fresh object.
    TNorvaGUISession session(m, nullptr, nullptr, "ABCDEFGHIJ1", "127.0.0.1", false);
    TNorvaGUIApplication app(session);
    app.ReadClientInfo(c.ci);
    EXPECT_EQ(app.BrowserFacts().Browser, c.browser);
    EXPECT_EQ(app.BrowserFacts().OS, c.os);
    EXPECT_EQ(app.BrowserFacts().Flags, c.flags);
    EXPECT_EQ(app.BrowserFacts().ScreenWidth, c.width);
  }
  // Example: 11162880 is 0xAA5500, and its low byte comes first in the result, so it gives
  // #0055AA, the errTextColor of the default page. -1 gives "none".
  EXPECT_EQ(PageColor(11162880), "#0055AA");
  EXPECT_EQ(PageColor(-1), "none");
  EXPECT_EQ(PageColor(0x1FFFFFFF), "rgba(0,0,0,0)");
}

TEST_F(PagesTest, EventsBeforeTheFirstPageEndTheSession) {
  int calls = 0;
  configureMain = [&calls](TNorvaGUIMainModule& m) {
    // The first OnBeforeLogin call throws. Its message reaches the page as an alert, with a full
    // stop added.
    m.OnBeforeLogin = [&calls](TNorvaGUISession&, bool&) {
      if (++calls == 1) throw std::runtime_error("not yet");
    };
  };
  Start();
  test::HttpResponse page = Get("/");
  const std::string id = page.Header("session_id");
  EXPECT_NE(page.body.find("alert(\"not yet.\")"), std::string::npos);
  test::HttpResponse ev = Event(id, 0, "ping");
  // The failed start leaves the session uninitialised, so the first event gets the invalid-session
  // answer and the ping handler never runs.
  EXPECT_NE(ev.body.find("Invalid session or session Timeout. ( Session is not initialized. )"), std::string::npos)
      << ev.body;
  EXPECT_EQ(ev.body.find("pong"), std::string::npos);
}

TEST_F(PagesTest, OnHandleRequestCanStopARequest) {
  configureMain = [](TNorvaGUIMainModule& m) {
    // Clearing handled stops the request before the event is dispatched, so the answer is empty.
    // With no "stop" the ping answers pong().
    m.OnHandleRequest = [](TNorvaGUISession& s, bool& handled) { handled = s.GetQuery("stop") != "1"; };
  };
  Start();
  const std::string id = Get("/").Header("session_id");
  EXPECT_EQ(Event(id, 0, "ping", "&stop=1").body, "");
  EXPECT_EQ(Event(id, 1, "ping").body, "pong();");
}

TEST_F(PagesTest, MissingMainFormClassIsReported) {
  // With no main form class, the page still returns 200 and carries an alert instead.
  SetClasses("", "");
  Start();
  test::HttpResponse page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("alert(\"Application MainForm not found.\")"), std::string::npos);
}

TEST_F(PagesTest, UrlParametersCookiesAndOnePerPC) {
  // The one-session-per-PC restriction is set here. The page sets a cookie with the session id,
  // and the "a" parameter arrives URL-decoded.
  Start([](TNorvaGUIServerModule& m) { m.ServerLimits().SessionRestrict = TNorvaSessionRestrict::srOnePerPC; });
  test::HttpResponse page = Get("/?a=x%20y&b=2");
  const std::string id = page.Header("session_id");
  EXPECT_NE(page.body.find("show(\"TPagesMainForm\",\"x y\")"), std::string::npos);
  EXPECT_EQ(page.Header("set-cookie"), "NORVA_GUI_SESSION_ID=" + id + "; Path=/");

  EXPECT_EQ(Event(id, 0, "cookie").body, "document.cookie=\"k=v 1; Path=/\";");
  // The quotes in the title are escaped by JS quoting inside the document.title statement.
  EXPECT_EQ(Event(id, 1, "title").body, "document.title=\"New \\\"title\\\"\";");
  // A changed back-button action replaces the answer with its statement.
  EXPECT_EQ(Event(id, 2, "back").body, "window.onbeforeunload=function(e){if(e){e.returnValue=\" \";}return \" \"};");
  // The terminating answer clears the session cookie first.
  test::HttpResponse bye = Event(id, 3, "terminate");
  // The terminating answer starts by clearing the session cookie, then calls _clat_(). The log
  // line is written later, hence the wait.
  EXPECT_EQ(bye.body.rfind("document.cookie=\"NORVA_GUI_SESSION_ID=; Path=/\";_clat_();", 0), 0u) << bye.body;
  EXPECT_TRUE(WaitFor(
      [&] { return Logged("[127.0.0.1]:Session <" + id + "> Terminated. Reason: Terminated By User."); }, 12000ms));
}

TEST_F(PagesTest, TerminationPageEscapesItsMessage) {
  // The referer holds a quote and angle brackets, and the kill message arrives URL-encoded. Both
  // must come out HTML-escaped in the termination page.
  Start([](TNorvaGUIServerModule& m) { m.SetUrlReferer("http://h.test/a\"b<c>"); });
  const std::string id = Get("/").Header("session_id");
  test::HttpResponse bye = Event(id, 0, "kill", "&m=%3Cimg%20src%3Dx%3E%26");
  const std::string page =
      "<html>\r\n<body bgcolor=\"#dfe8f6\">\r\n<p style=\"text-align:center;color:#0000A0\">"
      "&lt;img src=x&gt;&amp;</p>\r\n<p style=\"text-align:center;color:#A05050\"><a "
      "href=\"http://h.test/a&quot;b&lt;c&gt;\">Restart application</a></p>\r\n</body>\r\n</html>\r\n";
  // The whole termination page is quoted as one JS string and written over the document, with
  // onbeforeunload cleared first.
  EXPECT_EQ(bye.body, "_clat_();var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(" +
                          QuoteJSText(page) + ");dc.close();");
}

TEST_F(PagesTest, BrowserCloseEndsTheSessionEvenWhenItsHandlerFails) {
  // These are atomics because OnBrowserClose runs on a server thread while the test thread reads
  // them.
  std::atomic<int> closes{0};
  std::atomic<bool> blockingRefused{false};
  configureMain = [&closes, &blockingRefused](TNorvaGUIMainModule& m) {
    m.OnBrowserClose = [&closes, &blockingRefused](TNorvaGUISession&) {
      ++closes;
      // This records whether TNorvaBlockingGuard is active during the close handler.
      blockingRefused = TNorvaBlockingGuard::Active();  // no waiting dialogs while the page goes
      throw std::runtime_error("close handler failed");
    };
  };
  Start();
  const std::string id = Get("/").Header("session_id");
  // The handler's exception does not fail the request or stop the termination, as the log line and
  // the freed main form show.
  EXPECT_EQ(Event(id, 0, "bclose").status, 200);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_TRUE(blockingRefused.load());
  EXPECT_TRUE(WaitFor(
      [&] { return Logged("[127.0.0.1]:Session <" + id + "> Terminated. Reason: Browser Window Closed."); }, 8000ms));
  EXPECT_TRUE(WaitFor([] { return gFormsDestroyed.load() == 1; }, 2000ms));
}

TEST_F(PagesTest, AReleasedFormIsFreedAtTheEndOfTheRequestUnlessItStillWaits) {
  Start();
  const std::string id = Get("/").Header("session_id");
  gDestroyedInHandler = -1;
  // A blocking call of the form is still waiting: it stays queued.
  gWaiting = true;
  // The main form is released while gWaiting is set. It must survive both the handler and the end
  // of the request, and stay the application's main form.
  ASSERT_EQ(Event(id, 0, "release").status, 200);
  EXPECT_EQ(gDestroyedInHandler.load(), 0);
  EXPECT_EQ(gFormsDestroyed.load(), 0);
  ASSERT_EQ(Event(id, 1, "forms").status, 200);
  EXPECT_EQ(gFormsLeft.load(), 1);
  EXPECT_TRUE(gMainFormLeft.load());
  // Once the wait is over, the end of the next request frees it, and the
  // application no longer holds it.
  gWaiting = false;
  // With the wait over, the end of this unrelated request frees the queued form.
  ASSERT_EQ(Event(id, 2, "ping").status, 200);
  EXPECT_EQ(gFormsDestroyed.load(), 1);
  ASSERT_EQ(Event(id, 3, "forms").status, 200);
  EXPECT_EQ(gFormsLeft.load(), 0);
  EXPECT_FALSE(gMainFormLeft.load());
  // Released within its own request: alive while the handler runs, freed
  // when the request ends; a reload makes a new main form, and its page
  // numbers its events from 0 again (no answer of the old page is reused).
  ASSERT_EQ(Get("/?_S_ID=" + id).status, 200);
  // The reload made a second main form. Its page numbers events from 0 again, as the next request
  // shows.
  EXPECT_EQ(gFormsCreated.load(), 2);
  ASSERT_EQ(Event(id, 0, "release").status, 200);
  // During the handler only the first form had been destroyed; the second one is freed when this
  // request ends.
  EXPECT_EQ(gDestroyedInHandler.load(), 1);
  EXPECT_EQ(gFormsDestroyed.load(), 2);
}

TEST_F(PagesTest, LoginFormAndRestart) {
  SetClasses("TPagesMainForm", "TPagesLoginForm");
  int login = 0;
  configureMain = [&login](TNorvaGUIMainModule& m) {
    // The first OnBeforeLogin call leaves handled false, so the login form is shown. The second
    // session's call sets it true, so its page shows the main form at once.
    m.OnBeforeLogin = [&login](TNorvaGUISession&, bool& handled) { handled = ++login > 1; };
  };
  Start([](TNorvaGUIServerModule& m) { m.SetBGColorLogin(0x0000FF); });
  test::HttpResponse page = Get("/");
  const std::string id = page.Header("session_id");
  // The login background 0x0000FF is written as #FF0000, the same byte order PageColor uses.
  EXPECT_NE(page.body.find("document.body.style.backgroundColor=\"#FF0000\";Download="), std::string::npos);
  EXPECT_NE(page.body.find("show(\"TPagesLoginForm\""), std::string::npos);
  // Logout with a login form restarts the application at the referring page
  // (escaped, since it comes from a request header).
  test::HttpResponse bye = Event(id, 0, "logout", "", "Referer: http://127.0.0.1/app\"x\r\n");
  EXPECT_EQ(bye.body,
            "_clat_();window.onunload=null;window.onbeforeunload=null;window.location=\"http://127.0.0.1/app\\\"x\";");
  // OnBeforeLogin handling the login shows the main form at once.
  EXPECT_NE(Get("/").body.find("show(\"TPagesMainForm\""), std::string::npos);
}

TEST_F(PagesTest, RecalledThemeChangeRestartsThePageWithIt) {
  configureMain = [](TNorvaGUIMainModule& m) { m.SetRecallLastTheme(true); };
  Start();
  const std::string id = Get("/").Header("session_id");
  // With RecallLastTheme set, changing the theme stores it in the __current_theme cookie and
  // restarts at the referer.
  EXPECT_EQ(Event(id, 0, "theme", "", "Referer: http://127.0.0.1/\r\n").body,
            "document.cookie=\"__current_theme=gray; Path=/\";_clat_();window.onunload=null;window.onbeforeunload=null;"
            "window.location=\"http://127.0.0.1/\";");
  // The next page of the browser brings the cookie back.
  test::HttpResponse page = Get("/", std::string(kBrowser) + "Cookie: __current_theme=gray\r\n");
  EXPECT_NE(page.body.find("theme-gray/resources/theme-gray-all.css"), std::string::npos);
}

TEST_F(PagesTest, SessionRecording) {
  // An empty name takes the second argument. A missing extension gets .urc and an existing one is
  // kept. Folder parts after either slash are dropped, and ".." or a trailing slash falls back to
  // the second argument.
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("", "app-1"), "app-1.urc");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("run", "d"), "run.urc");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("run.txt", "d"), "run.txt");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("../../etc/evil", "d"), "evil.urc");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("..\\..\\x.urc", "d"), "x.urc");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("..", "d"), "d.urc");
  EXPECT_EQ(TNorvaSessionRecorder::RecordFileName("sub/", "d"), "d.urc");

  // Without the server option a recording request is refused.
  Start();
  // Without soAllowSessionRecording, the _SREC request is answered with an alert.
  EXPECT_NE(Get("/?_SREC=1").body.find("alert(\"Session record option is not enabled.\")"), std::string::npos);
  module.reset();

  Start([](TNorvaGUIServerModule& m) { m.SetOptions({TNorvaServerOption::soAllowSessionRecording}); });
  // The encoded "../../evil" is cut down to evil.urc inside dir/records and never lands outside
  // the test folder.
  const std::string id = Get("/?_SREC=1&_FNAME=..%2F..%2Fevil").Header("session_id");
  Event(id, 0, "ping");
  EXPECT_FALSE(fs::exists(dir.parent_path() / "evil.urc"));
  std::ifstream in(dir / "records" / "evil.urc", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  const std::string rec = text.str();
  // A record starts with @@@R and the elapsed time, then lists the method, path, parameters (@@@P)
  // and headers (@@@H).
  EXPECT_EQ(rec.rfind("@@@R\r\n00:00:", 0), 0u) << rec;
  EXPECT_NE(rec.find("\r\nGET\r\n/\r\n@@@P\r\n_SREC=1&_FNAME=..%2F..%2Fevil\r\n@@@H\r\nHost: 127.0.0.1\r\n"),
            std::string::npos)
      << rec;
  // Inside the recorded event, the real session id is replaced by @@@SESSION_ID@@@.
  EXPECT_NE(rec.find("\r\n/HandleEvent\r\n@@@P\r\n_S_ID=@@@SESSION_ID@@@&IsEvent=1&Obj=O1&Evt=ping&_seq_=0\r\n"),
            std::string::npos)
      << rec;
  // There is one @@@E end mark for each of the two recorded requests, the page and the ping.
  EXPECT_EQ(Count(rec, "@@@E\r\n\r\n"), 2u);
}

TEST_F(PagesTest, SessionLogLinesNameTheForwardedClient) {
  Start();
  // Cut at the first "," and trimmed; later requests do not change it.
  const std::string id =
      Get("/", std::string(kBrowser) + "X-Forwarded-For:  10.9.8.7 , 172.16.0.1\r\n").Header("session_id");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Logged("[127.0.0.1,10.9.8.7]:Session <" + id + "> Created."));
  // A different X-Forwarded-For on a later request does not change the address logged for this
  // session.
  Event(id, 0, "terminate", "", "X-Forwarded-For: 10.0.0.99\r\n");
  EXPECT_TRUE(WaitFor(
      [&] { return Logged("[127.0.0.1,10.9.8.7]:Session <" + id + "> Terminated. Reason: Terminated By User."); },
      12000ms));
  // Without the header the address stands alone.
  const std::string plain = Get("/").Header("session_id");
  EXPECT_TRUE(Logged("[127.0.0.1]:Session <" + plain + "> Created."));
}

TEST_F(PagesTest, DataModulesComeAndGoWithTheMainModule) {
  dataModules = TestDataModules();
  // TLoop is dropped because the session creates every listed class, and TLoop always fails.
  dataModules.pop_back();  // without TLoop: the session creates every class
  SetClasses("TPagesMainForm", "");
  gJournal.clear();
  {
    TNorvaGUIMainModule m;
    // On a main module with no session, asking for TDataB creates it, and TDataA with it. A second
    // request returns the same instance, and an unknown class gives nullptr.
    TNorvaGUIDataModule* b = m.DataModule("tdatab");  // class names ignore case
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(m.DataModule("TDataB"), b);
    EXPECT_EQ(m.DataModule("TNoSuchModule"), nullptr);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"A", "B"}));
  }
  // Freed with the main module, the last created first.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A", "B", "~B", "~A"}));

  // A class whose construction asks for itself.
  dataModules = TestDataModules();
  SetClasses("TPagesMainForm", "");
  TNorvaGUIMainModule loop;
  // The second attempt fails with the same message, so the in-construction mark was removed when
  // the first construction failed.
  for (int i = 0; i < 2; ++i) {  // the mark is gone after a failed construction
    try {
      loop.DataModule("TLoop");
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "An instance of <TLoop> already is being created.");
    }
  }

  // A session creates them with its main module, frees them with it, and
  // creates none up front when they are created on demand.
  dataModules = TestDataModules();
  dataModules.pop_back();
  SetClasses("TPagesMainForm", "");
  Start();
  gJournal.clear();
  const std::string id = Get("/").Header("session_id");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A", "B"}));
  Event(id, 0, "terminate");
  // The session ends on a server thread, so the test waits until both destructions have been
  // noted.
  EXPECT_TRUE(WaitFor([] { return Journal().size() == 4; }, 12000ms));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A", "B", "~B", "~A"}));

  gJournal.clear();
  // With CreateOnDemand set, a new session's page creates no data module up front.
  configureMain = [](TNorvaGUIMainModule& m) { m.ApplicationDataModuleOptions().CreateOnDemand = true; };
  Get("/");
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace norva
