// Hostile-client benchmark (127.0.0.x only).
//   hostile amp <port> <bytes> <pieces> <expected status>
//       one form POST of <bytes>: nothing but "&" when <pieces> is 0, else
//       <pieces> parameters "p=xxx..." of equal size; prints the status
//   hostile flood <port> <slowloris> <idle> <seconds>
//       from 127.0.0.2: <slowloris> connections sending one byte every 10 s
//       and <idle> connections that send nothing, each reopened at once when
//       the server closes it; meanwhile a well-behaved client on 127.0.0.1
//       sends one request every 20 ms on a fresh connection and prints the
//       answered share and p50/p99 of its round trips.
//   hostile seq <port> <seconds>
//       60 requests with the sequence number FFFFFFF on one session, left
//       waiting, while another session sends events in order: p50/p99.
// Exits non-zero on a socket error or an error answer of the well-behaved
// client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& What) {
  std::fprintf(stderr, "FAIL: %s (%s)\n", What.c_str(), std::strerror(errno));
  std::exit(1);
}

// Non-blocking connect from Source to 127.0.0.1:Port; -1 when the system is
// out of descriptors or ports (the attacker just tries again later).
int Open(const char* Source, int Port, bool Blocking) {
  int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (Blocking ? 0 : SOCK_NONBLOCK), 0);
  if (S < 0) return -1;
  sockaddr_in A{};
  A.sin_family = AF_INET;
  ::inet_pton(AF_INET, Source, &A.sin_addr);
  if (::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) {
    ::close(S);
    return -1;
  }
  A.sin_port = htons(static_cast<uint16_t>(Port));
  ::inet_pton(AF_INET, "127.0.0.1", &A.sin_addr);
  if (::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0 && errno != EINPROGRESS) {
    ::close(S);
    return -1;
  }
  return S;
}

// Sends Request on a fresh blocking connection and reads the whole answer
// (Content-Length framed). Returns the status; dies on socket errors.
int RoundTrip(int Port, const std::string& Request, int TimeoutMs, std::string* Answer = nullptr) {
  int S = Open("127.0.0.1", Port, true);
  if (S < 0) Die("well-behaved client: connect");
  timeval Tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  ::setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof(Tv));
  ::setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof(Tv));
  for (std::size_t Done = 0; Done < Request.size();) {
    ssize_t N = ::send(S, Request.data() + Done, Request.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) Die("well-behaved client: send");
    Done += static_cast<std::size_t>(N);
  }
  std::string In;
  char Buf[65536];
  std::size_t HeadEnd;
  for (;;) {
    HeadEnd = In.find("\r\n\r\n");
    if (HeadEnd != std::string::npos) {
      std::size_t L = In.find("Content-Length: ");
      std::size_t Len = L < HeadEnd ? std::strtoul(In.c_str() + L + 16, nullptr, 10) : 0;
      if (In.size() >= HeadEnd + 4 + Len) break;
    }
    ssize_t N = ::recv(S, Buf, sizeof(Buf), 0);
    if (N <= 0) Die("well-behaved client: no complete answer");
    In.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(S);
  if (Answer) *Answer = In;
  return std::atoi(In.c_str() + 9);
}

// Sends Request on a fresh connection and leaves the answer unread.
int SendOnly(int Port, const std::string& Request) {
  int S = Open("127.0.0.1", Port, true);
  if (S < 0 || ::send(S, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size()))
    Die("stalling client: send");
  return S;
}

std::string NewSession(int Port) {
  std::string Answer;
  if (RoundTrip(Port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 10000, &Answer) != 200) Die("new session: not 200");
  std::size_t At = Answer.find("session_id: ");
  if (At == std::string::npos) Die("new session: no session_id header");
  return Answer.substr(At + 12, Answer.find("\r\n", At) - At - 12);
}

std::string Event(const std::string& Id, const std::string& Seq) {
  return "GET /HandleEvent?_S_ID=" + Id + "&IsEvent=1&Obj=O1&Evt=click&n=1&_seq_=" + Seq +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Requested-With: XMLHttpRequest\r\nConnection: close\r\n\r\n";
}

// 60 requests with a far-future sequence number on one session, while
// another session sends its events in order.
int FutureSequence(int Port, int Seconds) {
  const std::string Stalled = NewSession(Port), Busy = NewSession(Port);
  std::vector<int> Held;
  for (int I = 0; I < 60; ++I) Held.push_back(SendOnly(Port, Event(Stalled, "FFFFFFF")));
  std::vector<double> Ms;
  int Errors = 0;
  char Hex[16];
  const auto End = Clock::now() + std::chrono::seconds(Seconds);
  for (int Seq = 0; Clock::now() < End; ++Seq) {
    std::snprintf(Hex, sizeof Hex, "%X", Seq);
    auto T0 = Clock::now();
    int Status = RoundTrip(Port, Event(Busy, Hex), 10000);
    Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - T0).count());
    if (Status != 200) {
      ++Errors;
      std::fprintf(stderr, "FAIL: the other session got status %d\n", Status);
    }
  }
  for (int S : Held) ::close(S);
  std::sort(Ms.begin(), Ms.end());
  std::printf("other session: %zu events, answered 200: %zu, p50 %.2f ms, p99 %.2f ms\n", Ms.size(),
              Ms.size() - static_cast<std::size_t>(Errors), Ms[Ms.size() / 2], Ms[(Ms.size() - 1) * 99 / 100]);
  return Errors ? 1 : 0;
}

