/*
 * Tests the server module, each in its own temporary folder: defaults and the setters that
 * normalise values, a settings file read during construction, command-line arguments and node
 * mode. It also covers starting, pausing, resuming and stopping the HTTP listener together with
 * the log lines that trace it, a port already in use, the exception logging rules, and clearing
 * the cache folder. Startup builds every module, and its OnCreate hook can disable the module,
 * which keeps the server from starting. The fixture destroys the module before deleting the
 * folder. Log lines are read back from <dir>/log/norvatest without program name, thread and time.
 */
#include "server/server_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/id_exception.h"
#include "server/exceptions.h"
#include "server/folders.h"
#include "support/http_client.h"
#include "support/log_lines.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// A module in a folder of its own: program file <dir>/norvatest, log in
// <dir>/log/norvatest/.
class ModuleTest : public ::testing::Test {
protected:
  // Removing the folder first means leftovers of an earlier run with the same process id and test
  // name cannot affect the result.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("norva_module_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    module_.reset();
    fs::remove_all(dir_);
  }

  // The folders used by the module come from ProgramFile: the settings file beside it,
  // log/norvatest, cache/norvatest, files and temp. ClassName becomes the category of the module's
  // log lines.
  TNorvaModuleStartup Startup(std::vector<std::string> args = {}, bool enabled = true) {
    TNorvaModuleStartup s;
    s.Arguments = std::move(args);
    s.ProgramFile = (dir_ / "norvatest").string();
    s.ClassName = "TNorvaServerModule";
    s.OnCreate = [enabled](TNorvaGUIServerModule& m) { m.SetEnabled(enabled); };
    return s;
  }

  // This file sits beside the program file and is read while the module is being constructed.
  void WriteSettings(const std::string& text) { std::ofstream(dir_ / "norvatest.settings") << text; }

  // Every log line written so far, without the program name, thread and time.
  std::vector<std::string> LogLines() { return test::ReadLogLines(dir_ / "log" / "norvatest"); }
  bool Logged(const std::string& line) { return test::LogHasLine(dir_ / "log" / "norvatest", line); }

  fs::path dir_;
  std::unique_ptr<TNorvaGUIServerModule> module_;
};

TEST_F(ModuleTest, DefaultsAndSettingRules) {
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({}, false));
  TNorvaGUIServerModule& m = *module_;
  EXPECT_EQ(m.Port(), 8077);
  EXPECT_EQ(m.Title(), "New Application");
  EXPECT_EQ(m.SessionTimeout(), 600000);
  EXPECT_EQ(m.AjaxTimeout(), 30000);
  EXPECT_EQ(m.BGColor(), 8404992);
  EXPECT_EQ(m.ServerLimits().MaxSessions, 250);
  EXPECT_EQ(m.ServerLimits().MaxConnections, 500);
  EXPECT_EQ(m.HTTPServerOptions().MaxAliveSecs, 120);
  EXPECT_TRUE(m.HasOption(TNorvaServerOption::soAutoPlatformSwitch));
  EXPECT_TRUE(m.HasOption(TNorvaServerOption::soWipeShadowSessions));
  EXPECT_FALSE(m.HasOption(TNorvaServerOption::soRestartSessionOnTimeout));
  EXPECT_EQ(m.ExtURLPrefix(), "/ext-6.7.0/");
  EXPECT_EQ(m.PageLibraries(), std::vector<std::string>{"jQuery/jquery-1.11.2.min.js"});

  // Values from 1 to 29 are raised to 30, larger values are kept, and 0 stays 0. For example, 10
  // gives 30 and 45 gives 45.
  struct {
    int in, out;
  } idle[] = {{0, 0}, {1, 30}, {10, 30}, {29, 30}, {30, 30}, {45, 45}};
  for (auto c : idle) {
    m.SetIdleTimeoutSecs(c.in);
    EXPECT_EQ(m.IdleTimeoutSecs(), c.out) << c.in;
  }
  // The path is trimmed, a leading slash is added and a trailing slash is removed, so " /app/ "
  // gives "/app".
  struct {
    const char *in, *out;
  } paths[] = {{"", ""}, {"app", "/app"}, {" /app/ ", "/app"}, {"/a/b/", "/a/b"}, {"/", "//"}};
  for (auto c : paths) {
    m.SetUrlPath(c.in);
    EXPECT_EQ(m.UrlPath(), c.out) << c.in;
  }
  // The referer is trimmed and lower-cased as a whole, including the path.
  m.SetUrlReferer("  HTTP://Example.Test/App ");
  EXPECT_EQ(m.UrlReferer(), "http://example.test/app");
  // An empty title becomes one space. A blank files folder falls back to "files/", while an empty
  // cache folder stays empty. A negative error count is clamped to 0.
  m.SetTitle("");
  EXPECT_EQ(m.Title(), " ");
  m.SetFilesFolder("   ");
  EXPECT_EQ(m.FilesFolder(), "files/");  // kept with this platform's separator
  m.SetCacheFolder("");
  EXPECT_EQ(m.CacheFolder(), "");
  m.ConnectionFailureRecovery().SetShowMaskAfterErrorCount(-3);
  EXPECT_EQ(m.ConnectionFailureRecovery().ShowMaskAfterErrorCount, 0);
}

