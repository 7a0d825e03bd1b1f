/*
 * Tests TNorvaFileServer both through a real HTTP server on a loopback port and by calling Serve
 * directly. Each fixture builds a temporary program layout with a module folder, an install folder
 * and a file outside both roots, then starts a server whose only handler is the file server.
 * Request opens a fresh connection, parses exactly one answer and can report whether the server
 * then closed. The tests cover caching dates and 304s, access and path rules, ranges, charsets,
 * compressed and open-file caches, concurrency, I/O-thread placement, document mapping, and the
 * module's own settings and log.
 */
#include "server/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_date.h"
#include "http/http_server.h"
#include "platform/date_time.h"
#include "server/folders.h"
#include "server/mime_table.h"
#include "server/server_module.h"
#include "support/http_client.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// One parsed HTTP answer. Header names are stored in lower case, so lookups must use lower case,
// for example "content-length".
struct THttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection after the answer (when asked)

  // An absent header gives an empty string; use Has to tell absent from empty.
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return headers.count(name) != 0; }
};

// One request on a fresh keep-alive connection to 127.0.0.1; reads exactly
// one answer (by Content-Length) and, when asked, whether the server closed.
THttpAnswer Request(int port, const std::string& document, const std::vector<std::string>& extraHeaders = {},
                    bool checkClosed = false) {
  THttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  // A five-second receive timeout makes a stalled server end the read loop with n <= 0 instead of
  // hanging the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "connect failed";
    return answer;
  }
  // HTTP/1.1 without a Connection header keeps the connection open by default, so a close seen
  // under checkClosed was the server's choice.
  std::string text = "GET " + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& h : extraHeaders) text += h + "\r\n";
  text += "\r\n";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);

  std::string data;
  char buf[65536];
  std::size_t headerEnd = std::string::npos;
  long long length = -1;
  for (;;) {
    // Stops once the whole body is in. For example, headers ending at offset 120 with
    // Content-Length 9 need 120 + 4 + 9 = 133 bytes. Waiting for more would block until the
    // timeout on a keep-alive connection.
    if (headerEnd != std::string::npos && length >= 0 && data.size() >= headerEnd + 4 + length) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
      // Skips the status line; header lines start after its CRLF.
      std::size_t lineStart = data.find("\r\n") + 2;
      // The status code starts after the 9 characters of "HTTP/1.1 ".
      answer.status = std::atoi(data.c_str() + 9);
      while (lineStart < headerEnd) {
        const std::size_t lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        // Only leading spaces are removed from the value.
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[name] = value;
        lineStart = lineEnd + 2;
      }
      // Without Content-Length the body is taken as empty, so answers such as a 304 end right
      // after the headers.
      length = answer.Has("content-length") ? std::atoll(answer.Header("content-length").c_str()) : 0;
    }
  }
  if (headerEnd != std::string::npos) answer.body = data.substr(headerEnd + 4);
  if (checkClosed) {
    // Closed by the server: the next read sees the end at once.
    timeval shortWait{0, 500000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    // recv returns 0 only on an orderly close; a timeout returns -1, which leaves closed false.
    answer.closed = ::recv(fd, buf, 1, 0) == 0;
  }
  ::close(fd);
  return answer;
}

std::string Gunzip(const std::string& data) {
  z_stream z{};
  // windowBits 31 (15 + 16) tells zlib to expect a gzip wrapper.
  inflateInit2(&z, 31);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // Anything short of a complete stream gives "<corrupt>", so a truncated body cannot match the
  // expected text.
  return rc == Z_STREAM_END ? out : "<corrupt>";
}

// TDateTime counts days, so the result is in days from now: an Expires 30 days out gives about
// 30.0. An unparsable date gives -1.
double DaysAhead(const std::string& httpDate) {
  TDateTime local = 0;
  if (!HttpStrToLocalDateTime(httpDate, local)) return -1;
  return local - NowLocal();
}

constexpr const char* kSecret = "TOP-SECRET-CONTENT";

