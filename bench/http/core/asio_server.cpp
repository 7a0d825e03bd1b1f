// Minimal HTTP/1.1 keep-alive server on standalone Asio, for comparing the
// library with our own epoll loop: one io_context per thread, each with its
// own SO_REUSEPORT acceptor (the usual way to scale Asio over cores), every
// request answered with the same 4 KiB file and headers (one gathered write).
//
//   asio_server PORT FILE [THREADS]
#define ASIO_STANDALONE
#include <asio.hpp>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "answer.h"

using asio::ip::tcp;

namespace {

std::string Body;
std::time_t Modified = 0;

class TSession : public std::enable_shared_from_this<TSession> {
public:
  explicit TSession(tcp::socket S) : FSocket(std::move(S)) {}
  void Start() { Process(); }

private:
  // Answers every complete request head in the buffer, then reads more.
  void Process() {
    const char* End = static_cast<const char*>(memmem(FBuf.data(), FHave, "\r\n\r\n", 4));
    if (!End) {
      if (FHave == FBuf.size()) return;  // a head too large: drop the connection
      FSocket.async_read_some(asio::buffer(FBuf.data() + FHave, FBuf.size() - FHave),
                              [Self = shared_from_this()](std::error_code E, std::size_t N) {
                                if (E) return;
                                Self->FHave += N;
                                Self->Process();
                              });
      return;
    }
    const std::size_t Used = static_cast<std::size_t>(End - FBuf.data()) + 4;
    std::memmove(FBuf.data(), FBuf.data() + Used, FHave - Used);
    FHave -= Used;
    const std::string& Head = bench::AnswerHead(Modified, Body.size());
    std::array<asio::const_buffer, 2> Out{asio::buffer(Head), asio::buffer(Body)};
    asio::async_write(FSocket, Out, [Self = shared_from_this()](std::error_code E, std::size_t) {
      if (!E) Self->Process();
    });
  }

  tcp::socket FSocket;
  std::array<char, 16384> FBuf;
  std::size_t FHave = 0;
};

void Accept(tcp::acceptor& A) {
  A.async_accept([&A](std::error_code E, tcp::socket S) {
    if (!E) std::make_shared<TSession>(std::move(S))->Start();
    Accept(A);
  });
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::cerr << "usage: asio_server PORT FILE [THREADS]\n";
    return 2;
  }
  const unsigned short Port = static_cast<unsigned short>(std::atoi(Argv[1]));
  std::ifstream In(Argv[2], std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  Body = SS.str();
  struct stat St;
  if (stat(Argv[2], &St) == 0) Modified = St.st_mtime;
  const int Threads = Argc > 3 ? std::atoi(Argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<asio::io_context>> Contexts;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  for (int I = 0; I < Threads; ++I) {
    Contexts.push_back(std::make_unique<asio::io_context>(1));
    auto A = std::make_unique<tcp::acceptor>(*Contexts.back());
    tcp::endpoint End(asio::ip::make_address("127.0.0.1"), Port);
    A->open(End.protocol());
    A->set_option(tcp::acceptor::reuse_address(true));
    int One = 1;
    setsockopt(A->native_handle(), SOL_SOCKET, SO_REUSEPORT, &One, sizeof One);
    A->bind(End);
    A->listen(4096);
    Accept(*A);
    Acceptors.push_back(std::move(A));
  }
  asio::signal_set Stop(*Contexts[0], SIGINT, SIGTERM);
  Stop.async_wait([&](std::error_code, int) {
    for (auto& C : Contexts) C->stop();
  });
  std::vector<std::thread> Pool;
  for (int I = 1; I < Threads; ++I) Pool.emplace_back([&C = *Contexts[I]] { C.run(); });
  Contexts[0]->run();
  for (auto& T : Pool) T.join();
}