TEST_F(ModuleTest, SettingsFileOverridesAndRetiredNames) {
  WriteSettings(R"(object NorvaServerModule: TNorvaServerModule
  Enabled = False
  Title = 'Printing'
  StandAloneServer = True
  LoadingMessage = 'Wait...'
  UnavailableErrMsg = 'Down'
  ServerLimits.MaxSessions = 7
  ServerLimits.SessionRestrict = srOnePerIP
  Options = [soLogSessionCreate]
  WhiteIPList.Strings = (
    ''
    '  10.0.0.1'
    '10.0.0.2  '
    '')
  SSL.SSLOptions.Method = sslvSSLv3
  ExOptions.XFrameOptions = uxoDeny
end
)");
  TNorvaModuleStartup s = Startup();
  // With OnCreate cleared, Enabled comes only from the file; it is False there, so the server does
  // not start.
  s.OnCreate = nullptr;
  module_ = std::make_unique<TNorvaGUIServerModule>(s);
  TNorvaGUIServerModule& m = *module_;
  EXPECT_FALSE(m.ServerStarted());
  EXPECT_EQ(m.Title(), "Printing");
  EXPECT_EQ(m.ServerMessages().LoadingMessage, "Wait...");
  EXPECT_EQ(m.ServerMessages().UnavailableErrMsg, "Down");
  EXPECT_EQ(m.ServerLimits().MaxSessions, 7);
  EXPECT_EQ(m.ServerLimits().SessionRestrict, TNorvaSessionRestrict::srOnePerIP);
  EXPECT_EQ(m.Options(), TNorvaServerOptions{TNorvaServerOption::soLogSessionCreate});
  // Whitelist entries are trimmed, and empty entries are dropped.
  EXPECT_EQ(m.WhiteIPList(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(m.SSL().SSLOptions.Method, TIdSSLVersion::sslvSSLv3);
  EXPECT_EQ(m.ExOptions().XFrameOptions, TNorvaXFrameOptions::uxoDeny);
}

// An unknown property makes construction throw EStoredResourceError, and the message names the
// object and the property.
TEST_F(ModuleTest, BadSettingsFileIsRefusedWithItsReason) {
  WriteSettings("object NorvaServerModule: TNorvaServerModule\n  NoSuchSetting = 1\nend\n");
  try {
    TNorvaGUIServerModule m(Startup());
    ADD_FAILURE() << "constructed";
  } catch (const EStoredResourceError& e) {
    EXPECT_STREQ(e.what(), "Error reading NorvaServerModule.NoSuchSetting: Property NoSuchSetting does not exist");
  }
}

// Argument names ignore case. Entries without a leading slash or without "=" are not taken into
// CommandLine. GetPort returns the port argument while Port keeps the setting. Node mode raises
// MaxAliveSecs from 120 to 240, turns on restart-on-timeout and keep-alive, and puts logs and
// cache under an "n" plus node id subfolder.
TEST_F(ModuleTest, CommandLineAndNodeMode) {
  module_ = std::make_unique<TNorvaGUIServerModule>(
      Startup({"/MODE=NODE", "/NODE_ID=3", "/Port=9000", "/max_sessions=12", "ignored", "/noequals"}, false));
  TNorvaGUIServerModule& m = *module_;
  EXPECT_TRUE(m.NodeMode());
  EXPECT_EQ(m.NodeId(), 3);
  EXPECT_EQ(m.GetPort(), 9000);
  EXPECT_EQ(m.Port(), 8077);
  EXPECT_EQ(m.ServerLimits().MaxSessions, 12);
  EXPECT_EQ(m.HTTPServerOptions().MaxAliveSecs, 240);
  EXPECT_TRUE(m.HasOption(TNorvaServerOption::soRestartSessionOnTimeout));
  EXPECT_TRUE(m.EffectiveKeepAlive());
  EXPECT_TRUE(fs::exists(dir_ / "log" / "norvatest" / "n3"));
  EXPECT_NE(m.Folders().LocalCachePath().find("/n3/"), std::string::npos);
  EXPECT_EQ(m.CommandLine().count("noequals"), 0u);
  EXPECT_EQ(m.CommandLine().count("ignored"), 0u);
}

// Neither 0 nor a port that is not a number overrides the setting, so GetPort stays at 8077.
TEST_F(ModuleTest, ZeroPortArgumentKeepsSetting) {
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({"/port=0", "/port=x"}, false));
  EXPECT_EQ(module_->GetPort(), 8077);
}

TEST_F(ModuleTest, StartServeStopWithLogLines) {
  int port = test::FreePort();
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "hello.txt") << "hello";
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({"/port=" + std::to_string(port)}));
  ASSERT_TRUE(module_->ServerStarted());
  EXPECT_TRUE(module_->IsListening());

  test::HttpResponse r = test::Get(port, "/files/hello.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  // The Server header carries the module title.
  EXPECT_EQ(r.Header("server"), "New Application");

  // Paused: open connections are closed and nothing listens; resumed: served again.
  test::HttpConnection keep(port);
  ASSERT_EQ(keep.Request("GET /files/hello.txt HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  module_->SetListening(false);
  EXPECT_FALSE(module_->IsListening());
  EXPECT_TRUE(keep.WaitClosed());
  // Status 0 is what the client reports when no HTTP response arrived.
  EXPECT_EQ(test::Get(port, "/files/hello.txt").status, 0);
  module_->SetListening(true);
  EXPECT_TRUE(module_->IsListening());
  EXPECT_EQ(test::Get(port, "/files/hello.txt").status, 200);

  // Once shutdown has begun, requests that still arrive are answered 503.
  int duringShutdown = -1;
  // The hook runs during destruction while the listener still accepts connections, so this request
  // reaches the server after shutdown has begun.
  module_->OnBeforeShutdown = [&](TNorvaGUIServerModule&) {
    duringShutdown = test::Get(port, "/files/hello.txt").status;
  };
  module_.reset();
  EXPECT_EQ(duringShutdown, 503);
  std::vector<std::string> expected = {
      "[]:>--------------------------------------------------------------<",
      "[TNorvaServerModule]:Server First Init.",
      "[TNorvaServerModule]:Starting HTTP Server on Port: " + std::to_string(port) + "...",
      "[TNorvaServerModule]:HTTP Server Started on Port: " + std::to_string(port),
      "[TNorvaServerModule]:Shutting Down Server.",
      "[TNorvaServerModule]:Stopping HTTP Server.",
      "[TNorvaServerModule]:HTTP Server Stopped.",
      "[TNorvaServerModule]:Server Shutdown Completed.",
      "[]:<-------------------------------------------------------------->",
  };
  std::vector<std::string> lines = LogLines();
  // The expected lines must appear in this order, but other lines may come between them, because
  // at advances only on a match.
  size_t at = 0;
  for (const auto& line : lines)
    if (at < expected.size() && line == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << "missing or out of order: " << (at < expected.size() ? expected[at] : "");
  EXPECT_TRUE(test::Get(port, "/files/hello.txt").status == 0);  // nothing listens any more
}

// The blocker socket binds and listens on the port first, so the module cannot listen there.
// Construction still completes, with the server not started and the error logged under
// InitWebServer.
TEST_F(ModuleTest, PortInUseIsLoggedAndTheProcessStaysUp) {
  int port = test::FreePort();
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({"/port=" + std::to_string(port)}));
  EXPECT_FALSE(module_->ServerStarted());
  EXPECT_FALSE(module_->IsListening());
  bool found = false;
  for (const auto& line : LogLines()) found = found || line.rfind("[InitWebServer]:", 0) == 0;
  EXPECT_TRUE(found);
  ::close(blocker);
}

TEST_F(ModuleTest, ExceptionLoggingRules) {
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({}, false));
  TNorvaGUIServerModule& m = *module_;

  // An exception raised by OnException is logged under its own category, then
  // the exception being handled.
  m.OnException = [](TNorvaExceptionSender*, std::exception_ptr, bool&) { throw std::runtime_error("handler broke"); };
  m.HandleException(nullptr, std::make_exception_ptr(std::logic_error("first")), "Cat");
  auto lines = LogLines();
  auto hook = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("[TNorvaGUIServerModule.HandleException]:runtime_error : handler broke : Addr: $", 0) == 0;
  });
  auto orig = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("[Cat]:logic_error : first : Addr: $", 0) == 0; });
  ASSERT_NE(hook, lines.end());
  ASSERT_NE(orig, lines.end());
  EXPECT_LT(hook - lines.begin(), orig - lines.begin());
  m.OnException = nullptr;

  // Session exceptions only with logSessionExceptions; graceful closes never;
  // the silent kind never.
  m.ServerLogger().Options.erase(TNorvaLogOption::logSessionExceptions);
  m.HandleException(nullptr, std::make_exception_ptr(ENorvaSessionException("quiet session")), "S");
  m.HandleException(nullptr, std::make_exception_ptr(EIdConnClosedGracefully()), "W");
  // EAbort makes HandleException return true and writes nothing to the log.
  EXPECT_TRUE(m.HandleException(nullptr, std::make_exception_ptr(EAbort()), "A"));
  m.ServerLogger().Options.insert(TNorvaLogOption::logSessionExceptions);
  m.HandleException(nullptr, std::make_exception_ptr(ENorvaSessionException("loud session")), "S");
  std::string all;
  for (const auto& l : LogLines()) all += l + "\n";
  EXPECT_EQ(all.find("quiet session"), std::string::npos);
  EXPECT_EQ(all.find("Connection Closed Gracefully"), std::string::npos);
  EXPECT_EQ(all.find("Operation aborted"), std::string::npos);
  EXPECT_NE(all.find("[S]:ENorvaSessionException : loud session : Addr: $"), std::string::npos);
  // LastError keeps the text of the last exception that was logged.
  EXPECT_NE(m.LastError().find("loud session"), std::string::npos);

  // A main module as sender puts its client's address behind the category.
  struct MainModule : TNorvaExceptionSender {
    bool IsMainModule() const override { return true; }
    std::string SessionRemoteAddress() const override { return "10.1.2.3"; }
  } mm;
  m.LogException(&mm, std::make_exception_ptr(ENorvaGUIException("from session")), "Evt");
  std::string after;
  for (const auto& l : LogLines()) after += l + "\n";
  EXPECT_NE(after.find("[Evt-10.1.2.3]:ENorvaGUIException : from session : Addr: $"), std::string::npos);
  EXPECT_EQ(TNorvaGUIServerModule::ExceptionText(nullptr), "Exception Object is nil");
  // For an exception that is not a std::exception, such as the int 42, the text gives an address
  // instead of a message.
  EXPECT_EQ(TNorvaGUIServerModule::ExceptionText(std::make_exception_ptr(42)), "Exception at $00000000");
}

