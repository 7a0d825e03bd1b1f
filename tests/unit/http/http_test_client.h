/*
 * A blocking loopback client for tests that writes raw bytes and parses HTTP/1.1 responses. It
 * keeps received bytes in a buffer across calls, so bytes that follow one response stay there for
 * the next Read. Read finds the end of the header block, takes the status code from the status
 * line, then frames the body by chunked encoding, by Content-Length, or by the connection closing.
 * Every wait for more bytes goes through Fill, which gives up after the timeout or when the peer
 * closes, and then Complete stays false. ProcessThreads returns the Threads value from
 * /proc/self/status, or -1 if that line is missing.
 */
#pragma once

// A small blocking HTTP client for socket-level tests (127.0.0.1 only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "http/header_list.h"
#include "platform/socket.h"

namespace norva::testing {

struct THttpReply {
  bool Complete = false;  // a whole response was read
  int Status = 0;
  std::string StatusLine;
  TIdHeaderList Headers;
  std::string Body;
};

class TTestClient {
public:
  explicit TTestClient(std::uint16_t Port, int TimeoutMs = 5000) : FTimeoutMs(TimeoutMs) {
    FSocket = TNorvaSocket::Connect("127.0.0.1", Port);
  }
  // Connects to 127.0.0.1 from the loopback address SourceIP (127.0.0.2,
  // ...), so that the server sees another peer address.
  TTestClient(std::uint16_t Port, const char* SourceIP, int TimeoutMs = 5000) : FTimeoutMs(TimeoutMs) {
    // The socket is bound to SourceIP with port 0, since A is zeroed, so the kernel picks a local
    // port on that address before connecting.
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    ::inet_pton(AF_INET, SourceIP, &A.sin_addr);
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) throw std::runtime_error("bind failed");
    // A is reused for the destination, so only the port and address change after bind.
    A.sin_port = htons(Port);
    ::inet_pton(AF_INET, "127.0.0.1", &A.sin_addr);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) throw std::runtime_error("connect failed");
  }
  ~TTestClient() { Close(); }
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  void Close() {
    // Setting -1 lets the destructor call Close again after an explicit Close without closing a
    // descriptor number the process has since reused.
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }
  int Socket() const { return FSocket; }

  // Sends all bytes; returns false when the peer stopped taking them.
  bool Send(const std::string& Data) {
    std::size_t Done = 0;
    while (Done < Data.size()) {
      // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE, so
      // the test process keeps running.
      ssize_t N = ::send(FSocket, Data.data() + Done, Data.size() - Done, MSG_NOSIGNAL);
      if (N <= 0) return false;
      Done += static_cast<std::size_t>(N);
    }
    return true;
  }

  // Reads one response. HeadRequest: the body is not expected.
  THttpReply Read(bool HeadRequest = false) {
    THttpReply R;
    std::size_t End;
    while ((End = FBuf.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return R;
    std::string Head = FBuf.substr(0, End);
    FBuf.erase(0, End + 4);
    std::size_t Eol = Head.find("\r\n");
    R.StatusLine = Head.substr(0, Eol);
    // The code sits at offsets 9 to 11: "HTTP/1.1 204" gives 204. Shorter lines leave Status at 0.
    if (R.StatusLine.size() >= 12) R.Status = std::stoi(R.StatusLine.substr(9, 3));
    std::size_t I = Eol == std::string::npos ? Head.size() : Eol + 2;
    while (I < Head.size()) {
      std::size_t E = Head.find("\r\n", I);
      if (E == std::string::npos) E = Head.size();
      R.Headers.AddRawLine(Head.substr(I, E - I));
      I = E + 2;
    }
    // These replies carry no body, so any bytes after the header stay in FBuf for the next Read.
    if (HeadRequest || R.Status == 100 || R.Status == 204 || R.Status == 304) {
      R.Complete = true;
      return R;
    }
    if (R.Headers.Values("Transfer-Encoding") == "chunked") {
      for (;;) {
        std::size_t L;
        while ((L = FBuf.find("\r\n")) == std::string::npos)
          if (!Fill()) return R;
        // The size is hex, so "1a" means 26. A chunk is consumed only once its size line, CRLF,
        // data and trailing CRLF are all buffered. The zero chunk ends the loop.
        std::size_t Size = std::stoul(FBuf.substr(0, L), nullptr, 16);
        while (FBuf.size() < L + 2 + Size + 2)
          if (!Fill()) return R;
        R.Body += FBuf.substr(L + 2, Size);
        FBuf.erase(0, L + 2 + Size + 2);
        if (Size == 0) break;
      }
      R.Complete = true;
      return R;
    }
    std::string Len = R.Headers.Values("Content-Length");
    if (Len.empty()) {
      // With no length, the body runs until the peer closes or Fill times out, and both cases
      // count as complete.
      while (Fill()) {
      }
      R.Body = std::move(FBuf);
      FBuf.clear();
      R.Complete = true;
      return R;
    }
    std::size_t N = std::stoul(Len);
    while (FBuf.size() < N)
      if (!Fill()) return R;
    R.Body = FBuf.substr(0, N);
    FBuf.erase(0, N);
    R.Complete = true;
    return R;
  }

  // True when the server closes the connection within TimeoutMs without
  // sending anything more (reset counts as closed).
  bool ClosedWithoutData(int TimeoutMs) {
    // Bytes already buffered mean data arrived, so the result is false without touching the
    // socket.
    if (!FBuf.empty()) return false;
    pollfd P{FSocket, POLLIN, 0};
    // A timeout or poll error gives false. A readable socket whose recv gives 0 (orderly close) or
    // -1 (reset) gives true.
    if (::poll(&P, 1, TimeoutMs) <= 0) return false;
    char C;
    ssize_t N = ::recv(FSocket, &C, 1, 0);
    return N <= 0;
  }

  // Bytes received but not consumed.
  const std::string& Pending() const { return FBuf; }

private:
  bool Fill() {
    pollfd P{FSocket, POLLIN, 0};
    if (::poll(&P, 1, FTimeoutMs) <= 0) return false;
    char Buf[65536];
    ssize_t N = ::recv(FSocket, Buf, sizeof(Buf), 0);
    if (N <= 0) return false;
    FBuf.append(Buf, static_cast<std::size_t>(N));
    return true;
  }

  int FSocket = -1;
  int FTimeoutMs;
  std::string FBuf;
};

// Threads of this process now (for tests that a server leaves none behind).
inline int ProcessThreads() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("Threads:", 0) == 0) return std::stoi(Line.substr(8));
  return -1;
}

}  // namespace norva::testing
