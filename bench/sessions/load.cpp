// Load client for the session benchmarks (127.0.0.1 only).
//   load new    <port> <connections> <seconds>   GET "/" creating sessions
//   load events <port> <sessions> <seconds>      each session sends _seq_ 0,1,2,...
//   load static <port> <connections> <seconds> <path>   conditional GET (304)
//   load idle   <port> <count>                   creates idle sessions
// Prints one line of results; per-second counts go to stderr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Conn {
  int fd = -1;
  std::string buf;
  explicit Conn(int port) { Open(port); }
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  void Open(int port) {
    if (fd >= 0) ::close(fd);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
    buf.clear();
  }
  // Sends a request and reads the response; returns the status (0 on failure).
  int Request(const std::string& req, std::string* body = nullptr,
              std::map<std::string, std::string>* headers = nullptr) {
    if (fd < 0) return 0;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return 0;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return 0;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    size_t len = 0;
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      size_t colon = head.find(':', pos);
      size_t eol = head.find("\r\n", pos);
      if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) continue;
      std::string name = head.substr(pos, colon - pos);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = head.substr(colon + 2, (eol == std::string::npos ? head.size() : eol) - colon - 2);
      if (name == "content-length") len = std::strtoul(value.c_str(), nullptr, 10);
      if (headers) (*headers)[name] = value;
    }
    if (status == 304) len = 0;
    while (buf.size() < len)
      if (!Fill()) return 0;
    if (body) *body = buf.substr(0, len);
    buf.erase(0, len);
    return status;
  }
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
};

using Clock = std::chrono::steady_clock;

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string NewSession(Conn& c) {
  std::map<std::string, std::string> h;
  if (c.Request(Get("/"), nullptr, &h) != 200) return "";
  return h["session_id"];
}

// Runs `threads` workers for `seconds`; each calls step(i) which returns the
// status of one request. Prints per-second totals to stderr.
template <class Step>
void Run(int threads, int seconds, Step step, const char* label) {
  std::atomic<long> ok{0}, bad{0}, s401{0}, s503{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      while (!stop) {
        int st = step(i);
        if (st == 200 || st == 304)
          ++ok;
        else {
          ++bad;
          if (st == 401) ++s401;
          if (st == 503) ++s503;
        }
      }
    });
  const auto t0 = Clock::now();
  long last = 0;
  std::string perSecond;
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
    long now = ok.load();
    perSecond += std::to_string(now - last) + " ";
    last = now;
  }
  stop = true;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& t : pool) t.join();
  std::fprintf(stderr, "%s per second: %s\n", label, perSecond.c_str());
  std::printf("%s ok=%ld bad=%ld 401=%ld 503=%ld rate=%.0f/s\n", label, ok.load(), bad.load(), s401.load(), s503.load(),
              static_cast<double>(ok.load()) / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int n = std::atoi(argv[3]);
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 0;
  if (mode == "new") {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<Conn>(port));
    Run(
        n, seconds, [&](int i) { return conns[i]->Request(Get("/")); }, "new-sessions");
  } else if (mode == "events") {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::string> ids;
    std::vector<int> seq(n, 0);
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Conn>(port));
      ids.push_back(NewSession(*conns.back()));
    }
    const std::string ajax = "X-Requested-With: XMLHttpRequest\r\n";
    Run(
        n, seconds,
        [&](int i) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%X", seq[i]++);
          return conns[i]->Request(Get("/HandleEvent?_S_ID=" + ids[i] +
                                           "&IsEvent=1&Obj=O1&Evt=click&n=" + std::to_string(seq[i]) + "&_seq_=" + hex,
                                       ajax));
        },
        "events");
  } else if (mode == "static") {
    const std::string path = argc > 5 ? argv[5] : "/files/small.txt";
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<Conn>(port));
    const std::string req = Get(path, "If-Modified-Since: Sat, 01 Jan 2050 00:00:00 GMT\r\n");
    Run(
        n, seconds, [&](int i) { return conns[i]->Request(req); }, "static-304");
  } else if (mode == "idle") {
    std::atomic<int> made{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
      pool.emplace_back([&] {
        Conn c(port);
        while (made.fetch_add(1) < n)
          if (NewSession(c).empty()) ++failed;
      });
    for (auto& t : pool) t.join();
    std::printf("idle created=%d failed=%d\n", n, failed.load());
  }
  return 0;
}
