// Print page benchmark: the application's own server module in this process
// on a free 127.0.0.1 port; one client opens pages (a new session with the
// main form rendered into the bootstrap page) and sends the page's two
// button clicks, and prints the wall time per page and per click. Usage:
// page_bench [pages]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "server/server_module.h"
#include "session/session_setup.h"
#include "support/http_client.h"

using namespace norva;
using Clock = std::chrono::steady_clock;

namespace {

test::HttpResponse Get(int port, const std::string& path, bool ajax) {
  test::HttpConnection c(port, 30000);
  return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Chrome/120\r\n" +
                   (ajax ? "X-Requested-With: XMLHttpRequest\r\n" : "") + "\r\n");
}

std::string ClientName(const std::string& page, const std::string& control) {
  std::smatch m;
  return std::regex_search(page, m, std::regex("_cdo_\\(\"" + control + "\",(O[0-9A-F]+),null,")) ? m[1].str() : "";
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto dir = std::filesystem::temp_directory_path() / ("norva_page_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  RegisterAppResources();
  RegisterApplicationClasses();
  const int port = test::FreePort();
  TNorvaModuleStartup s;
  s.Arguments = {"/port=" + std::to_string(port)};
  s.ProgramFile = (dir / "norvaprint").string();
  s.ClassName = "TNorvaServerModule";
  s.StoredResource = "NorvaServerModule";
  UseNorvaGUISessions(s);
  auto module = std::make_unique<TNorvaGUIServerModule>(s);
  if (!module->ServerStarted()) {
    std::fprintf(stderr, "page_bench: the server did not start\n");
    return 1;
  }
  Clock::duration pageTime{}, clickTime{};
  int clicks = 0;
  for (int i = 0; i < pages; ++i) {
    const auto t0 = Clock::now();
    const test::HttpResponse page = Get(port, "/", false);
    pageTime += Clock::now() - t0;
    const std::string id = page.Header("session_id");
    const std::string buttons[] = {ClientName(page.body, "NorvaButton4"), ClientName(page.body, "NorvaButton8")};
    if (id.empty() || buttons[0].empty() || buttons[1].empty()) {
      std::fprintf(stderr, "page_bench: unexpected page\n");
      return 1;
    }
    for (int seq = 0; seq < 2; ++seq) {
      const std::string& b = buttons[seq];
      const auto t1 = Clock::now();
      const test::HttpResponse answer = Get(
          port,
          "/HandleEvent?_S_ID=" + id + "&IsEvent=1&Obj=" + b + "&Evt=click&this=" + b + "&_seq_=" + std::to_string(seq),
          true);
      clickTime += Clock::now() - t1;
      if (answer.status != 200) {
        std::fprintf(stderr, "page_bench: click answered %d\n", answer.status);
        return 1;
      }
      ++clicks;
    }
  }
  std::printf("%d pages: %.0f us per page (new session, main form), %.0f us per button click\n", pages,
              Micros(pageTime) / pages, Micros(clickTime) / clicks);
  module.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
