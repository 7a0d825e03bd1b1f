// The event loop of our HTTP core without the HTTP layer above it: I/O
// threads with an epoll set each, one shared listener (EPOLLEXCLUSIVE),
// level-triggered reads into a per-thread buffer and one writev per answer.
// Does exactly the work asio_server does per request (find the end of the
// head, send the same answer), so the two compare the loops alone.
//
//   epoll_loop_server PORT FILE [THREADS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "answer.h"

namespace {

std::string Body;
std::time_t Modified = 0;
int Listener = -1;

struct TConn {
  int Fd;
  std::string In;
};

void Loop() {
  const int Ep = epoll_create1(0);
  epoll_event E{};
  E.events = EPOLLIN | EPOLLEXCLUSIVE;
  E.data.ptr = nullptr;
  epoll_ctl(Ep, EPOLL_CTL_ADD, Listener, &E);
  static thread_local char Buf[16384];
  epoll_event Events[256];
  for (;;) {
    const int N = epoll_wait(Ep, Events, 256, -1);
    for (int I = 0; I < N; ++I) {
      auto* C = static_cast<TConn*>(Events[I].data.ptr);
      if (!C) {
        for (int K = 0; K < 64; ++K) {
          const int Fd = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (Fd < 0) break;
          epoll_event CE{};
          CE.events = EPOLLIN;
          CE.data.ptr = new TConn{Fd, {}};
          epoll_ctl(Ep, EPOLL_CTL_ADD, Fd, &CE);
        }
        continue;
      }
      const ssize_t R = recv(C->Fd, Buf, sizeof Buf, 0);
      if (R <= 0) {
        if (R < 0 && errno == EAGAIN) continue;
        close(C->Fd);
        delete C;
        continue;
      }
      C->In.append(Buf, static_cast<std::size_t>(R));
      std::size_t At;
      while ((At = C->In.find("\r\n\r\n")) != std::string::npos) {
        C->In.erase(0, At + 4);
        const std::string& Head = bench::AnswerHead(Modified, Body.size());
        iovec V[2] = {{const_cast<char*>(Head.data()), Head.size()}, {Body.data(), Body.size()}};
        // A 4 KiB answer to a client that reads it: the socket takes it whole.
        if (writev(C->Fd, V, 2) != static_cast<ssize_t>(Head.size() + Body.size())) C->In.clear();
      }
    }
  }
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::cerr << "usage: epoll_loop_server PORT FILE [THREADS]\n";
    return 2;
  }
  std::ifstream In(Argv[2], std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  Body = SS.str();
  struct stat St;
  if (stat(Argv[2], &St) == 0) Modified = St.st_mtime;
  signal(SIGPIPE, SIG_IGN);
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int One = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Argv[1])));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(Listener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(Listener, 4096) != 0) {
    perror("listen");
    return 1;
  }
  const int Threads = Argc > 3 ? std::atoi(Argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
  std::vector<std::thread> Pool;
  for (int I = 0; I < Threads; ++I) Pool.emplace_back(Loop);
  for (auto& T : Pool) T.join();  // until killed
}
