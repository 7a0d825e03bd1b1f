// Socket-level tests: the server runs on a free port of 127.0.0.1 with a
// test handler, and the tests check what a client sees on the wire.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "http/id_exception.h"
#include "http_test_client.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "platform/shared_buffer_stream.h"

using namespace norva;
using norva::testing::THttpReply;
using norva::testing::TTestClient;

namespace {

// What the handler saw of the last request.
struct TSeen {
  bool Other = false;  // reached OnCommandOther
  std::string Command, Document, URI, Query, FormParams, Unparsed, Post, Host, RemoteIP;
  std::vector<std::string> Params;
  bool HasPost = false, AuthExists = false;
  std::string User, Password;
  std::vector<std::pair<std::string, std::string>> Cookies;
};

class HttpServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.SetDefaultPort(0);  // port 0 everywhere: the system picks free ports
    Server.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
    Server.SetKeepAlive(true);
    Server.SetServerSoftware(" Test Server ");
    Server.SetReadTimeout(1000);
    Server.SetKeepAliveTimeout(3000);
    Server.SetTerminateWaitTime(2000);
    auto Record = [this](bool Other) {
      return [this, Other](TIdContext&, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp) {
        {
          std::lock_guard G(Lock);
          Seen = TSeen();
          Seen.Other = Other;
          Seen.Command = Req.Command();
          Seen.Document = Req.Document();
          Seen.URI = Req.URI();
          Seen.Query = Req.QueryParams();
          Seen.FormParams = Req.FormParams();
          Seen.Unparsed = Req.UnparsedParams();
          Seen.Params = Req.Params();
          Seen.Host = Req.Host();
          Seen.RemoteIP = Req.RemoteIP();
          Seen.HasPost = Req.PostStream() != nullptr;
          if (Req.PostStream()) Seen.Post = Req.PostStream()->ReadToEnd();
          Seen.AuthExists = Req.AuthExists();
          Seen.User = Req.AuthUsername();
          Seen.Password = Req.AuthPassword();
          for (int I = 0; I < Req.Cookies().Count(); ++I)
            Seen.Cookies.emplace_back(Req.Cookies().Item(I).Name(), Req.Cookies().Item(I).Value());
          ++Requests;
        }
        if (Handler) Handler(Req, Resp);
      };
    };
    Server.OnCommandGet = Record(false);
    Server.OnCommandOther = Record(true);
    Server.OnListenException = [this](const TIdSocketHandle&, const std::exception& E) {
      std::lock_guard G(Lock);
      Exceptions.push_back(std::string("listen: ") + E.what());
    };
    Server.OnException = [this](TIdContext*, const std::exception& E) {
      std::lock_guard G(Lock);
      Exceptions.push_back(E.what());
    };
  }
  void TearDown() override { Server.SetActive(false); }

  void Start() {
    Server.SetActive(true);
    Port = Server.Bindings()[0].BoundPort;
    ASSERT_NE(Port, 0);
  }

  TSeen LastSeen() {
    std::lock_guard G(Lock);
    return Seen;
  }

  // A fresh connection still gets an ordinary answer.
  void ExpectServerStillServes() {
    TTestClient C(Port);
    C.Send("GET /alive HTTP/1.1\r\nHost: x\r\n\r\n");
    THttpReply R = C.Read();
    EXPECT_TRUE(R.Complete);
    EXPECT_EQ(R.Status, 200);
  }

  TIdExtHTTPServer Server;
  std::uint16_t Port = 0;
  std::mutex Lock;
  TSeen Seen;
  int Requests = 0;
  std::vector<std::string> Exceptions;
  std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)> Handler;
};

}  // namespace

TEST_F(HttpServerTest, KeepAliveRules) {
  struct Case {
    const char* Name;
    bool ServerKeepAlive;
    const char* Version;
    const char* ConnectionHeader;  // nullptr = none
    bool Closed;
  } Cases[] = {
      {"1.0 without header closes", true, "HTTP/1.0", nullptr, true},
      {"1.0 keep-alive stays", true, "HTTP/1.0", "keep-alive", false},
      {"1.1 without header stays", true, "HTTP/1.1", nullptr, false},
      {"1.1 Close in any case closes", true, "HTTP/1.1", "Close", true},
      {"server keep-alive off closes", false, "HTTP/1.1", nullptr, true},
  };
  Handler = [](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& R) { R.SetContentText("body"); };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    Server.SetActive(false);
    Server.SetKeepAlive(K.ServerKeepAlive);
    Start();
    TTestClient C(Port);
    std::string Req = std::string("GET /k HTTP/") + (K.Version + 5) + "\r\nHost: h\r\n";
    if (K.ConnectionHeader) Req += std::string("Connection: ") + K.ConnectionHeader + "\r\n";
    C.Send(Req + "\r\n");
    THttpReply R = C.Read();
    ASSERT_TRUE(R.Complete);
    EXPECT_EQ(R.StatusLine, "HTTP/1.1 200 OK");  // whatever the request's version
    EXPECT_EQ(R.Headers.Values("Connection"), K.Closed ? "close" : "keep-alive");
    EXPECT_EQ(R.Headers.Values("Server"), "Test Server");
    EXPECT_EQ(R.Body, "body");
    if (K.Closed) {
      EXPECT_TRUE(C.ClosedWithoutData(2000));
    } else {
      C.Send(Req + "\r\n");
      EXPECT_EQ(C.Read().Body, "body");
    }
  }
}