// At construction the local cache folder is emptied, and the two leftover files are counted in the
// log line. Then favicon.ico and the res folder are written again, and the temp and files folders
// are created beside the program file.
TEST_F(ModuleTest, CacheFolderEmptiedAtStartAndShutdown) {
  // Leftovers of an earlier run in the local cache folder.
  fs::path local = dir_ / "cache" / "norvatest";
  fs::create_directories(local / "ABCDEFGHIJ123");
  std::ofstream(local / "ABCDEFGHIJ123" / "a.js") << "x";
  std::ofstream(local / "b.txt") << "y";
  module_ = std::make_unique<TNorvaGUIServerModule>(Startup({}, false));
  EXPECT_FALSE(fs::exists(local / "ABCDEFGHIJ123"));
  EXPECT_FALSE(fs::exists(local / "b.txt"));
  EXPECT_TRUE(Logged("[TNorvaServerModule]:Global Cache Folder Erased. <2> Files deleted."));
  EXPECT_TRUE(fs::exists(local / "favicon.ico"));
  EXPECT_TRUE(fs::is_directory(dir_ / "temp"));
  EXPECT_TRUE(fs::is_directory(dir_ / "files"));
  EXPECT_TRUE(fs::is_directory(local / "res"));
}

}  // namespace
}  // namespace norva
