/*
 * Tests an incremental HTTP request parser through one helper that feeds bytes in pieces, in the
 * order the parser needs. That order is: Begin, Feed until HeadComplete, PrepareBody to learn the
 * framing, StartBody with a stream (none for no body), then Feed until Complete. The helper
 * records the resulting request and the number of bytes consumed. Each well-formed request is
 * followed by a second, pipelined request, so the byte count shows that the parser stops exactly
 * at the end of the first one. Other tests check that malformed input raises the same refusal for
 * every split and that the line limit is exact.
 */
#include "http/http_request_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "http/id_exception.h"
#include "platform/memory_stream.h"

namespace norva {
namespace {

using TFraming = TIdHTTPRequestParser::TBodyFraming;

// What one parsed request came to, for comparing parses of the same bytes.
struct TParsed {
  // Consumed is compared too, so a parser that reads into the pipelined request fails the
  // equality.
  std::string Command, Document, Query, Version, Host, Body;
  int HeaderLines = 0;
  bool HasBody = false;
  std::size_t Consumed = 0;  // bytes of the input the request took
  // A defaulted operator== lets EXPECT_EQ compare whole parses.
  bool operator==(const TParsed&) const = default;
};

// gtest finds this overload to print both parses when they differ.
void PrintTo(const TParsed& R, std::ostream* Os) {
  *Os << R.Command << " " << R.Document << " ?" << R.Query << " " << R.Version << " host=" << R.Host
      << " headers=" << R.HeaderLines << " body=" << (R.HasBody ? "[" + R.Body + "]" : "none")
      << " consumed=" << R.Consumed;
}

// Feeds Input to a parser in pieces of at most Piece bytes, as a connection
// would: the head, then the body into a memory stream.
TParsed Parse(const std::string& Input, std::size_t Piece, int MaxLine = 1000, std::int64_t MaxPost = 1 << 20) {
  TIdHTTPRequestParser P;
  // Line length, a count of header lines, and body size. The tests exceed the count of 50 with 60
  // header lines or 51 trailers.
  P.SetLimits(MaxLine, 50, MaxPost);
  TIdHTTPRequestInfo Req;
  P.Begin(Req);
  std::size_t Pos = 0;
  auto FeedUntil = [&](const std::function<bool()>& Done) {
    while (!Done()) {
      // Running out of input before a part is done throws the same exception a closed connection
      // would; the refusal tests read it as the parser waiting for more bytes.
      if (Pos >= Input.size()) throw EIdConnClosedGracefully();  // the input ended first
      std::size_t N = std::min(Piece, Input.size() - Pos);
      // Feed returns how many bytes it took. It may take fewer than it was given once the current
      // part is complete; the rest belongs to the body or the next request.
      std::size_t Took = P.Feed(Input.data() + Pos, N);
      EXPECT_LE(Took, N);
      Pos += Took;
      // Leaving bytes untaken is only allowed when the part being fed has just finished.
      EXPECT_TRUE(Took == N || Done());  // only a finished part leaves bytes behind
    }
  };
  FeedUntil([&] { return P.HeadComplete(); });
  TFraming F = P.PrepareBody();
  // Only the None framing gets no stream. A Content-Length of 0 still gets one, which is why that
  // case has HasBody true with an empty body.
  P.StartBody(F, F == TFraming::None ? nullptr : std::make_unique<TNorvaMemoryStream>());
  FeedUntil([&] { return P.Complete(); });
  TParsed R{Req.Command(),
            Req.Document(),
            Req.QueryParams(),
            Req.Version(),
            Req.Host(),
            "",
            Req.RawHeaders().Count(),
            Req.PostStream() != nullptr,
            Pos};
  // The body is read back from the stream the request ends up holding.
  if (Req.PostStream()) R.Body = Req.PostStream()->ReadToEnd();
  return R;
}

// Its bytes must never be counted in Consumed.
const std::string kNext = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";  // a pipelined request after each case

// Each request must parse to the same result whether it arrives whole, byte by byte or in pieces
// of 2, 7 or 64 bytes.
TEST(HttpRequestParserTest, PiecesOfAnySizeGiveTheSameRequest) {
  struct Case {
    const char* Name;
    std::string Request;
    TParsed Want;
  } Cases[] = {
      {"get with query, absolute target and folded header",
       "\r\n\r\nget http://example.org:81/a%20b/c?x=1&y=%41#frag HTTP/1.0\r\nX-Long: one\r\n  two\r\n\r\n",
       {"GET", "/a b/c", "x=1&y=%41", "HTTP/1.0", "example.org:81", "", 1, false, 0}},
      {"length body",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\nhello\r\nworld",
       {"POST", "/p", "", "HTTP/1.1", "h", "hello\r\nworld", 2, true, 0}},
      {"empty length body",
       "PUT /p HTTP/1.1\nHost: h\nContent-Length: 0\n\n",
       {"PUT", "/p", "", "HTTP/1.1", "h", "", 2, true, 0}},
      {"chunked with extensions and trailers",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n"
       "0\r\nX-Trailer: t\r\n\r\n",
       {"POST", "/c", "", "HTTP/1.1", "h", "hello0123456789", 2, true, 0}},
      {"method override",
       "POST /o HTTP/1.1\r\nHost: h\r\nX-HTTP-Method: delete\r\nContent-Length: 1\r\n\r\nz",
       {"DELETE", "/o", "", "HTTP/1.1", "h", "z", 3, true, 0}},
  };
  for (auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    // Consumed depends on the request length, so it is filled in here and not in the table.
    K.Want.Consumed = K.Request.size();
    const std::string Input = K.Request + kNext;
    for (std::size_t Piece : {Input.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE("piece " + std::to_string(Piece));
      EXPECT_EQ(Parse(Input, Piece), K.Want);
    }
  }
}

// Every refusal is raised whatever the split, and an overlong line as soon
// as it passes the limit, without waiting for its end.
TEST(HttpRequestParserTest, MalformedInputIsRefusedInAnyPieces) {
  using TCheck = std::function<void(const std::string&, std::size_t)>;
  // Wraps a check of the thrown exception so that acceptance, or waiting for input that never
  // comes, is reported as a failure.
  auto Raises = [](auto Probe) -> TCheck {
    return [Probe](const std::string& In, std::size_t Piece) {
      try {
        // A line limit of 100 and a body limit of 1000 are small enough for the cases below to
        // pass.
        Parse(In, Piece, 100, 1000);
        ADD_FAILURE() << "accepted";
      } catch (const EIdHTTPRefusal& E) {
        Probe(&E);
      } catch (const EIdConnClosedGracefully&) {
        ADD_FAILURE() << "waited for more input";
      } catch (const EIdException& E) {
        Probe(&E);
      }
    };
  };
  auto Status = [&](int Code) {
    return Raises([Code](const EIdException* E) {
      auto* R = dynamic_cast<const EIdHTTPRefusal*>(E);
      ASSERT_NE(R, nullptr) << E->what();
      EXPECT_EQ(R->ResponseNo(), Code);
    });
  };
  // The null pointer argument only carries the exception type into the template lambda.
  auto Type = [&]<class T>(T*) {
    return Raises([](const EIdException* E) { EXPECT_NE(dynamic_cast<const T*>(E), nullptr) << E->what(); });
  };
  const std::string Post = "POST / HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    const char* Name;
    std::string Input;
    TCheck Check;
  } Cases[] = {
      {"no blank", "GARBAGE\r\n", Type((EIdHTTPErrorParsingCommand*)nullptr)},
      {"five empty lines first", "\r\n\r\n\r\n\r\n\r\nGET / HTTP/1.1\r\n", Type((EIdHTTPErrorParsingCommand*)nullptr)},
      {"no version", "GET /\r\n", Status(400)},
      {"request line over the limit, unfinished", "GET /" + std::string(200, 'a'),
       Type((EIdReadLnMaxLineLengthExceeded*)nullptr)},
      {"header line over the limit, unfinished", Post + "X: " + std::string(200, 'a'),
       Type((EIdReadLnMaxLineLengthExceeded*)nullptr)},
      {"too many header lines",
       [&] {
         std::string R = Post;
         for (int I = 0; I < 60; ++I) R += "X: v\r\n";
         return R;
       }(),
       Type((EIdHTTPHeaderTooLarge*)nullptr)},
      {"unknown transfer encoding", Post + "Transfer-Encoding: gzip\r\n\r\n", Status(400)},
      {"chunked and a length", Post + "Transfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", Status(400)},
      {"length not a number", Post + "Content-Length: 1x\r\n\r\n", Status(400)},
      {"two lengths", Post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", Status(400)},
      {"length over the limit", Post + "Content-Length: 1001\r\n\r\n", Status(413)},
      {"bad chunk size", Post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Status(400)},
      {"empty chunk size", Post + "Transfer-Encoding: chunked\r\n\r\n;x\r\n", Status(400)},
      {"chunk size of 16 digits", Post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n", Status(400)},
      {"chunk data past its size", Post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", Status(400)},
      {"chunks over the limit",
       Post + "Transfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, 'x') + "\r\n200\r\n", Status(413)},
      {"too many trailers",
       [&] {
         std::string R = Post + "Transfer-Encoding: chunked\r\n\r\n0\r\n";
         for (int I = 0; I < 51; ++I) R += "T: v\r\n";
         return R;
       }(),
       Type((EIdHTTPHeaderTooLarge*)nullptr)},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    // Each input is tried whole, byte by byte, and in pieces of 5.
    for (std::size_t Piece : {K.Input.size(), std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE("piece " + std::to_string(Piece));
      K.Check(K.Input, Piece);
    }
  }
}

// A line exactly at the limit passes, with or without its CR; one byte more
// does not.
TEST(HttpRequestParserTest, LineLimitIsExact) {
  // "GET /" (5) + 95 + " HTTP/1.1" (9) makes 109 bytes; the limit counts the line without its CR
  // or LF.
  const std::string Line = "GET /" + std::string(95, 'a') + " HTTP/1.1";  // 109 bytes
  for (const char* End : {"\r\n", "\n"}) {
    SCOPED_TRACE(End == std::string("\n") ? "LF" : "CRLF");
    // The extra "\r\n" ends the head; pieces of 3 bytes make the line end fall across separate
    // Feed calls.
    EXPECT_EQ(Parse(Line + End + "\r\n", 3, 109).Document, "/" + std::string(95, 'a'));
    // With the limit one byte below the line length, the same input must be refused whatever its
    // line ending.
    EXPECT_THROW(Parse(Line + End + "\r\n", 3, 108), EIdReadLnMaxLineLengthExceeded);
  }
}

}  // namespace
}  // namespace norva