int Amp(int Port, std::size_t Bytes, std::size_t Pieces, int Expected) {
  std::string Body(Bytes, '&');
  if (Pieces > 0) {
    const std::size_t Each = Bytes / Pieces;  // "p=" + filler + "&"
    for (std::size_t I = 0; I + 2 < Bytes; I += Each) {
      Body[I] = 'p';
      Body[I + 1] = '=';
      for (std::size_t J = I + 2; J + 1 < I + Each && J < Bytes; ++J) Body[J] = 'x';
    }
  }
  std::string Req =
      "POST /files/small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(Bytes) + "\r\n\r\n" + Body;
  int Status = RoundTrip(Port, Req, 30000);
  std::printf("form body of %zu bytes (%s): status %d\n", Bytes, Pieces ? "parameters" : "only &", Status);
  if (Status != Expected) {
    std::fprintf(stderr, "FAIL: expected status %d\n", Expected);
    return 1;
  }
  return 0;
}

struct TAttacker {
  int Socket = -1;
  bool Slow = false;
  Clock::time_point Next;  // next byte of a slow one
  int Sent = 0;
};

int Flood(int Port, int Slow, int Idle, int Seconds) {
  std::vector<TAttacker> A(static_cast<std::size_t>(Slow + Idle));
  for (std::size_t I = 0; I < A.size(); ++I) A[I].Slow = static_cast<int>(I) < Slow;
  const std::string Line = "GET /files/small.txt HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  const std::string Good = "GET /files/small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<double> Ms;
  int Errors = 0, Reopened = 0;
  const auto Start = Clock::now(), End = Start + std::chrono::seconds(Seconds);
  const auto Measure = Start + std::chrono::seconds(std::min(5, Seconds / 3));  // attackers settle first
  auto NextGood = Measure;
  std::vector<pollfd> P;
  while (Clock::now() < End) {
    auto Now = Clock::now();
    P.clear();
    for (auto& X : A) {
      if (X.Socket < 0) {
        X.Socket = Open("127.0.0.2", Port, false);
        X.Next = Now;
        X.Sent = 0;
        ++Reopened;
      }
      if (X.Socket >= 0 && X.Slow && Now >= X.Next) {
        char C = Line[static_cast<std::size_t>(X.Sent) % Line.size()];
        if (::send(X.Socket, &C, 1, MSG_NOSIGNAL) == 1) ++X.Sent;
        X.Next = Now + std::chrono::seconds(10);
      }
      P.push_back({X.Socket, POLLIN, 0});
    }
    ::poll(P.data(), P.size(), 5);
    for (std::size_t I = 0; I < A.size(); ++I)
      if (P[I].fd >= 0 && (P[I].revents & (POLLIN | POLLHUP | POLLERR))) {
        char Buf[4096];
        if (::recv(A[I].Socket, Buf, sizeof(Buf), MSG_DONTWAIT) != -1 || errno != EAGAIN) {
          ::close(A[I].Socket);  // closed by the server: reconnect at once
          A[I].Socket = -1;
        }
      }
    if (Clock::now() >= NextGood) {
      auto T0 = Clock::now();
      int Status = RoundTrip(Port, Good, 10000);
      Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - T0).count());
      if (Status != 200) {
        ++Errors;
        std::fprintf(stderr, "FAIL: well-behaved client got status %d\n", Status);
      }
      NextGood = Clock::now() + std::chrono::milliseconds(20);
    }
  }
  int Open = 0;
  for (auto& X : A)
    if (X.Socket >= 0) ++Open, ::close(X.Socket);
  std::sort(Ms.begin(), Ms.end());
  auto Pct = [&](double Q) { return Ms.empty() ? 0.0 : Ms[static_cast<std::size_t>(Q * (Ms.size() - 1))]; };
  std::printf("attack: %d slowloris + %d idle from 127.0.0.2 for %d s, %d (re)connects, %d open at the end\n", Slow,
              Idle, Seconds, Reopened, Open);
  std::printf("well-behaved client: %zu requests, answered 200: %zu (%.1f %%), p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              Ms.size(), Ms.size() - static_cast<std::size_t>(Errors),
              Ms.empty() ? 0.0 : 100.0 * static_cast<double>(Ms.size() - Errors) / static_cast<double>(Ms.size()),
              Pct(0.5), Pct(0.99), Ms.empty() ? 0.0 : Ms.back());
  if (Ms.empty()) {
    std::fprintf(stderr, "FAIL: the well-behaved client made no request\n");
    return 1;
  }
  return Errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Mode = argc > 1 ? argv[1] : "";
  if (Mode == "amp" && argc == 6)
    return Amp(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
               std::atoi(argv[5]));
  if (Mode == "seq" && argc == 4) return FutureSequence(std::atoi(argv[2]), std::atoi(argv[3]));
  if (Mode == "flood" && argc == 6)
    return Flood(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: hostile amp <port> <bytes> <pieces> <status> | flood <port> <slow> <idle> <seconds>\n");
  return 2;
}
