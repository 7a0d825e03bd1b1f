// A small blocking HTTP/1.1 client for socket-level tests: one connection,
// raw requests, responses parsed by Content-Length, chunks or close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

namespace norva::test {

struct HttpResponse {
  int status = 0;
  std::string statusLine;
  std::string head;                            // status line and headers as received
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection after it

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A port that was free a moment ago, on every address: the servers under
// test listen on all of them, so a port free on 127.0.0.1 alone may still be
// taken on another loopback address (tests that connect from 127.0.0.2).
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

class HttpConnection {
public:
  explicit HttpConnection(int port, int timeoutMs = 10000) : timeoutMs_(timeoutMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }

  void Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads one response; throws on time-out, returns status 0 when the
  // connection closed before a status line.
  HttpResponse Read(bool headRequest = false) {
    HttpResponse r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) {
        r.closed = true;
        return r;
      }
    r.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    size_t eol = r.head.find("\r\n");
    r.statusLine = r.head.substr(0, eol);
    if (r.statusLine.size() >= 12) r.status = std::stoi(r.statusLine.substr(9, 3));
    size_t pos = eol + 2;
    while (pos < r.head.size()) {
      size_t e = r.head.find("\r\n", pos);
      std::string line = r.head.substr(pos, e - pos);
      pos = e + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    bool bodyless = headRequest || r.status == 304 || r.status == 204 || (r.status >= 100 && r.status < 200);
    if (bodyless) {
    } else if (r.Header("transfer-encoding") == "chunked") {
      for (;;) {
        size_t e;
        while ((e = buf_.find("\r\n")) == std::string::npos) Need();
        size_t size = std::stoul(buf_.substr(0, e), nullptr, 16);
        buf_.erase(0, e + 2);
        while (buf_.size() < size + 2) Need();
        r.body += buf_.substr(0, size);
        buf_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (!r.Header("content-length").empty()) {
      size_t len = std::stoul(r.Header("content-length"));
      while (buf_.size() < len) Need();
      r.body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else {
      while (Fill()) {
      }
      r.body = buf_;
      buf_.clear();
      r.closed = true;
    }
    if (r.Header("connection") == "close") r.closed = true;
    return r;
  }

  HttpResponse Request(const std::string& raw) {
    Send(raw);
    return Read(raw.rfind("HEAD ", 0) == 0);
  }

  // True when the peer closes within the time-out.
  bool WaitClosed() {
    while (Fill()) {
    }
    return true;
  }

private:
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs_) <= 0) throw std::runtime_error("read timed out");
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  void Need() {
    if (!Fill()) throw std::runtime_error("connection closed early");
  }

  int fd_ = -1;
  int timeoutMs_;
  std::string buf_;
};

// One request on a fresh connection.
inline HttpResponse Get(int port, const std::string& path, const std::string& extraHeaders = "") {
  HttpConnection c(port);
  if (!c.Connected()) return {};
  return c.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Connection: close\r\n\r\n");
}

}  // namespace norva::test
