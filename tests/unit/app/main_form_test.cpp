// The application's main form over real HTTP: the application's own
// registrations and stored settings on a free 127.0.0.1 port, a page, then
// event requests as the browser sends them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "app/print_service_scripts.h"
#include "server/server_module.h"
#include "session/session_setup.h"
#include "support/http_client.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norva_app_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    RegisterAppResources();
    RegisterApplicationClasses();
    for (int attempt = 0; attempt < 5 && !module; ++attempt) {
      port = test::FreePort();
      TNorvaModuleStartup s;
      s.Arguments = {"/port=" + std::to_string(port)};
      s.ProgramFile = (dir / "norvaprint").string();
      s.ClassName = "TNorvaServerModule";
      s.StoredResource = "NorvaServerModule";
      UseNorvaGUISessions(s);
      module = std::make_unique<TNorvaGUIServerModule>(s);
      if (!module->ServerStarted()) module.reset();
    }
    ASSERT_TRUE(module) << "the server did not start";
    page = Get("/");
    session = page.Header("session_id");
    ASSERT_FALSE(session.empty()) << page.body;
  }
  void TearDown() override {
    module.reset();
    fs::remove_all(dir);
  }

  // Event requests are AJAX requests; the page is not.
  test::HttpResponse Get(const std::string& path, bool ajax = false) {
    test::HttpConnection c(port, 30000);
    return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Chrome/120\r\n" +
                     (ajax ? "X-Requested-With: XMLHttpRequest\r\n" : "") + "\r\n");
  }
  // The client name that the page registered for (control, key).
  std::string ClientName(const std::string& control, const std::string& key = "null") {
    std::smatch m;
    const std::regex re("_cdo_\\(\"" + control + "\",(O[0-9A-F]+)," + key + ",");
    if (!std::regex_search(page.body, m, re)) ADD_FAILURE() << "no " << control << " " << key << " in the page";
    return m.size() > 1 ? m[1].str() : "";
  }
  test::HttpResponse Event(int seq, const std::string& obj, const std::string& evt, const std::string& extra = "") {
    return Get("/HandleEvent?_S_ID=" + session + "&IsEvent=1&Obj=" + obj + "&Evt=" + evt +
               "&_seq_=" + std::to_string(seq) + extra);
  }

  fs::path dir;
  int port = 0;
  std::unique_ptr<TNorvaGUIServerModule> module;
  test::HttpResponse page;
  std::string session;
};

// The first form writes the key handling of the stored main module (document
// keys at their defaults, no navigation keys, an empty monitored key list).
TEST_F(MainFormTest, ThePageCarriesTheMainModulesKeyHandling) {
  EXPECT_NE(page.body.find("_cwk_();_dko_({BS:true,ESC:true});norvaVars.gNavigate={};"
                           "norvaVars.mKeys={ha:false,a:[]};"),
            std::string::npos)
      << page.body;
}

// The browser empties its combo list at once and its memo after the
// statements, so that the names the service returns land in empty fields.
TEST_F(MainFormTest, PrinterListButtonEmptiesListAndMemoAroundItsStatements) {
  const std::string button = ClientName("NorvaButton4"), store = ClientName("NorvaComboBox1", "\"store\""),
                    combo = ClientName("NorvaComboBox1"), memo = ClientName("NorvaMemo1");
  const test::HttpResponse answer = Event(0, button, "click", "&this=" + button);
  ASSERT_EQ(answer.status, 200);
  std::string statements;
  for (const std::string& s : PrinterListStatements()) statements += s;
  const size_t cleared = answer.body.find(store + ".removeAll(false);");
  const size_t script = answer.body.find(statements);
  const size_t memoValue = answer.body.find("_sfv_(" + memo + ",");
  const size_t comboText = answer.body.find("_sfv_(" + combo + ",");
  ASSERT_NE(script, std::string::npos) << answer.body;
  EXPECT_LT(cleared, script) << answer.body;
  EXPECT_NE(memoValue, std::string::npos) << answer.body;
  EXPECT_GT(memoValue, script);
  // The combo's unchanged (empty) text is sent again after its list was cleared.
  EXPECT_GT(comboText, script) << answer.body;
}

// Without posted field values the print job takes the stored state: an
// empty printer name and no preview.
TEST_F(MainFormTest, PrintButtonAnswersWithTheStatementsOfTheStoredState) {
  const std::string button = ClientName("NorvaButton8");
  const test::HttpResponse answer = Event(0, button, "click", "&this=" + button);
  std::string statements;
  for (const std::string& s : PrintReportStatements("", false)) {
    // AppendScript trims every statement.
    statements += s.substr(s.find_first_not_of(' '));
  }
  EXPECT_NE(answer.body.find(statements), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace norva