// A program layout on disk and a real HTTP server on a free port whose only
// handler is the file server.
class FileServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X's with a unique name, so parallel runs get separate roots.
    char tmpl[] = "/tmp/norva_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::string(tmpl) + "/";
    module_ = root_ + "bin/";
    // secret.txt lies outside both served roots; the escape tests check that its text never
    // appears in a body.
    Write(root_ + "secret.txt", kSecret);
    Write(module_ + "prog.exe", "MZ");
    Write(module_ + "settings.json", "{}");
    Write(module_ + "index.html", "<p>hi</p>");
    Write(module_ + "files/settings.json", "{\"a\":1}");
    Write(module_ + "files/data.bin", "bin");
    Write(module_ + "files/lib.dll", "dll");
    Write(module_ + "files/x.png", std::string("\x89PNG\r\n", 6) + std::string(2000, 'p'));
    Write(module_ + "files/a.txt", "a text");
    script_.clear();
    // A large, repetitive text file, used for the caching and gzip tests.
    for (int i = 0; i < 4000; ++i) script_ += "Ext.define('C" + std::to_string(i) + "',{});\n";
    Write(root_ + "inst/norvagui/ext-6.7.0/ext-all.js", script_);
    download_.clear();
    for (int i = 0; i < 1000; ++i) download_ += static_cast<char>('A' + i % 26);
    // Under dl/$$$/ the file is answered as a download, with ranges and an attachment disposition;
    // its twin in files/ is not.
    Write(module_ + "files/dl/$$$/report.pdf", download_);
    Write(module_ + "files/report.pdf", download_);
    // A file under gen/$z$z$z/ is served as no-cache, as NoCacheFilesNeverAnswer304 checks.
    Write(module_ + "files/gen/$z$z$z/data.js", "var d=1;");

    folders_.SetInstallFolder(root_ + "inst/");
    folders_.SetModuleFolder(module_);
    folders_.SetProgramName("norvaprint");
    folders_.SetBuildVersion("1.0.0.1");
    mime_.AddServerTypes();
    files_ = std::make_unique<TNorvaFileServer>(folders_, mime_);
    // Serve runs on server threads, so log lines are collected under the mutex.
    files_->SetLog([this](const std::string& category, const std::string& message) {
      std::lock_guard guard(logLock_);
      log_.push_back(category + "|" + message);
    });

    // Port 0 everywhere: the system picks a free port (a binding without a
    // port would take the default port 80, which parallel tests share).
    server_.SetDefaultPort(0);
    // This binding also asks for port 0, so the system assigns a free port.
    server_.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
    server_.SetKeepAlive(true);
    server_.OnCommandGet = [this](TIdContext&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
      files_->Serve(request, response);
    };
    server_.SetActive(true);
    // BoundPort holds the port actually assigned, and is only known after activation.
    port_ = server_.Bindings()[0].BoundPort;
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The server is stopped before the files go, so no handler is still reading them.
    server_.SetActive(false);
    fs::remove_all(root_);
  }
  static void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::vector<std::string> Log() {
    std::lock_guard guard(logLock_);
    return log_;
  }

  std::string root_, module_, script_, download_;
  TNorvaFolders folders_;
  TNorvaMimeTable mime_;
  std::unique_ptr<TNorvaFileServer> files_;
  TIdCustomHTTPServer server_;
  int port_ = 0;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(FileServerTest, ServesLibraryFileWithCachingHeadersAndAnswers304WithinTwoSeconds) {
  const THttpAnswer first = Request(port_, "/ext-6.7.0/ext-all.js");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, script_);
  EXPECT_EQ(first.Header("content-type"), "text/javascript; charset=utf-8");
  // Library files expire 30 days ahead, give no Cache-Control, and are not compressed unless the
  // client asks for it.
  EXPECT_NEAR(DaysAhead(first.Header("expires")), 30.0, 0.01);
  EXPECT_FALSE(first.Has("content-encoding"));
  EXPECT_FALSE(first.Has("cache-control"));
  const std::string lastModified = first.Header("last-modified");
  ASSERT_FALSE(lastModified.empty());

  const THttpAnswer same = Request(port_, "/ext-6.7.0/ext-all.js", {"If-Modified-Since: " + lastModified});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");

  TDateTime stamp = 0;
  ASSERT_TRUE(HttpStrToLocalDateTime(lastModified, stamp));
  // 3.0 / 86400 is three seconds in days. A date three seconds before the file's time lies outside
  // the two-second window, so a full 200 answer follows.
  const std::string earlier = LocalDateTimeToHttpStr(stamp - 3.0 / 86400);
  const THttpAnswer older = Request(port_, "/ext-6.7.0/ext-all.js", {"If-Modified-Since: " + earlier});
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(older.body, script_);

  // An unparsable If-Modified-Since is ignored and the full file is sent.
  const THttpAnswer garbage = Request(port_, "/ext-6.7.0/ext-all.js", {"If-Modified-Since: yesterday"});
  EXPECT_EQ(garbage.status, 200);
  EXPECT_TRUE(Log().empty()) << "success is not logged";
}

