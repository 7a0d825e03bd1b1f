// Serves one file through the HTTP server the way the file server does
// (open the file per request, hand it over as the response stream) so that
// load tools can measure the transport. Usage: file_bench <file> <port>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "platform/file_stream.h"

using namespace norva;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <file> <port>\n", argv[0]);
    return 2;
  }
  std::string File = argv[1];
  TIdExtHTTPServer Server;
  Server.SetDefaultPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
  Server.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
  Server.SetKeepAlive(true);
  Server.SetListenQueue(50);
  Server.SetMaxConnections(500);
  Server.SetServerSoftware("bench");
  Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& R) {
    auto S = std::make_unique<TNorvaFileStream>(File);
    R.SetContentType("text/javascript; charset=utf-8");
    R.SetContentLength(S->Size());
    R.SetContentStream(std::move(S));
  };
  Server.SetActive(true);
  std::printf("listening on %u\n", Server.Bindings()[0].BoundPort);
  std::fflush(stdout);
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  int Sig;
  sigwait(&Set, &Sig);
  Server.SetActive(false);
  return 0;
}
