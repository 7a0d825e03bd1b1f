// Load client for the session and page benchmarks (127.0.0.1 only).
//   load new    <port> <connections> <seconds> [marker]  GET "/" creating sessions;
//                                                       each page must contain marker
//   load events <port> <sessions> <seconds>             each session sends _seq_ 0,1,2,...
//   load static <port> <connections> <seconds> <path>   conditional GET that must be a 304
//   load idle   <port> <count> [marker]                 creates idle sessions
//   load click  <port> <sessions> <seconds> <control> <expected>
//   load change <port> <sessions> <seconds> <control> <expected>
// click and change find the control's client name in each session's page and
// send the browser's event request for it (change posts the control's value
// in _fp_ the way the browser runtime does); every answer must be a 200 that
// contains <expected> and is not an error alert. static first fetches the file and sends
// back its own Last-Modified, so each answer is a real 304.
// With BENCH_SERVER_PID set, the server's CPU time per request is printed.
// With LOAD_INTERVAL_MS=n each worker sends one request every n ms.
// Prints one result line per run (p50/p99 latency, CPU per request) and exits
// with status 1 when any request failed, timed out or got an error answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTimeoutSeconds = 10;  // a request that takes longer counts as failed

struct Conn {
  int fd = -1;
  int port = 0;
  std::string buf;
  explicit Conn(int p) : port(p) { Open(p); }
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  void Open(int port) {
    if (fd >= 0) ::close(fd);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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
  // Sends a request and reads the response; returns the status (0 on a
  // socket error or time-out).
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
    bool close = false;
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
      if (name == "connection" && (value == "close" || value == "Close")) close = true;
      if (headers) (*headers)[name] = value;
    }
    if (status == 304) len = 0;
    while (buf.size() < len)
      if (!Fill()) return 0;
    if (body) *body = buf.substr(0, len);
    buf.erase(0, len);
    // The server ends a kept-alive connection after a time (MaxAliveSecs):
    // the next request goes on a new one, as a browser's would.
    if (close) Open(port);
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

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Requested-With: XMLHttpRequest\r\n"
         "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string UriEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c))
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// A new session's page; empty when the answer was not a 200 carrying marker.
struct Page {
  std::string id, body;
};
Page NewSession(Conn& c, const std::string& marker = "") {
  std::map<std::string, std::string> h;
  Page p;
  if (c.Request(Get("/"), &p.body, &h) != 200 || p.body.find(marker) == std::string::npos) return {};
  p.id = h["session_id"];
  return p;
}

double ServerCpuSeconds() {
  const char* pid = std::getenv("BENCH_SERVER_PID");
  if (!pid) return -1;
  std::ifstream in(std::string("/proc/") + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> f;
  size_t pos = close + 2;
  while (pos < stat.size()) {
    size_t sp = stat.find(' ', pos);
    f.push_back(stat.substr(pos, sp - pos));
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  // Fields 14 and 15 (utime, stime) are the 12th and 13th after the name.
  if (f.size() < 13) return -1;
  return static_cast<double>(std::atol(f[11].c_str()) + std::atol(f[12].c_str())) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ClientCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::atomic<long> gFailed{0};

// LOAD_INTERVAL_MS=n paces each worker to one request every n ms (a steady
// load, as the soak run uses) instead of as fast as the server answers.
std::chrono::milliseconds PaceInterval() {
  const char* v = std::getenv("LOAD_INTERVAL_MS");
  return std::chrono::milliseconds(v ? std::atoi(v) : 0);
}

// Runs `threads` workers for `seconds`; each calls step(i), which returns
// true when its request got the expected answer. Prints per-second counts to
// stderr and one result line to stdout.
template <class Step>
void Run(int threads, int seconds, Step step, const char* label) {
  const std::chrono::milliseconds pace = PaceInterval();
  std::atomic<long> ok{0}, bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::vector<float>> lat(threads);
  std::vector<std::thread> pool;
  const double server0 = ServerCpuSeconds(), client0 = ClientCpuSeconds();
  // The clock starts before the workers: requests answered while later
  // workers are still being created belong to the first second.
  const auto t0 = Clock::now();
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      lat[i].reserve(1 << 16);
      auto next = Clock::now();
      while (!stop) {
        if (pace.count() > 0) {
          next += pace;
          std::this_thread::sleep_until(next);
        }
        const auto t = Clock::now();
        const bool good = step(i);
        lat[i].push_back(std::chrono::duration<float, std::micro>(Clock::now() - t).count());
        ++(good ? ok : bad);
        if (!good) break;  // the connection's state is unknown after a failure
      }
    });
  long last = 0;
  auto lastAt = t0;
  std::string perSecond;
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
    // On a loaded machine this thread may wake late: the count is divided by
    // the time that really passed, not by one second.
    const long now = ok.load();
    const auto at = Clock::now();
    perSecond += std::to_string(static_cast<long>(static_cast<double>(now - last) /
                                                  std::chrono::duration<double>(at - lastAt).count())) +
                 " ";
    last = now;
    lastAt = at;
  }
  stop = true;
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double server = ServerCpuSeconds() - server0, client = ClientCpuSeconds() - client0;
  std::vector<float> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
  const double n = std::max(1.0, static_cast<double>(all.size()));
  std::fprintf(stderr, "%s per second: %s\n", label, perSecond.c_str());
  std::printf("%s ok=%ld failed=%ld rate=%.0f/s p50=%.0fus p99=%.0fus cpu/request: server=%s client=%.1fus\n", label,
              ok.load(), bad.load(), static_cast<double>(ok.load()) / elapsed, pct(0.5), pct(0.99),
              server0 < 0 ? "n/a" : (std::to_string(static_cast<int>(server * 1e6 / n)) + "us").c_str(),
              client * 1e6 / n);
  std::fflush(stdout);
  gFailed += bad;
  if (ok == 0) ++gFailed;  // a run that answered nothing measured nothing
}

// One session with an open connection and the client name of one control.
struct AppSession {
  std::unique_ptr<Conn> conn;
  std::string id, object, last;
  int seq = 0;
};

std::vector<AppSession> OpenSessions(int port, int n, const std::string& control) {
  std::vector<AppSession> sessions(n);
  const std::regex name("_cdo_\\(\"" + control + "\",(O[0-9A-F]+),");
  for (auto& s : sessions) {
    s.conn = std::make_unique<Conn>(port);
    const Page p = NewSession(*s.conn);
    std::smatch m;
    if (p.id.empty() || !std::regex_search(p.body, m, name)) {
      std::fprintf(stderr, "load: no session or no control %s in the page\n", control.c_str());
      std::exit(1);
    }
    s.id = p.id;
    s.object = m[1].str();
  }
  return sessions;
}

// A session reports an error of an event by wrapping the answer so that it
// ends in an alert of the message.
constexpr const char* kErrorAlert = "}finally{alert(";

bool Expected(int status, const std::string& body, const std::string& expected) {
  return status == 200 && body.find(expected) != std::string::npos && body.find(kErrorAlert) == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int n = std::atoi(argv[3]);
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 0;
  if (mode == "new") {
    const std::string marker = argc > 5 ? argv[5] : "";
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<Conn>(port));
    Run(
        n, seconds, [&](int i) { return !NewSession(*conns[i], marker).id.empty(); }, "new-sessions");
  } else if (mode == "events") {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::string> ids;
    std::vector<int> seq(n, 0);
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Conn>(port));
      ids.push_back(NewSession(*conns.back()).id);
    }
    const std::string ajax = "X-Requested-With: XMLHttpRequest\r\n";
    Run(
        n, seconds,
        [&](int i) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%X", seq[i]++);
          const std::string n = std::to_string(seq[i]);
          std::string body;
          const int status = conns[i]->Request(
              Get("/HandleEvent?_S_ID=" + ids[i] + "&IsEvent=1&Obj=O1&Evt=click&n=" + n + "&_seq_=" + hex, ajax),
              &body);
          // bench_server's object echoes n into its first statement.
          return Expected(status, body, "O1.setText(\"" + n + "\")");
        },
        "events");
  } else if (mode == "static") {
    const std::string path = argc > 5 ? argv[5] : "/files/small.txt";
    Conn probe(port);
    std::map<std::string, std::string> h;
    if (probe.Request(Get(path), nullptr, &h) != 200 || h["last-modified"].empty()) {
      std::fprintf(stderr, "load: %s answered no 200 with Last-Modified\n", path.c_str());
      return 1;
    }
    const std::string req = Get(path, "If-Modified-Since: " + h["last-modified"] + "\r\n");
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<Conn>(port));
    Run(
        n, seconds, [&](int i) { return conns[i]->Request(req) == 304; }, "static-304");
  } else if (mode == "idle") {
    const std::string marker = argc > 4 ? argv[4] : "";
    std::atomic<int> made{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
      pool.emplace_back([&] {
        Conn c(port);
        while (made.fetch_add(1) < n)
          if (NewSession(c, marker).id.empty()) ++failed;
      });
    for (auto& t : pool) t.join();
    std::printf("idle created=%d failed=%d\n", n, failed.load());
    gFailed += failed;
  } else if ((mode == "click" || mode == "change") && argc > 6) {
    const std::string control = argv[5], expected = argv[6];
    std::vector<AppSession> sessions = OpenSessions(port, n, control);
    Run(
        n, seconds,
        [&](int i) {
          AppSession& s = sessions[i];
          char hex[16];
          std::snprintf(hex, sizeof hex, "%X", s.seq++);
          // The parameters in the order the browser runtime sends them.
          std::string params = s.id + "&IsEvent=1&Obj=" + s.object + "&Evt=" + mode;
          if (mode == "click") {
            params += "&this=" + s.object;
          } else {
            // A different memo text each time, posted as the runtime's field
            // value: name=encoded(\2 value id \2 \2 text), the list encoded once more.
            const std::string text = "HP LaserJet " + std::to_string(s.seq) + "\nPDF\nFax\n";
            params += "&This=" + s.object + "&newValue=" + UriEncode(text) + "&oldValue=" + UriEncode(s.last) +
                      "&_fp_=" + UriEncode(s.object + "=" + UriEncode("\x02" + std::string(hex) + "\x02\x02" + text));
            s.last = text;
          }
          params += "&_seq_=" + std::string(hex);
          std::string body;
          const int status = s.conn->Request(Post("/HandleEvent", "_S_ID=" + params), &body);
          return Expected(status, body, expected);
        },
        mode == "click" ? "click" : "change");
  } else {
    return 2;
  }
  return gFailed ? 1 : 0;
}