TEST_F(HttpServerTest, NotFoundClosesAndHeadSendsNoBody) {
  Handler = [](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    if (Req.Document() == "/missing") R.SetResponseNo(404);
    R.SetContentText("some text");
  };
  Start();
  {
    TTestClient C(Port);
    C.Send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    THttpReply H = C.Read(true);
    ASSERT_TRUE(H.Complete);
    EXPECT_EQ(H.Headers.Values("Content-Length"), "0");
    // No body bytes follow: the next thing on the wire is the GET's answer.
    THttpReply G = C.Read();
    EXPECT_EQ(G.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(G.Body, "some text");
  }
  TTestClient C(Port);
  C.Send("GET /missing HTTP/1.1\r\nHost: h\r\n\r\n");
  THttpReply R = C.Read();
  EXPECT_EQ(R.Status, 404);
  EXPECT_EQ(R.Headers.Values("Connection"), "close");
  EXPECT_EQ(R.Headers.Values("Content-Type"), "text/html; charset=ISO-8859-1");
  EXPECT_TRUE(C.ClosedWithoutData(2000));
}

TEST_F(HttpServerTest, RequestBodiesAndParameters) {
  struct Case {
    const char* Name;
    std::string Request;
    const char* Command;
    bool Other;
    const char* FormParams;
    const char* Unparsed;
    std::vector<std::string> Params;
    bool HasPost;
    const char* Post;
  } Cases[] = {
      {"form post",
       "POST /f?q=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
       "Content-Length: 9\r\n\r\na=1&b=x+y",
       "POST",
       false,
       "a=1&b=x+y",
       "a=1&b=x+y&q=1",
       {"a=1", "b=x y", "q=1"},
       false,
       ""},
      {"other type keeps the body",
       "POST /f?q=%41&r HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n"
       "Content-Length: 5\r\n\r\na=1&b",
       "POST",
       false,
       "",
       "q=%41&r",
       {"q=A", "r"},
       true,
       "a=1&b"},
      {"chunked body",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext\r\nhello\r\n0\r\n\r\n",
       "POST",
       false,
       "",
       "",
       {},
       true,
       "hello"},
      {"chunked in pieces with trailer",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "3\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       "POST",
       false,
       "",
       "",
       {},
       true,
       "abc0123456789"},
      {"method override",
       "POST /o HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: delete\r\nContent-Length: 0\r\n\r\n",
       "DELETE",
       true,
       "",
       "",
       {},
       true,
       ""},
      {"second override header",
       "POST /o HTTP/1.1\r\nHost: h\r\nX-METHOD-OVERRIDE: PUT\r\nContent-Length: 0\r\n\r\n",
       "PUT",
       true,
       "",
       "",
       {},
       true,
       ""},
      {"unknown method", "PATCH /o HTTP/1.1\r\nHost: h\r\n\r\n", "PATCH", true, "", "", {}, false, ""},
      {"GET query",
       "GET /g?_S_ID=abc&x=%C3%A9 HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET",
       false,
       "",
       "_S_ID=abc&x=%C3%A9",
       {"_S_ID=abc", "x=\xC3\xA9"},
       false,
       ""},
  };
  Start();
  TTestClient C(Port);  // all on one kept connection: each body must be consumed exactly
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    C.Send(K.Request);
    THttpReply R = C.Read();
    ASSERT_TRUE(R.Complete);
    EXPECT_EQ(R.Status, 200);
    TSeen S = LastSeen();
    EXPECT_EQ(S.Command, K.Command);
    EXPECT_EQ(S.Other, K.Other);
    EXPECT_EQ(S.FormParams, K.FormParams);
    EXPECT_EQ(S.Unparsed, K.Unparsed);
    EXPECT_EQ(S.Params, K.Params);
    EXPECT_EQ(S.HasPost, K.HasPost);
    EXPECT_EQ(S.Post, K.Post);
  }
}