TEST_F(FileServerTest, OneThreadAlternatingFilesAndDatesGetsEachItsOwnAnswer) {
  // Dates and file times are remembered per thread: a sequence on one thread
  // with changing files and header texts must answer each on its own terms.
  fs::last_write_time(module_ + "files/x.png", fs::last_write_time(module_ + "files/a.txt") - std::chrono::hours(1));
  auto Ask = [this](const std::string& document, const std::string& since) {
    TIdHTTPRequestInfo request;
    request.SetDocument(document);
    if (!since.empty()) request.RawHeaders().AddValue("If-Modified-Since", since);
    request.ProcessHeaders();
    TIdHTTPResponseInfo response(&request);
    files_->Serve(request, response);
    // A LastModified of 0 means none was set, which maps to an empty string.
    return std::make_pair(response.ResponseNo(), response.LastModified() == 0
                                                     ? std::string()
                                                     : LocalDateTimeToHttpStr(response.LastModified()));
  };
  const std::string text = Ask("/files/a.txt", "").second, image = Ask("/files/x.png", "").second;
  ASSERT_FALSE(text.empty());
  ASSERT_NE(text, image);
  TDateTime stamp = 0;
  ASSERT_TRUE(HttpStrToLocalDateTime(text, stamp));
  const std::string earlier = LocalDateTimeToHttpStr(stamp - 3.0 / 86400);
  const struct {
    const char* document;
    std::string since;
    int status;
  } cases[] = {{"/files/a.txt", text, 304},  {"/files/a.txt", earlier, 200}, {"/files/a.txt", "yesterday", 200},
               {"/files/a.txt", text, 304},  {"/files/x.png", text, 200},    {"/files/x.png", image, 304},
               {"/files/a.txt", image, 200}, {"/files/a.txt", text, 304}};
  for (const auto& c : cases) {
    const auto [status, lastModified] = Ask(c.document, c.since);
    EXPECT_EQ(status, c.status) << c.document << " since " << c.since;
    if (status == 200) {
      EXPECT_EQ(lastModified, std::string(c.document) == "/files/a.txt" ? text : image) << c.document;
    }
  }
}

TEST_F(FileServerTest, AccessRuleNotFoundAndEscapes) {
  struct Case {
    const char* document;
    int status;
    const char* body;  // "" = don't care
  };
  // Module-folder files are refused by name or extension (.bin, .exe, .dll, settings.json at the
  // top); the same settings.json under files/ is allowed, and the first segment matches regardless
  // of case.
  const Case cases[] = {
      {"/files/data.bin", 401, "<html>Access denied: data.bin.</html>"},
      {"/prog.exe", 401, "<html>Access denied: prog.exe.</html>"},
      {"/settings.json", 401, "<html>Access denied: settings.json.</html>"},
      {"/files/settings.json", 200, "{\"a\":1}"},
      {"/index.html", 200, "<p>hi</p>"},
      {"/files/lib.dll", 401, "<html>Access denied: lib.dll.</html>"},
      {"/files/none.txt", 404, "<html>File none.txt not found.</html>"},
      {"/FILES/a.txt", 200, "a text"},
      // Ways out of the roots: plain, encoded, doubled separators, backslashes.
      {"/files/../../secret.txt", 401, ""},
      {"/files/%2e%2e/%2E%2E/secret.txt", 401, ""},
      {"/files/..%5c..%5csecret.txt", 401, ""},
      {"/../secret.txt", 401, ""},
      {"/ext-6.7.0/../../../secret.txt", 401, ""},
      {"/files/a.txt%00.png", 401, ""},
  };
  for (const Case& c : cases) {
    const THttpAnswer a = Request(port_, c.document);
    EXPECT_EQ(a.status, c.status) << c.document;
    if (*c.body) {
      EXPECT_EQ(a.body, c.body) << c.document;
    }
    // Whatever the status, the text of the file outside the roots must never appear in a body.
    EXPECT_EQ(a.body.find(kSecret), std::string::npos) << c.document;
  }
  // A doubled separator cannot make the rest absolute.
  const THttpAnswer abs = Request(port_, "/files/" + root_ + "secret.txt");
  EXPECT_EQ(abs.status, 404);

  const THttpAnswer missing = Request(port_, "/files/none.txt", {}, true);
  // Unlike served files, the 404 page is sent as ISO-8859-1.
  EXPECT_EQ(missing.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_TRUE(missing.closed) << "404 closes the connection";
  const THttpAnswer found = Request(port_, "/files/a.txt", {}, true);
  EXPECT_FALSE(found.closed);

  const std::vector<std::string> log = Log();
  const std::string category = "HandleFileRequest[127.0.0.1]|";
  // The log shows the full path on disk, while the body shows only the file name.
  EXPECT_NE(std::find(log.begin(), log.end(), category + "Access denied: " + module_ + "files/data.bin."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), category + "File not found: " + module_ + "files/none.txt"), log.end());
  // No log line holds a NUL, CR or LF, so each entry stays on one line.
  for (const std::string& line : log) EXPECT_EQ(line.find_first_of(std::string("\0\r\n", 3)), std::string::npos);
}

