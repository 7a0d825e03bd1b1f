// Minimal server on our own HTTP core (epoll I/O threads, request parser,
// request and response records), every request answered on the I/O thread
// with the same 4 KiB file and headers as asio_server.
//
//   epoll_core_server PORT FILE [THREADS]
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "http/http_server.h"
#include "platform/date_time.h"
#include "platform/shared_buffer_stream.h"

using namespace norva;

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::cerr << "usage: epoll_core_server PORT FILE [THREADS]\n";
    return 2;
  }
  std::ifstream In(Argv[2], std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  auto Body = std::make_shared<const std::string>(SS.str());
  struct stat St;
  const double Modified = stat(Argv[2], &St) == 0 ? static_cast<double>(St.st_mtime) : 0;
  const TDateTime LastModified = UnixToLocalDateTime(Modified);

  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGINT);
  sigaddset(&Stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);  // the server's threads inherit it

  TIdHTTPServer S;
  S.Bindings().push_back({"127.0.0.1", static_cast<std::uint16_t>(std::atoi(Argv[1])), TIdIPVersion::Id_IPv4, 0});
  S.SetKeepAlive(true);
  S.SetServerSoftware("New Application");
  S.SetListenQueue(4096);
  if (Argc > 3) S.SetIOThreads(std::atoi(Argv[3]));
  S.OnQueryHandlerPlace = [](TIdContext&, const TIdHTTPRequestInfo&) { return TIdHandlerPlace::AtOnce; };
  S.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& R) {
    thread_local std::time_t Second = -1;
    thread_local TDateTime Expires = 0;
    const std::time_t Now = std::time(nullptr);
    if (Now != Second) {
      Second = Now;
      Expires = UnixToLocalDateTime(static_cast<double>(Now)) + 30;
    }
    R.SetContentType("text/javascript");
    R.SetCharSet("utf-8");
    R.SetLastModified(LastModified);
    R.SetExpires(Expires);
    R.SetContentLength(static_cast<std::int64_t>(Body->size()));
    R.SetContentStream(std::make_unique<TNorvaSharedBufferStream>(Body));
  };
  S.SetActive(true);
  int Sig = 0;
  sigwait(&Stop, &Sig);
  S.SetActive(false);
}