TEST_F(HttpServerTest, TargetsAreDecodedFaithfully) {
  struct Case {
    const char* Target;
    std::string Document;
    const char* URI;
  } Cases[] = {
      {"/files/a%20b.txt?x=1", "/files/a b.txt", "/files/a%20b.txt"},
      {"/files/../secret", "/files/../secret", "/files/../secret"},
      {"/files/%2e%2e/secret", "/files/../secret", "/files/%2e%2e/secret"},
      {"/files/a%00b.txt", std::string("/files/a\0b.txt", 14), "/files/a%00b.txt"},
      {"/bad%zz%", "/bad%zz%", "/bad%zz%"},
      {"http://example.org:81/abs/p?q", "/abs/p", "http://example.org:81/abs/p"},
      {"*", "*", "*"},
  };
  Start();
  TTestClient C(Port);
  for (const auto& K : Cases) {
    C.Send(std::string("GET ") + K.Target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(C.Read().Complete) << K.Target;
    TSeen S = LastSeen();
    EXPECT_EQ(S.Document, K.Document) << K.Target;
    EXPECT_EQ(S.URI, K.URI) << K.Target;
  }
  // A host in an absolute target fills an empty Host header (HTTP/1.0 needs none).
  TTestClient D(Port);
  D.Send("GET http://example.org/x HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(D.Read().Complete);
  EXPECT_EQ(LastSeen().Host, "example.org");
  EXPECT_EQ(LastSeen().RemoteIP, "127.0.0.1");
}

TEST_F(HttpServerTest, AuthorizationCookiesAndHandlerErrors) {
  std::atomic<int> CommandErrors{0};
  Server.OnCommandError = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&, const std::exception&) {
    ++CommandErrors;
  };
  Handler = [](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    if (Req.Document() == "/boom") {
      R.SetContentText("partial");
      throw std::runtime_error("Handler failed: <x>");
    }
    if (Req.Document() == "/cookie") {
      TIdCookie K("NORVA_GUI_SESSION_ID", "abc");
      K.SetPath("/");
      R.Cookies().Add(K);
    }
  };
  Start();
  TTestClient C(Port);
  C.Send(
      "GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"
      "Cookie: a=1; b=2\r\nCookie: c=3\r\n\r\n");
  ASSERT_TRUE(C.Read().Complete);
  TSeen S = LastSeen();
  EXPECT_TRUE(S.AuthExists);
  EXPECT_EQ(S.User, "user");
  EXPECT_EQ(S.Password, "pa:ss");
  EXPECT_EQ(S.Cookies, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));

  C.Send("GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer abc\r\n\r\n");
  THttpReply A = C.Read();
  EXPECT_EQ(A.Status, 401);
  EXPECT_EQ(A.Body, "Unsupported authorization scheme.");
  EXPECT_EQ(A.Headers.Values("WWW-Authenticate"), "Basic");

  C.Send("GET /boom HTTP/1.1\r\nHost: h\r\n\r\n");
  THttpReply B = C.Read();
  EXPECT_EQ(B.Status, 500);
  EXPECT_EQ(B.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(B.Body, "Handler failed: <x>");
  EXPECT_EQ(CommandErrors.load(), 1);

  C.Send("GET /cookie HTTP/1.1\r\nHost: h\r\n\r\n");
  THttpReply K = C.Read();
  EXPECT_EQ(K.Headers.Values("Set-Cookie"), "NORVA_GUI_SESSION_ID=abc; Path=/");
}

TEST_F(HttpServerTest, HostAndExpectations) {
  Handler = [](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& R) { R.SetContentText("done"); };
  Start();
  {
    TTestClient C(Port);
    C.Send("GET / HTTP/1.1\r\n\r\n");
    THttpReply R = C.Read();
    EXPECT_EQ(R.Status, 400);
    EXPECT_EQ(R.Headers.Values("Connection"), "close");
    EXPECT_TRUE(C.ClosedWithoutData(2000));
  }
  {
    TTestClient C(Port);
    C.Send("POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-Continue\r\n\r\n");
    THttpReply Interim = C.Read();
    EXPECT_EQ(Interim.StatusLine, "HTTP/1.1 100 Continue");
    C.Send("data");
    THttpReply R = C.Read();
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(LastSeen().Post, "data");
  }
  {
    TTestClient C(Port);
    C.Send("POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: something-else\r\n\r\n");
    THttpReply R = C.Read();
    EXPECT_EQ(R.StatusLine, "HTTP/1.1 417 Expectation Failed");
    EXPECT_TRUE(C.ClosedWithoutData(2000));
  }
}

TEST_F(HttpServerTest, HeadersRefusedByTheApplication) {
  Server.OnHeadersAvailable = [](TIdContext&, const std::string& URI, const TIdHeaderList&) {
    return URI.rfind("/blocked", 0) != 0;
  };
  Start();
  {
    // Without a refusal hook: 403 with its reason phrase.
    TTestClient C(Port);
    C.Send("GET /blocked HTTP/1.1\r\nHost: h\r\n\r\n");
    THttpReply R = C.Read();
    EXPECT_EQ(R.StatusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(C.ClosedWithoutData(2000));
  }
  Server.SetActive(false);
  Server.OnHeadersBlocked = [](TIdContext&, const TIdHeaderList&, int& Code, std::string& Text, std::string& Content) {
    Code = 429;
    Text = "Slow Down";
    Content = "later";
  };
  Start();
  TTestClient C(Port);
  C.Send("GET /blocked/x HTTP/1.1\r\nHost: h\r\n\r\n");
  THttpReply R = C.Read();
  EXPECT_EQ(R.StatusLine, "HTTP/1.1 429 Slow Down");
  EXPECT_EQ(R.Body, "later");
  EXPECT_EQ(R.Headers.Values("Connection"), "close");
  {
    std::lock_guard G(Lock);
    EXPECT_EQ(Requests, 0);  // the handler never saw them
  }
  ExpectServerStillServes();
}

TEST_F(HttpServerTest, MalformedInputGetsItsAnswerOrACleanClose) {
  struct Case {
    const char* Name;
    std::string Request;
    int Status;  // 0 = closed without a response
  } Cases[] = {
      {"request line without a blank", "GARBAGE\r\n\r\n", 0},
      {"too many header lines",
       [] {
         std::string R = "GET / HTTP/1.1\r\nHost: h\r\n";
         for (int I = 0; I < 2000; ++I) R += "X-H" + std::to_string(I) + ": v\r\n";
         return R + "\r\n";
       }(),
       0},
      {"1 MB header line", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 0},
      {"1 MB request line", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n", 0},
      {"body shorter than its length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 0},
      {"head never finished", "GET / HTTP/1.1\r\nHost: h\r\n", 0},
      {"unknown transfer encoding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxxxx", 400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"length that is not a number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n", 400},
      {"two different lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"post without length", "POST / HTTP/1.1\r\nHost: h\r\n\r\nsome body bytes", 411},
      {"body over the limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", 413},
      // Framings two parsers could read differently (request smuggling).
      {"chunk data not ending at a line end",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n", 400},
      {"chunked and a length together",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {"chunk size of 16 hex digits",
       "POST /files/probe.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n", 400},
      {"chunk size of 2^64", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       400},
      {"request line without a version", "GET /\r\n", 400},
      {"more parameters than the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\n" +
           std::string(100, '&'),
       413},
  };
  Server.SetMaximumPostSize(1 << 20);
  Server.SetMaximumParamCount(100);
  Start();
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    TTestClient C(Port, 4000);
    C.Send(K.Request);  // may fail half-way when the server hangs up early
    if (K.Status == 0) {
      EXPECT_TRUE(C.ClosedWithoutData(4000));
    } else {
      // Answered at once, not after a time-out (the read time-out is 1 s).
      auto T0 = std::chrono::steady_clock::now();
      THttpReply R = C.Read();
      EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(500));
      EXPECT_EQ(R.Status, K.Status);
      EXPECT_EQ(R.Headers.Values("Connection"), "close");
      EXPECT_TRUE(C.ClosedWithoutData(2000));
    }
    ExpectServerStillServes();
  }
  std::lock_guard G(Lock);
  EXPECT_FALSE(Exceptions.empty());  // parse errors reach OnException
}

// A request refused while its body is still coming: the answer arrives and
// the connection ends in an orderly way, not with a reset that could
// destroy the answer on its way.
TEST_F(HttpServerTest, ARefusalWhileTheBodyArrivesEndsWithoutAReset) {
  Server.SetMaximumPostSize(1000);
  Start();
  TTestClient C(Port);
  const std::string Chunk(64 * 1024, 'x');
  C.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10000000\r\n\r\n");
  for (int I = 0; I < 4; ++I) C.Send(Chunk);  // more than the server reads with the head
  THttpReply R = C.Read();
  EXPECT_EQ(R.Status, 413);
  // The server's end of stream (0), not ECONNRESET.
  pollfd P{C.Socket(), POLLIN, 0};
  ASSERT_GT(::poll(&P, 1, 3000), 0);
  char Buf[16];
  errno = 0;
  EXPECT_EQ(::recv(C.Socket(), Buf, sizeof(Buf), 0), 0) << std::strerror(errno);
}

TEST_F(HttpServerTest, SilentClientsAreTimedOut) {
  Server.SetKeepAliveTimeout(500);
  Start();
  TTestClient Silent(Port);  // connects and never sends
  TTestClient Idle(Port);
  Idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Idle.Read().Complete);
  auto T0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Idle.ClosedWithoutData(3000));
  EXPECT_TRUE(Silent.ClosedWithoutData(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(3));
  ExpectServerStillServes();
}

TEST_F(HttpServerTest, SlowHeadsAndUnreadAnswersAreTimedOut) {
  Server.SetReadTimeout(800);
  Server.SetWriteTimeout(500);
  const std::string Big(32 << 20, 'x');
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    if (Req.Document() == "/big") R.SetContentText(Big);
  };
  Start();

  // A head trickling in one byte every 100 ms: every read finds new bytes,
  // but the whole head is due within the read time-out from its first byte.
  TTestClient Slow(Port);
  const std::string Head = "GET / HTTP/1.1\r\nHost: h\r\nX-Padding: " + std::string(100, 'p');
  auto T0 = std::chrono::steady_clock::now();
  bool Closed = false;
  std::string Received;
  for (std::size_t I = 0; I < Head.size() && !Closed; ++I) {
    if (!Slow.Send(Head.substr(I, 1))) break;
    pollfd P{Slow.Socket(), POLLIN, 0};
    if (::poll(&P, 1, 100) > 0) {
      char Buf[256];
      ssize_t N = ::recv(Slow.Socket(), Buf, sizeof(Buf), 0);
      if (N > 0) Received.append(Buf, static_cast<std::size_t>(N));
      Closed = N <= 0;
    }
  }
  auto Took = std::chrono::steady_clock::now() - T0;
  EXPECT_TRUE(Closed || Slow.ClosedWithoutData(2000));
  EXPECT_EQ(Received, "");
  EXPECT_LT(Took, std::chrono::milliseconds(2500));

  // A client that asks for a large answer and never reads it: the send
  // stalls once the buffers are full and is given up after the write time-out.
  TTestClient Stuck(Port);
  int Small = 4096;
  ::setsockopt(Stuck.Socket(), SOL_SOCKET, SO_RCVBUF, &Small, sizeof(Small));
  Stuck.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  auto Reported = [this](const char* What) {
    std::lock_guard G(Lock);
    return std::find(Exceptions.begin(), Exceptions.end(), What) != Exceptions.end();
  };
  for (int Wait = 0; Wait < 300 && !Reported("Write timed out."); ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Reported("Read timed out."));
  EXPECT_TRUE(Reported("Write timed out."));
  for (int Wait = 0; Wait < 100 && Server.ConnectionCount() > 0; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Server.ConnectionCount(), 0);
  ExpectServerStillServes();
}

TEST_F(HttpServerTest, AFullServerGivesTheOldestIdleKeptAlivePlaceToANewConnection) {
  Server.SetMaxConnections(2);
  // Connections that send nothing keep their places for the whole test,
  // also when a loaded machine is slow to accept the next one.
  Server.SetReadTimeout(10000);
  Start();
  auto Served = [](TTestClient& C) {
    C.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    return C.Read().Status == 200;
  };
  {
    // Connections that never sent a request are not evicted: the new one is
    // closed at once.
    TTestClient A(Port), B(Port);
    for (int Wait = 0; Wait < 500 && Server.ConnectionCount() < 2; ++Wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Server.ConnectionCount(), 2);
    TTestClient Third(Port);
    Third.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // Refused connections are held for a second before they are closed.
    EXPECT_TRUE(Third.ClosedWithoutData(5000));
  }
  for (int Wait = 0; Wait < 500 && Server.ConnectionCount() > 0; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TTestClient A(Port), B(Port);
  ASSERT_TRUE(Served(A));
  // A connection idles from the moment its server thread is done with the
  // answer, which can be a while after the client read it: the pause keeps
  // A clearly the older idler also on a loaded machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(Served(B));
  // Both idle between requests; A has idled longer and gives its place.
  TTestClient Third(Port);
  EXPECT_TRUE(Served(Third));
  EXPECT_TRUE(A.ClosedWithoutData(5000));
  EXPECT_TRUE(Served(B));
}

TEST_F(HttpServerTest, OneAddressCannotTakeEveryPlace) {
  Server.SetMaxConnections(10);
  Server.SetMaxConnectionsPerIP(3);
  Start();
  std::vector<std::unique_ptr<TTestClient>> Hog;
  for (int I = 0; I < 3; ++I) Hog.push_back(std::make_unique<TTestClient>(Port, "127.0.0.2"));
  for (int Wait = 0; Wait < 100 && Server.ConnectionCount() < 3; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TTestClient Fourth(Port, "127.0.0.2");
  Fourth.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(Fourth.ClosedWithoutData(2000));
  // Another address is served while the first holds its limit.
  TTestClient Other(Port);
  Other.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Other.Read().Status, 200);
  // A place given back is free again for that address.
  Hog.pop_back();
  for (int Wait = 0; Wait < 100 && Server.ConnectionCount() > 3; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TTestClient Again(Port, "127.0.0.2");
  Again.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Again.Read().Status, 200);
}

TEST_F(HttpServerTest, ANewConnectionMustSendItsRequestLineSoon) {
  // The request-line time (300 ms) against a read time far above it: a
  // connection closed within a few seconds was closed by the first, also
  // when a loaded machine runs the server's time checks late.
  Server.SetReadTimeout(10000);
  Server.SetRequestLineTimeout(300);
  Start();
  struct Case {
    const char* Name;
    const char* Sent;  // then one byte every 100 ms
  } Cases[] = {{"silent", ""}, {"partial request line", "GET / HT"}, {"trickling", "G"}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    TTestClient C(Port);
    auto T0 = std::chrono::steady_clock::now();
    C.Send(K.Sent);
    bool Closed = false;
    for (int I = 0; I < 60 && !Closed; ++I) {
      if (*K.Sent) C.Send("T");
      Closed = C.ClosedWithoutData(100);
    }
    EXPECT_TRUE(Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(4000));
  }
  // Once a request line came, the head has the full read time: a kept-alive
  // client that pauses is still served.
  TTestClient C(Port);
  C.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(C.Read().Status, 200);
  C.Send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  C.Send("Host: h\r\n\r\n");
  EXPECT_EQ(C.Read().Status, 200);
}

// A form body of nothing but "&": answered, without one entry per "&",
// up to the parameter limit; refused beyond it.
TEST_F(HttpServerTest, ManyAmpersandBodies) {
  Server.SetMaximumParamCount(10000);
  Start();
  struct Case {
    std::size_t Ampersands;
    int Status;
  } Cases[] = {{9998, 200}, {9999, 413}, {1 << 20, 413}};  // the query is one more piece
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Ampersands);
    TTestClient C(Port);
    C.Send(
        "POST /f?a=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(K.Ampersands) + "\r\n\r\n" + std::string(K.Ampersands, '&'));
    EXPECT_EQ(C.Read().Status, K.Status);
    if (K.Status == 200) {
      TSeen S = LastSeen();
      EXPECT_EQ(S.Params, std::vector<std::string>{"a=1"});
      EXPECT_EQ(S.FormParams.size(), K.Ampersands);
    }
  }
}

TEST_F(HttpServerTest, AClosedConnectionFreesItsPlaceBeforeThePeerSeesTheClose) {
  Server.SetMaxConnections(1);
  Start();
  // Each client reconnects the moment it sees its previous connection end.
  int Refused = 0;
  for (int I = 0; I < 200; ++I) {
    TTestClient C(Port);
    C.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    THttpReply R = C.Read();
    if (!R.Complete) ++Refused;
    EXPECT_TRUE(C.ClosedWithoutData(2000));
  }
  EXPECT_EQ(Refused, 0);
}

TEST_F(HttpServerTest, FiveHundredKeepAliveConnectionsAreAllServed) {
  Server.SetMaxConnections(500);
  Server.SetListenQueue(50);
  // Connecting 500 clients through a queue of 50 takes a while; the early
  // ones must not time out waiting for their first request.
  Server.SetReadTimeout(15000);
  Handler = [](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) { R.SetContentText("hello " + Req.Document()); };
  Start();
  std::vector<std::unique_ptr<TTestClient>> Clients;
  // Connect in groups no larger than the listen queue, so that no SYN is
  // dropped and retried (which only costs seconds of test time).
  for (int I = 0; I < 500; ++I) {
    Clients.push_back(std::make_unique<TTestClient>(Port, 10000));
    if (I % 40 == 39)
      for (int Wait = 0; Wait < 200 && Server.ConnectionCount() < I + 1; ++Wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int Round = 0; Round < 2; ++Round) {
    for (int I = 0; I < 500; ++I) Clients[I]->Send("GET /" + std::to_string(I) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    int Served = 0;
    for (int I = 0; I < 500; ++I) {
      THttpReply R = Clients[I]->Read();
      if (R.Complete && R.Body == "hello /" + std::to_string(I)) ++Served;
    }
    EXPECT_EQ(Served, 500) << "round " << Round;
  }
  EXPECT_EQ(Server.ConnectionCount(), 500);
}

TEST_F(HttpServerTest, StreamBodiesAreSentExactly) {
  auto Dir = std::filesystem::temp_directory_path() / ("norva_http_srv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  std::string Big;
  for (int I = 0; I < 300000; ++I) Big += static_cast<char>('a' + (I * 7) % 26);
  std::string File = (Dir / "big.bin").string();
  std::ofstream(File, std::ios::binary) << Big;
  auto Shared = std::make_shared<const std::string>("shared bytes");
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    R.SetContentType("application/octet-stream");
    if (Req.Document() == "/file") R.SetContentStream(std::make_unique<TNorvaFileStream>(File));
    if (Req.Document() == "/region") R.SetContentStream(std::make_unique<TNorvaFileStream>(File, 1000, 2000));
    if (Req.Document() == "/small") R.SetContentStream(std::make_unique<TNorvaFileStream>(File, 5, 10));
    if (Req.Document() == "/shared") R.SetContentStream(std::make_unique<TNorvaSharedBufferStream>(Shared));
    if (Req.Document() == "/chunked") {
      R.SetTransferEncoding("chunked");
      R.SetContentStream(std::make_unique<TNorvaMemoryStream>(Big));
    }
  };
  Start();
  struct Case {
    const char* Path;
    std::string Body;
  } Cases[] = {{"/file", Big},
               {"/region", Big.substr(1000, 2000)},
               {"/small", Big.substr(5, 10)},
               {"/shared", *Shared},
               {"/chunked", Big}};
  TTestClient C(Port);
  for (const auto& K : Cases) {
    C.Send(std::string("GET ") + K.Path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    THttpReply R = C.Read();
    ASSERT_TRUE(R.Complete) << K.Path;
    EXPECT_TRUE(R.Body == K.Body) << K.Path << " got " << R.Body.size() << " bytes";
  }
  std::filesystem::remove_all(Dir);
}

TEST_F(HttpServerTest, StoppingFinishesRequestsInProgress) {
  std::atomic<bool> InHandler{false};
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    if (Req.Document() == "/slow") {
      InHandler = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    R.SetContentText("finished");
  };
  Start();
  TTestClient Idle(Port);
  Idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Idle.Read().Complete);
  TTestClient Slow(Port);
  Slow.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  while (!InHandler) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto T0 = std::chrono::steady_clock::now();
  Server.SetActive(false);
  auto Took = std::chrono::steady_clock::now() - T0;
  THttpReply R = Slow.Read();
  EXPECT_TRUE(R.Complete);
  EXPECT_EQ(R.Body, "finished");
  EXPECT_TRUE(Idle.ClosedWithoutData(1000));
  EXPECT_TRUE(Slow.ClosedWithoutData(1000));
  EXPECT_LT(Took, std::chrono::milliseconds(1500));
  EXPECT_EQ(Server.ConnectionCount(), 0);
  // The listener is gone.
  EXPECT_THROW(TTestClient Probe(Port), std::system_error);
}

TEST_F(HttpServerTest, StoppingCutsOffStuckClientsWithinTheWaitTime) {
  Server.SetTerminateWaitTime(300);
  Server.SetReadTimeout(30000);  // the client below would otherwise hold its thread for 30 s
  Start();
  TTestClient Stuck(Port);
  Stuck.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto T0 = std::chrono::steady_clock::now();
  Server.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Stuck.ClosedWithoutData(1000));
}

TEST_F(HttpServerTest, StoppingClosesIdleConnectionsAtOnceAndNeverCutsAnAnswer) {
  Server.SetTerminateWaitTime(5000);
  Server.SetReadTimeout(10000);
  Server.SetKeepAliveTimeout(10000);
  std::atomic<int> Started{0};
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    // Busy requests take a moment, so that some are in progress when stopping.
    if (Req.Document().rfind("/busy", 0) == 0) {
      ++Started;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    R.SetContentText("answer to " + Req.Document());
  };
  Start();
  // Idle connections of both kinds: never sent anything, and kept after a request.
  std::vector<std::unique_ptr<TTestClient>> Idle;
  for (int I = 0; I < 40; ++I) {
    Idle.push_back(std::make_unique<TTestClient>(Port));
    if (I % 2 == 0) {
      Idle.back()->Send("GET /idle HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_TRUE(Idle.back()->Read().Complete);
    }
  }
  // Busy clients keep asking while the server stops: every request that
  // reached the handler gets its whole answer; after that the connection
  // just closes.
  std::atomic<int> Whole{0}, Cut{0};
  std::atomic<bool> Run{true};
  std::vector<std::thread> Busy;
  for (int T = 0; T < 4; ++T) {
    Busy.emplace_back([&, T] {
      TTestClient C(Port, 3000);
      for (int I = 0; Run; ++I) {
        std::string Doc = "/busy" + std::to_string(T) + "-" + std::to_string(I);
        if (!C.Send("GET " + Doc + " HTTP/1.1\r\nHost: h\r\n\r\n")) return;
        THttpReply R = C.Read();
        if (R.Complete && R.Body == "answer to " + Doc) {
          ++Whole;
        } else {
          if (!R.StatusLine.empty() || !C.Pending().empty()) ++Cut;
          return;
        }
      }
    });
  }
  while (Whole < 100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto T0 = std::chrono::steady_clock::now();
  Server.SetActive(false);
  auto Took = std::chrono::steady_clock::now() - T0;
  Run = false;
  for (auto& T : Busy) T.join();
  EXPECT_LT(Took, std::chrono::milliseconds(1500));  // far below the 5 s wait: nobody waited for idle ones
  EXPECT_EQ(Cut, 0);
  EXPECT_EQ(Whole.load(), Started.load());
  EXPECT_EQ(Server.ConnectionCount(), 0);
  for (auto& C : Idle) EXPECT_TRUE(C->ClosedWithoutData(1000));
}

using norva::testing::ProcessThreads;

// One I/O thread writes a large answer itself to a client that does not
// read it: the rest of the answer waits for that socket while the thread
// serves others, and it resumes where it stopped once the client reads,
// followed by the client's pipelined request.
TEST_F(HttpServerTest, AnAnswerWaitingForItsReaderStallsNobodyAndResumes) {
  Server.SetIOThreads(1);
  Server.OnQueryHandlerPlace = [](TIdContext&, const TIdHTTPRequestInfo&) { return TIdHandlerPlace::AtOnce; };
  // Far more than the socket buffers hold.
  std::string Big;
  for (int I = 0; Big.size() < (32u << 20); ++I) Big += std::to_string(I) + ",";
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    R.SetContentText(Req.Document() == "/big" ? Big : "small " + Req.Document());
  };
  Start();
  TTestClient Slow(Port, 10000);
  Slow.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the socket is full by now

  // A stalled thread would hold these until the slow client reads (never,
  // here): the bound is loose for a loaded machine, not for a stall.
  auto T0 = std::chrono::steady_clock::now();
  for (int I = 0; I < 20; ++I) {
    TTestClient Other(Port, 5000);
    Other.Send("GET /o" + std::to_string(I) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    THttpReply R = Other.Read();
    ASSERT_TRUE(R.Complete) << I;
    EXPECT_EQ(R.Body, "small /o" + std::to_string(I));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(5));

  THttpReply R = Slow.Read();
  ASSERT_TRUE(R.Complete);
  EXPECT_TRUE(R.Body == Big) << "body of " << R.Body.size() << " bytes differs";
  THttpReply After = Slow.Read();
  EXPECT_TRUE(After.Complete);
  EXPECT_EQ(After.Body, "small /after");
}

// Handlers sent to workers: more of them than the pool's base that block at
// once all run (the pool grows), and an answer at once on the same, only
// I/O thread is not held up by them.
TEST_F(HttpServerTest, BlockingWorkerHandlersNeverHoldTheIOThread) {
  Server.SetIOThreads(1);
  Server.OnQueryHandlerPlace = [](TIdContext&, const TIdHTTPRequestInfo& Req) {
    return Req.Document() == "/file" ? TIdHandlerPlace::AtOnce : TIdHandlerPlace::Worker;
  };
  std::mutex M;
  std::condition_variable Cv;
  int Inside = 0;
  bool Release = false;
  Handler = [&](TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    if (Req.Document() == "/block") {
      std::unique_lock G(M);
      ++Inside;
      Cv.notify_all();
      Cv.wait_for(G, std::chrono::seconds(5), [&] { return Release; });
    }
    R.SetContentText("done " + Req.Document());
  };
  Start();
  constexpr int kBlocked = 10;  // the base is 4 workers per I/O thread
  std::vector<std::unique_ptr<TTestClient>> Blocked;
  for (int I = 0; I < kBlocked; ++I) {
    Blocked.push_back(std::make_unique<TTestClient>(Port));
    Blocked.back()->Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  {
    std::unique_lock G(M);
    EXPECT_TRUE(Cv.wait_for(G, std::chrono::seconds(2), [&] { return Inside == kBlocked; })) << Inside;
  }
  TTestClient F(Port, 1000);
  F.Send("GET /file HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(F.Read().Body, "done /file");
  {
    std::lock_guard G(M);
    Release = true;
  }
  Cv.notify_all();
  for (auto& C : Blocked) EXPECT_EQ(C->Read().Body, "done /block");
}

// Thousands of idle kept-alive connections take no thread each, and
// stopping closes them at once instead of waiting for them.
TEST_F(HttpServerTest, StoppingWithThousandsOfIdleConnections) {
  constexpr int kClients = 3000;
  Server.SetListenQueue(4096);
  Server.SetTerminateWaitTime(5000);
  Server.SetKeepAliveTimeout(60000);
  Start();
  const int ThreadsBefore = ProcessThreads();
  std::vector<std::unique_ptr<TTestClient>> Clients;
  for (int I = 0; I < kClients; ++I) {
    // A loaded machine may take seconds for all the answers.
    Clients.push_back(std::make_unique<TTestClient>(Port, 30000));
    Clients.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  for (auto& C : Clients) ASSERT_TRUE(C->Read().Complete);
  EXPECT_EQ(Server.ConnectionCount(), kClients);
  EXPECT_LT(ProcessThreads() - ThreadsBefore, 50);

  // Idle connections are closed at once, not waited for: the stop ends well
  // before the 5000 ms that a stop waits for requests in progress (the
  // margin is for a loaded machine closing 3000 sockets).
  auto T0 = std::chrono::steady_clock::now();
  Server.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(4000));
  EXPECT_EQ(Server.ConnectionCount(), 0);
  for (int I = 0; I < kClients; I += 97) EXPECT_TRUE(Clients[I]->ClosedWithoutData(1000)) << I;
}