TEST_F(FileServerTest, DownloadsAnswerRangesAndOrdinaryFilesDoNot) {
  const std::string size = std::to_string(download_.size());
  const THttpAnswer part = Request(port_, "/files/dl/$$$/report.pdf", {"Range: bytes=100-"});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.body, download_.substr(100));
  EXPECT_EQ(part.Header("content-range"), "bytes 100-" + std::to_string(download_.size() - 1) + "/" + size);
  EXPECT_EQ(part.Header("accept-ranges"), "bytes");
  EXPECT_EQ(part.Header("content-disposition"), "attachment");
  // Downloads are never cached: Cache-Control is no-cache and no Expires is sent.
  EXPECT_EQ(part.Header("cache-control"), "max-age=0, no-cache, no-store, must-revalidate, proxy-revalidate");
  EXPECT_EQ(part.Header("pragma"), "no-cache");
  EXPECT_FALSE(part.Has("expires"));
  EXPECT_EQ(part.Header("etag").size(), 17u);
  // The range answer must not leave a temporary copy next to the file.
  EXPECT_FALSE(fs::exists(module_ + "files/dl/$$$/report.pdf.tmp")) << "no scratch copy beside the file";

  struct Case {
    const char* range;
    int status;
    std::string body;
  };
  // An end past the file is clipped to the last byte; a suffix range is ignored and the whole file
  // is sent.
  const Case cases[] = {
      {"bytes=10-19", 206, download_.substr(10, 10)},
      {"bytes=990-5000", 206, download_.substr(990)},
      {"bytes=-500", 200, download_},  // suffix ranges are not supported: whole file
  };
  for (const Case& c : cases) {
    const THttpAnswer a = Request(port_, "/files/dl/$$$/report.pdf", {std::string("Range: ") + c.range});
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
  }

  // Outside the download folder a Range header is ignored.
  const THttpAnswer whole = Request(port_, "/files/report.pdf", {"Range: bytes=100-"});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, download_);
  EXPECT_FALSE(whole.Has("content-disposition"));
}

TEST_F(FileServerTest, NoCacheFilesNeverAnswer304) {
  Write(module_ + "files/app.manifest", "CACHE MANIFEST\n");
  struct Case {
    const char* document;
    const char* body;
    bool lastModified;
  };
  const Case cases[] = {
      {"/files/gen/$z$z$z/data.js", "var d=1;", true},
      {"/files/app.manifest", "CACHE MANIFEST\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const THttpAnswer first = Request(port_, c.document);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.Header("cache-control"), "max-age=0, no-cache, no-store, must-revalidate, proxy-revalidate");
    EXPECT_EQ(first.Header("pragma"), "no-cache");
    EXPECT_FALSE(first.Has("expires"));
    EXPECT_EQ(first.Has("last-modified"), c.lastModified);
    // Even the current time as the condition yields a full 200 for no-cache files.
    const std::string now = LocalDateTimeToHttpStr(NowLocal());
    const THttpAnswer again = Request(port_, c.document, {"If-Modified-Since: " + now});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, c.body);
  }
}

TEST_F(FileServerTest, CharsetOnEveryTypeAndUrlPath) {
  const THttpAnswer png = Request(port_, "/files/x.png", {"Accept-Encoding: gzip"});
  EXPECT_EQ(png.status, 200);
  // The charset is added to every type, binary images included.
  EXPECT_EQ(png.Header("content-type"), "image/x-png; charset=utf-8");
  EXPECT_FALSE(png.Has("content-encoding")) << "only text files are compressed";

  TNorvaFileServer::TSettings settings;
  settings.UrlPath = "/app";
  // With a URL path set, both /app/files/... and the bare /files/... are served.
  files_->SetSettings(settings);
  EXPECT_EQ(Request(port_, "/app/files/a.txt").body, "a text");
  EXPECT_EQ(Request(port_, "/files/a.txt").body, "a text");
  EXPECT_EQ(Request(port_, "/application/x.txt").status, 404) << "only a whole first segment is the URL path";
}

TEST_F(FileServerTest, CompressedCopiesComeFromTheCacheWithIdenticalBytes) {
  const THttpAnswer first = Request(port_, "/ext-6.7.0/ext-all.js", {"Accept-Encoding: gzip, deflate"});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("content-encoding"), "gzip");
  ASSERT_GE(first.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(first.body[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(first.body[1]), 0x8B);
  EXPECT_EQ(Gunzip(first.body), script_);
  EXPECT_EQ(first.Header("content-length"), std::to_string(first.body.size()));
  // The cached body must be byte for byte what CompressBytes produces at the server's level.
  EXPECT_EQ(first.body, TNorvaHTTPCompression::CompressBytes(script_, "gzip", files_->Compression().Level()))
      << "the same bytes as compressing the file for this request";

  const THttpAnswer second = Request(port_, "/ext-6.7.0/ext-all.js", {"Accept-Encoding: gzip"});
  EXPECT_EQ(second.body, first.body);
  // The second request is answered from the cache: one compression in total.
  EXPECT_EQ(files_->CompressedFileCache().CompressionCount(), 1);

  // A changed file is compressed again.
  Write(root_ + "inst/norvagui/ext-6.7.0/ext-all.js", script_ + "//changed\n");
  const THttpAnswer changed = Request(port_, "/ext-6.7.0/ext-all.js", {"Accept-Encoding: gzip"});
  EXPECT_EQ(Gunzip(changed.body), script_ + "//changed\n");

  const THttpAnswer deflated = Request(port_, "/files/a.txt", {"Accept-Encoding: deflate"});
  EXPECT_EQ(deflated.Header("content-encoding"), "deflate");
  // A deflate request gets deflate, checked here by the first body byte.
  EXPECT_EQ(static_cast<unsigned char>(deflated.body[0]), 0x78);
}

// Files come from the cache of open files, yet a file rewritten (even to
// the same size), replaced by a rename or deleted is answered as it is now.
TEST_F(FileServerTest, ChangedReplacedAndDeletedFilesAreNeverServedStale) {
  const std::string file = module_ + "files/a.txt";
  EXPECT_EQ(Request(port_, "/files/a.txt").body, "a text");
  EXPECT_EQ(Request(port_, "/files/a.txt").body, "a text");
  // Two requests for the same file share one cache entry.
  EXPECT_EQ(files_->OpenFileCache().EntryCount(), 1);

  // The content changes but the size stays the same, and the time may not change either, so
  // neither alone can detect the change.
  Write(file, "b text");  // same size, and likely the same second
  EXPECT_EQ(Request(port_, "/files/a.txt").body, "b text");

  Write(file + ".new", "replaced by a rename");
  fs::rename(file + ".new", file);
  EXPECT_EQ(Request(port_, "/files/a.txt").body, "replaced by a rename");

  fs::remove(file);
  // After deletion the cached descriptor must not be used; the request gives 404.
  EXPECT_EQ(Request(port_, "/files/a.txt").status, 404);
}

// A large file goes out by sendfile from the one cached descriptor: answers
// sent at the same time, each resumed as its reader takes more, do not
// disturb each other's place in the file.
TEST_F(FileServerTest, ConcurrentAnswersFromOneCachedDescriptorAreEachWhole) {
  std::string big;
  // About 6 MiB (6u << 20) of text, large enough that each answer is sent in several pieces.
  for (int i = 0; big.size() < (6u << 20); ++i) big += std::to_string(i) + ",";
  Write(module_ + "files/big.png", big);  // not a text type: never compressed
  ASSERT_EQ(Request(port_, "/files/big.png").body.size(), big.size());
  // The vector is sized before the threads start, so each thread writes its own element and no
  // reference is invalidated.
  std::vector<THttpAnswer> answers(4);
  std::vector<std::thread> readers;
  for (auto& a : answers) readers.emplace_back([&] { a = Request(port_, "/files/big.png"); });
  for (auto& t : readers) t.join();
  for (const auto& a : answers) EXPECT_TRUE(a.status == 200 && a.body == big) << a.body.size();
  EXPECT_EQ(files_->OpenFileCache().EntryCount(), 1);
}

// A compressed copy that is not cached yet is made on a worker: the only
// I/O thread meanwhile serves other connections.
TEST_F(FileServerTest, ACompressionDoesNotHoldTheIOThread) {
  server_.SetActive(false);
  server_.SetIOThreads(1);
  // Restarted with one I/O thread. Requests the file server can answer at once stay on it; the
  // rest move to a worker.
  server_.OnQueryHandlerPlace = [this](TIdContext&, const TIdHTTPRequestInfo& request) {
    return files_->AnswersAtOnce(request) ? TIdHandlerPlace::AtOnce : TIdHandlerPlace::Worker;
  };
  server_.SetActive(true);
  port_ = server_.Bindings()[0].BoundPort;
  // Text that takes the strongest level a good while to compress.
  std::string big;
  std::uint32_t seed = 1;
  while (big.size() < (4u << 20)) {
    // The seed changes on every line, so the class names vary and the text is less repetitive. The
    // fixed starting seed makes every run produce the same text.
    seed = seed * 1103515245 + 12345;
    big += "Ext.define('C" + std::to_string(seed >> 8) + "');\n";
  }
  Write(module_ + "files/big.js", big);

  THttpAnswer bigAnswer;
  std::thread bigClient([&] { bigAnswer = Request(port_, "/files/big.js", {"Accept-Encoding: gzip"}); });
  // The compression has begun once the cache counts it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for up to five seconds until the worker has started compressing.
  while (files_->CompressedFileCache().CompressionCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(files_->CompressedFileCache().CompressionCount(), 1);

  EXPECT_EQ(Request(port_, "/files/a.txt").body, "a text");
  // The cache is still empty, so the small file was answered while the compression was running.
  EXPECT_EQ(files_->CompressedFileCache().EntryCount(), 0) << "the small file waited for the compression";
  bigClient.join();
  EXPECT_EQ(bigAnswer.Header("content-encoding"), "gzip");
  EXPECT_TRUE(Gunzip(bigAnswer.body) == big);
  // Cached now: the next one is answered on the I/O thread.
  TIdHTTPRequestInfo again;
  again.SetDocument("/files/big.js");
  again.RawHeaders().AddValue("Accept-Encoding", "gzip");
  again.ProcessHeaders();
  // Once the copy is cached, the same request can be answered on the I/O thread.
  EXPECT_TRUE(files_->AnswersAtOnce(again));

  // A browser's revalidation of a file with no compressed copy yet is a 304:
  // answered at once too; the same request without the condition is not.
  Write(module_ + "files/other.js", big + "//");
  const std::string lastModified = Request(port_, "/files/other.js").Header("last-modified");
  ASSERT_FALSE(lastModified.empty());
  TIdHTTPRequestInfo fresh;
  fresh.SetDocument("/files/other.js");
  fresh.RawHeaders().AddValue("Accept-Encoding", "gzip");
  fresh.ProcessHeaders();
  EXPECT_FALSE(files_->AnswersAtOnce(fresh));
  TIdHTTPRequestInfo revalidation;
  revalidation.SetDocument("/files/other.js");
  revalidation.RawHeaders().AddValue("Accept-Encoding", "gzip");
  revalidation.RawHeaders().AddValue("If-Modified-Since", lastModified);
  revalidation.ProcessHeaders();
  // The revalidation can be answered as a 304 from the file's date alone, so it needs no
  // compressed copy.
  EXPECT_TRUE(files_->AnswersAtOnce(revalidation));
  EXPECT_EQ(Request(port_, "/files/other.js", {"Accept-Encoding: gzip", "If-Modified-Since: " + lastModified}).status,
            304);
}

TEST(FileServerMapping, RootsByPrefix) {
  char tmpl[] = "/tmp/norva_map_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string module = std::string(tmpl) + "/bin/";
  TNorvaFolders folders;
  // The file server is used with no HTTP server; MapDocument alone turns a document into a path on
  // disk.
  folders.SetInstallFolder("/opt/inst");
  folders.SetModuleFolder(module);
  folders.SetBuildVersion("1.0.0.1");
  TNorvaMimeTable mime;
  TNorvaFileServer files(folders, mime);
  struct Case {
    const char* document;
    std::string path;  // "" = refused
  };
  const std::vector<Case> cases = {
      {"/ext-6.7.0/resources/x.css", "/opt/inst/norvagui/ext-6.7.0/resources/x.css"},
      {"/norva-1.0.0.1/js/a.js", "/opt/inst/norvagui/norva/js/a.js"},
      {"/norvapackages-6.7.0-1.0/p.js", "/opt/inst/norvagui/norvapackages-6.7.0/p.js"},
      {"/cache/norvaprint/S1/a.png", module + "cache/norvaprint/S1/a.png"},  // base + document
      {"/temp/t.txt", module + "temp/t.txt"},
      {"/files/./sub/../f.txt", module + "files/f.txt"},
      {"/records/r.urc", module + "records/r.urc"},
      {"/ext-6.7.0/../files/x.txt", ""},
      {"/files/../files/x.txt", module + "files/x.txt"},  // leaves the root only on paper
  };
  for (const Case& c : cases) {
    std::string path;
    const bool ok = files.MapDocument(c.document, path);
    EXPECT_EQ(ok ? path : std::string(), c.path) << c.document;
  }

  // A cache folder together with AllowSessionRecording moves /cache/ under that folder.
  folders.SetCacheFolder("/var/norva");
  TNorvaFileServer::TSettings settings;
  settings.AllowSessionRecording = true;
  files.SetSettings(settings);
  std::string path;
  ASSERT_TRUE(files.MapDocument("/cache/norvaprint/S1/a.png", path));
  EXPECT_EQ(path, "/var/norva/cache/norvaprint/S1/a.png") << "the table follows a changed setting";
  // A document without a leading slash maps too.
  ASSERT_TRUE(files.MapDocument("records/r.urc", path));
  EXPECT_EQ(path, module + "records/r.urc");
  fs::remove_all(tmpl);
}

// The module's own file server: its URL path, options, log and compression.
TEST(FileServerInModule, SettingsLogAndTotalsAreTheModules) {
  char tmpl[] = "/tmp/norva_fsmod_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  fs::create_directories(dir + "files");
  fs::create_directories(dir + "records");
  std::ofstream(dir + "files/a.txt") << std::string(3000, 'a');
  std::ofstream(dir + "records/r.urc") << "rec";
  // A free port from the test support, because the module binds its own server.
  const int port = test::FreePort();
  {
    TNorvaModuleStartup startup;
    startup.Arguments = {"/port=" + std::to_string(port)};
    startup.ProgramFile = dir + "norvatest";
    // Runs while the module is created, setting the URL path and turning on session recording
    // before the server starts.
    startup.OnCreate = [](TNorvaGUIServerModule& m) {
      m.SetUrlPath("app");
      TNorvaServerOptions options = m.Options();
      options.insert(TNorvaServerOption::soAllowSessionRecording);
      m.SetOptions(options);
    };
    TNorvaGUIServerModule module(std::move(startup));
    ASSERT_TRUE(module.ServerStarted());

    const test::HttpResponse text = test::Get(port, "/app/files/a.txt", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.Header("content-encoding"), "gzip");
    // The module's totals count this answer: 3000 bytes before, and the body's size after.
    EXPECT_EQ(module.Compression().TotalBefore(), 3000);
    EXPECT_EQ(module.Compression().TotalAfter(), static_cast<std::int64_t>(text.body.size()));

    // The records folder is served without the /app prefix, with type text/record.
    const test::HttpResponse record = test::Get(port, "/records/r.urc");
    EXPECT_EQ(record.status, 200);
    EXPECT_EQ(record.Header("content-type"), "text/record; charset=utf-8");
    EXPECT_EQ(test::Get(port, "/app/files/none.txt").status, 404);
  }
  std::ifstream in(dir + "log/norvatest/" + TNorvaLogger::FileName("", LocalNow()));
  std::stringstream log;
  log << in.rdbuf();
  // In the module's log the category sits in square brackets and each line ends with CRLF.
  EXPECT_NE(log.str().find(" [HandleFileRequest[127.0.0.1]]:File not found: " + dir + "files/none.txt\r\n"),
            std::string::npos)
      << log.str();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norva
