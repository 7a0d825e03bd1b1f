// Request and response records: header text, order and defaults, reason
// phrases, content type splitting, cookies, dates, ranges and parameters.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include <string>

#include "http/cookie.h"
#include "http/entity_ranges.h"
#include "http/header_list.h"
#include "http/norva_id_context.h"
#include "http/http_date.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/uri.h"
#include "platform/date_time.h"
#include "platform/memory_stream.h"

using namespace norva;

namespace {

// The header block without the Date line (its value changes every second).
std::string WithoutDate(const std::string& Header) {
  // Splits the block at each CRLF and keeps every line that does not start with "Date: ", each
  // with its CRLF restored. The blank line that ends the block comes out as an empty line and is
  // kept, so the expected texts end in a double CRLF. Each line, the last one included, must end
  // in CRLF, as BuildHeader output does.
  std::string Out;
  std::size_t I = 0;
  while (I < Header.size()) {
    std::size_t E = Header.find("\r\n", I);
    std::string Line = Header.substr(I, E - I);
    // rfind with a start position of 0 is a starts-with test: it can only match at offset 0.
    if (Line.rfind("Date: ", 0) != 0) Out += Line + "\r\n";
    I = E + 2;
  }
  return Out;
}

// ASCII case-insensitive equality for header names. Each char is cast to unsigned char because
// std::tolower is undefined for negative values other than EOF.
bool SameTextForTest(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I]))) return false;
  return true;
}

}  // namespace

// Sets every field the response writes, in a different order from the expected text, so the test
// shows that BuildHeader emits fields in its own fixed order and not in the order they were set.
TEST(HttpResponseHeader, AllFieldsComeInTheFixedOrder) {
  TIdHTTPRequestInfo Req;
  Req.SetCommand("GET");
  // The response is tied to a request; its command matters to the header, since a HEAD request
  // changes the announced length.
  TIdHTTPResponseInfo R(&Req);
  // Set in a scrambled order on purpose.
  R.SetServer("Kestrin");
  R.SetLocation("/next");
  // The field takes a local time, so the GMT time is converted first; the header must then show
  // the encoded GMT value unchanged.
  R.SetLastModified(UTCToLocal(EncodeDateTime(2021, 3, 4, 5, 6, 7)));
  R.SetAcceptRanges("bytes");
  R.SetAcceptPatch("text/plain");
  // Start 0, end 9 and instance length 100 together give the line "Content-Range: bytes 0-9/100".
  R.SetContentRangeStart(0);
  R.SetContentRangeEnd(9);
  R.SetContentRangeInstanceLength(100);
  // Custom headers keep their own order and come out as one group between Transfer-Encoding and
  // Content-Range.
  R.CustomHeaders().AddValue("X-One", "1");
  R.CustomHeaders().AddValue("X-Two", "2");
  R.SetTransferEncoding("identity");
  R.SetPragma("no-cache");
  R.SetExpires(UTCToLocal(EncodeDateTime(2022, 1, 2, 3, 4, 5)));
  R.SetETag("\"e1\"");
  R.SetCacheControl("max-age=0");
  R.SetContentType("text/javascript; charset=utf-8");
  R.SetContentLanguage("en");
  R.SetContentEncoding("gzip");
  R.SetContentDisposition("inline");
  R.SetContentVersion("1");
  // With the connection kept open the header says "Connection: keep-alive" as its first field.
  R.SetCloseConnection(false);
  R.WWWAuthenticate().AddValue("WWW-Authenticate", "Basic realm=\"a\"");
  R.ProxyAuthenticate().AddValue("Proxy-Authenticate", "Basic realm=\"p\"");
  // Three bytes of text give "Content-Length: 3"; no content stream is set, so the text is the
  // body.
  R.SetContentText("abc");
  TIdCookie C("sid", "42");
  C.SetPath("/");
  R.Cookies().Add(C);
  // The Date line holds the current time, so the block is compared without it and its position is
  // checked separately below.
  std::string H = R.BuildHeader();
  EXPECT_EQ(WithoutDate(H),
            "HTTP/1.1 200 OK\r\n"
            "Connection: keep-alive\r\n"
            "Content-Version: 1\r\n"
            "Content-Disposition: inline\r\n"
            "Content-Encoding: gzip\r\n"
            "Content-Language: en\r\n"
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Content-Length: 3\r\n"
            "Cache-control: max-age=0\r\n"
            "ETag: \"e1\"\r\n"
            "Expires: Sun, 02 Jan 2022 03:04:05 GMT\r\n"
            "Pragma: no-cache\r\n"
            "Transfer-Encoding: identity\r\n"
            "X-One: 1\r\n"
            "X-Two: 2\r\n"
            "Content-Range: bytes 0-9/100\r\n"
            "Accept-Patch: text/plain\r\n"
            "Accept-Ranges: bytes\r\n"
            "Last-Modified: Thu, 04 Mar 2021 05:06:07 GMT\r\n"
            "Server: Kestrin\r\n"
            "Location: /next\r\n"
            "WWW-Authenticate: Basic realm=\"a\"\r\n"
            "Proxy-Authenticate: Basic realm=\"p\"\r\n"
            "Set-Cookie: sid=42; Path=/\r\n"
            "\r\n");
  // The Date line sits between Cache-control and ETag.
  std::size_t D = H.find("\r\nDate: ");
  // Searching for "\r\nDate: " makes sure the match is a line start and not text inside another
  // value.
  ASSERT_NE(D, std::string::npos);
  EXPECT_LT(H.find("Cache-control"), D);
  EXPECT_GT(H.find("ETag"), D);
}

// Each case builds a header from only a method, a status, a body text and a realm, to show what
// BuildHeader fills in by itself.
TEST(HttpResponseHeader, DefaultsOfWriteHeader) {
  struct Case {
    const char* Name;
    const char* Method;
    int Status;
    const char* Text;      // ContentText
    const char* Realm;     // AuthRealm
    // The Date line is stripped before comparing. The lengths follow from the default body:
    // "<HTML><BODY><B>" is 15 bytes and "</B></BODY></HTML>" is 18, so "503 Service Unavailable"
    // (23) gives 56 and "401 Unauthorized" (16) gives 49. The 304 and 204 cases carry no
    // Content-Type at all.
    const char* Expected;  // header without Date
  } Cases[] = {
      {"text without type gets ISO-8859-1 html", "GET", 200, "hi", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\nContent-Length: 2\r\n\r\n"},
      {"no body gets the default body", "GET", 503, "", "",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 56\r\n\r\n"},
      {"HEAD with text announces length 0", "HEAD", 200, "hello", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\nContent-Length: 0\r\n\r\n"},
      {"304 has length 0", "GET", 304, "", "", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n"},
      {"204 has length 0", "GET", 204, "", "", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
      {"realm gives 401 with a Basic challenge", "GET", 200, "", "zone",
       "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 49\r\n"
       "WWW-Authenticate: Basic realm=\"zone\"\r\n\r\n"},
  };
  for (const auto& C : Cases) {
    TIdHTTPRequestInfo Req;
    Req.SetCommand(C.Method);
    TIdHTTPResponseInfo R(&Req);
    R.SetResponseNo(C.Status);
    R.SetContentText(C.Text);
    // A non-empty realm overrides the 200 status with 401 and adds a Basic challenge that quotes
    // the realm.
    R.SetAuthRealm(C.Realm);
    EXPECT_EQ(WithoutDate(R.BuildHeader()), C.Expected) << C.Name;
  }
  // A response built without a request still produces its default body from the status and reason
  // phrase.
  TIdHTTPResponseInfo R;
  R.SetResponseNo(503);
  EXPECT_EQ(R.DefaultBody(), "<HTML><BODY><B>503 Service Unavailable</B></BODY></HTML>");
  EXPECT_EQ(R.DefaultBody().size(), 56u);
}

// Content-Length is the byte count of the text once it is encoded in the response's charset, not
// the byte count of the string as stored.
TEST(HttpResponseHeader, LengthOfTextIsCountedInItsCharSet) {
  TIdHTTPResponseInfo R;
  R.SetContentText("\xC3\xA9t\xC3\xA9");  // "été": 5 bytes in UTF-8, 3 in ISO-8859-1
  R.SetContentType("text/plain; charset=utf-8");
  // With charset utf-8 the two "é" stay two bytes each: 2 + 1 + 2 = 5.
  EXPECT_NE(R.BuildHeader().find("Content-Length: 5\r\n"), std::string::npos);
  TIdHTTPResponseInfo L;
  L.SetContentText("\xC3\xA9t\xC3\xA9");
  L.SetContentType("text/plain");  // ISO-8859-1 by default
  // A text type with no charset defaults to ISO-8859-1, where each "é" is one byte: 1 + 1 + 1 = 3.
  EXPECT_NE(L.BuildHeader().find("Content-Length: 3\r\n"), std::string::npos);
}

// A content stream sets the length from its size, and CR and LF are removed from field values, so
// a value cannot start a header line of its own.
TEST(HttpResponseHeader, StreamLengthAndValuesCannotSplitHeaders) {
  TIdHTTPResponseInfo R;
  // 1234 bytes in the stream must give "Content-Length: 1234" with no content text set.
  R.SetContentStream(std::make_unique<TNorvaMemoryStream>(std::string(1234, 'x')));
  R.SetLocation("/a\r\nSet-Cookie: evil=1");
  std::string H = R.BuildHeader();
  EXPECT_NE(H.find("Content-Length: 1234\r\n"), std::string::npos);
  // The CR and LF are dropped and nothing else is, so the injected text stays glued onto the
  // Location line.
  EXPECT_NE(H.find("Location: /aSet-Cookie: evil=1\r\n"), std::string::npos);
  // No header line may begin with Set-Cookie; the only Set-Cookie text left sits inside the
  // Location value.
  EXPECT_EQ(H.find("\r\nSet-Cookie"), std::string::npos);
}

// Each code maps to its reason phrase exactly as written, case and wording included. Codes outside
// the table, such as 418 and 700, get "Unknown Response Code".
TEST(HttpResponseInfo, ReasonPhrases) {
  const std::pair<int, const char*> Table[] = {{100, "Continue"},
                                               {200, "OK"},
                                               {201, "Created"},
                                               {202, "Accepted"},
                                               {203, "Non-authoritative Information"},
                                               {204, "No Content"},
                                               {205, "Reset Content"},
                                               {206, "Partial Content"},
                                               {301, "Moved Permanently"},
                                               {302, "Moved Temporarily"},
                                               {303, "See Other"},
                                               {304, "Not Modified"},
                                               {305, "Use Proxy"},
                                               {400, "Bad Request"},
                                               {401, "Unauthorized"},
                                               {403, "Forbidden"},
                                               {404, "Not Found"},
                                               {405, "Method not allowed"},
                                               {406, "Not Acceptable"},
                                               {407, "Proxy Authentication Required"},
                                               {408, "Request Timeout"},
                                               {409, "Conflict"},
                                               {410, "Gone"},
                                               {411, "Length Required"},
                                               {412, "Precondition Failed"},
                                               {413, "Request Entity Too Long"},
                                               {414, "Request-URI Too Long. 256 Chars max"},
                                               {415, "Unsupported Media Type"},
                                               {417, "Expectation Failed"},
                                               {428, "Precondition Required"},
                                               {429, "Too Many Requests"},
                                               {431, "Request Header Fields Too Large"},
                                               {500, "Internal Server Error"},
                                               {501, "Not Implemented"},
                                               {502, "Bad Gateway"},
                                               {503, "Service Unavailable"},
                                               {504, "Gateway timeout"},
                                               {505, "HTTP version not supported"},
                                               {511, "Network Authentication Required"},
                                               {700, "Unknown Response Code"},
                                               {418, "Unknown Response Code"}};
  for (const auto& [Code, Text] : Table) {
    TIdHTTPResponseInfo R;
    // Starting from a kept-open connection shows which codes force a close on their own: of all
    // these codes, only 404 does.
    R.SetCloseConnection(false);
    R.SetResponseNo(Code);
    EXPECT_EQ(R.ResponseText(), Text) << Code;
    EXPECT_EQ(R.CloseConnection(), Code == 404) << Code;
  }
  TIdHTTPResponseInfo R;
  R.SetResponseNo(404);
  // The forced close is also reflected in the Connection value, which becomes "close".
  EXPECT_EQ(R.Connection(), "close");
  // Redirect sets both the 302 status and the Location field in one call.
  R.Redirect("/x");
  EXPECT_EQ(R.ResponseNo(), 302);
  EXPECT_EQ(R.Location(), "/x");
}

// SetContentType splits a charset parameter out of the value into CharSet, strips its quotes, and
// leaves every other parameter and the type's case as given. When no charset is named, text types
// get ISO-8859-1, XML text types us-ascii, and other types none.
TEST(HttpEntityHeader, ContentTypeSplitsOffTheCharSet) {
  struct Case {
    const char* Value;
    const char* Type;
    const char* CharSet;
  } Cases[] = {
      {"text/html; charset=utf-8", "text/html", "utf-8"},
      {"text/html;charset=\"UTF-8\"", "text/html", "UTF-8"},
      {"application/x-www-form-urlencoded; charset=UTF-8", "application/x-www-form-urlencoded", "UTF-8"},
      {"text/plain", "text/plain", "ISO-8859-1"},
      {"TEXT/CSS", "TEXT/CSS", "ISO-8859-1"},
      {"text/xml", "text/xml", "us-ascii"},
      {"text/xml-external-parsed-entity", "text/xml-external-parsed-entity", "us-ascii"},
      {"text/svg+xml", "text/svg+xml", "us-ascii"},
      {"image/png", "image/png", ""},
      {"multipart/form-data; boundary=xyz; charset=koi8-r", "multipart/form-data; boundary=xyz", "koi8-r"},
  };
  for (const auto& C : Cases) {
    TIdHTTPResponseInfo R;
    R.SetContentType(C.Value);
    EXPECT_EQ(R.ContentType(), C.Type) << C.Value;
    EXPECT_EQ(R.CharSet(), C.CharSet) << C.Value;
  }
  // A non-text type keeps a charset set before it; an empty value clears both.
  TIdHTTPResponseInfo R;
  // Setting the charset first and then a non-text type without a charset leaves the earlier
  // charset in place.
  R.SetCharSet("utf-8");
  R.SetContentType("image/x-png");
  EXPECT_EQ(R.CharSet(), "utf-8");
  // An empty content type clears the charset as well, so the two never disagree after a reset.
  R.SetContentType("");
  EXPECT_EQ(R.ContentType(), "");
  EXPECT_EQ(R.CharSet(), "");
}

// Cookie text for Set-Cookie, built relative to a given "now" so that Max-Age and Expires can be
// checked exactly.
TEST(HttpCookie, ServerCookieText) {
  // 2024 is a leap year, so two days after 28 February lands on 1 March in the expected Expires
  // text.
  TDateTime Now = UTCToLocal(EncodeDateTime(2024, 2, 28, 12, 0, 0));
  struct Case {
    const char* Path;
    const char* Domain;
    bool Secure, HttpOnly;
    // Days are TDateTime units, so 2.0 days is 172800 seconds of Max-Age. A past expiry gives
    // Max-Age=0, and Expires still shows the past date.
    double ExpiresInDays;  // 0 = none
    const char* Expected;
  } Cases[] = {
      {"/", "", false, false, 0, "sid=v1; Path=/"},
      {"", "", false, false, 0, "sid=v1"},
      {"/app", "example.org", true, true, 0, "sid=v1; Path=/app; Domain=example.org; Secure; HttpOnly"},
      {"/", "", false, false, 2.0, "sid=v1; Path=/; Max-Age=172800; Expires=Fri, 01-Mar-2024 12:00:00 GMT"},
      {"", "", false, false, -1.0, "sid=v1; Max-Age=0; Expires=Tue, 27-Feb-2024 12:00:00 GMT"},
  };
  for (const auto& C : Cases) {
    TIdCookie K("sid", "v1");
    K.SetPath(C.Path);
    K.SetDomain(C.Domain);
    K.SetSecure(C.Secure);
    K.SetHttpOnly(C.HttpOnly);
    // Zero marks "no expiry", so no Max-Age or Expires appears at all.
    if (C.ExpiresInDays != 0) K.SetExpires(Now + C.ExpiresInDays);
    EXPECT_EQ(K.ServerCookie(Now), C.Expected);
  }
  // Expiries beyond any calendar date: the text stays a valid cookie date and
  // Max-Age a number (these overflowed the conversion to whole seconds).
  struct Far {
    // Expiries too large or infinite are clamped into December 9999; those far in the past or NaN
    // give Max-Age=0 like any past date.
    double Expires;
    const char* Expected;
  } Fars[] = {
      {5.65e107, "-Dec-9999 "},
      {std::numeric_limits<double>::infinity(), "-Dec-9999 "},
      {-1e300, "sid=v1; Max-Age=0; Expires="},
      {std::numeric_limits<double>::quiet_NaN(), "sid=v1; Max-Age=0; Expires="},
  };
  for (const auto& F : Fars) {
    TIdCookie K("sid", "v1");
    K.SetExpires(F.Expires);
    const std::string Text = K.ServerCookie(Now);
    EXPECT_NE(Text.find(F.Expected), std::string::npos) << Text;
  }
  // For a huge expiry, Max-Age is the whole number of seconds up to the clamped date, about 2.5e11
  // seconds, so its text starts with "251".
  TIdCookie Late("sid", "v1");
  Late.SetExpires(1e300);
  EXPECT_NE(Late.ServerCookie(Now).find("; Max-Age=251"), std::string::npos) << Late.ServerCookie(Now);
}

// Parses a Cookie request header. Pieces are split at ";" and trimmed, empty pieces are skipped, a
// piece with no "=" becomes a cookie with an empty value, and a value keeps any later "=".
TEST(HttpCookie, ClientCookiesAndLookup) {
  TIdCookies C;
  C.AddClientCookies(" a=1; NORVA_GUI_SESSION_ID=abc ;flag; b = x=y ;; a=2");
  // Six pieces with one empty ";;" give five cookies, with both "a" cookies kept as duplicates.
  ASSERT_EQ(C.Count(), 5);
  EXPECT_EQ(C.Item(1).Name(), "NORVA_GUI_SESSION_ID");
  EXPECT_EQ(C.Item(1).Value(), "abc");
  EXPECT_EQ(C.Item(2).Name(), "flag");
  EXPECT_EQ(C.Item(2).Value(), "");
  EXPECT_EQ(C.Item(3).Value(), "x=y");
  EXPECT_EQ(C.GetCookieIndex("a"), 0);
  // The second argument is the index to start searching from. The match is exact and
  // case-sensitive, so "A" is not found and a start past the last match gives -1.
  EXPECT_EQ(C.GetCookieIndex("a", 1), 4);
  EXPECT_EQ(C.GetCookieIndex("a", 5), -1);
  EXPECT_EQ(C.GetCookieIndex("A"), -1);
  // The trimmed name "b" matches; its value keeps its inner "=" ("x=y").
  EXPECT_EQ(C.Value("b"), "x=y");
}

// Formats GMT or local times as HTTP and cookie dates, and reads the three classic date forms: RFC
// 1123, RFC 850 with a two-digit year, and asctime.
TEST(HttpDate, FormatsAndParsesHttpDates) {
  TDateTime Gmt = EncodeDateTime(1994, 11, 6, 8, 49, 37);
  EXPECT_EQ(GMTDateTimeToHttpStr(Gmt), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Local times are converted back to GMT before formatting, so a round trip through UTCToLocal
  // gives the same text.
  EXPECT_EQ(LocalDateTimeToHttpStr(UTCToLocal(Gmt)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The cookie form differs only in using dashes between day, month and year.
  EXPECT_EQ(LocalDateTimeToCookieStr(UTCToLocal(Gmt)), "Sun, 06-Nov-1994 08:49:37 GMT");
  EXPECT_EQ(GMTDateTimeToHttpStr(EncodeDateTime(2000, 2, 29, 23, 59, 59)), "Tue, 29 Feb 2000 23:59:59 GMT");
  for (const char* Text :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    TDateTime Local = 0;
    ASSERT_TRUE(HttpStrToLocalDateTime(Text, Local)) << Text;
    EXPECT_EQ(LocalDateTimeToHttpStr(Local), "Sun, 06 Nov 1994 08:49:37 GMT") << Text;
  }
  // Seconds may be left out; anything after them, or a time that is not one,
  // makes the date unreadable.
  TDateTime NoSeconds = 0;
  // The leading weekday is optional too; missing seconds count as 00.
  ASSERT_TRUE(HttpStrToLocalDateTime("06 Nov 1994 08:49 GMT", NoSeconds));
  EXPECT_EQ(LocalDateTimeToHttpStr(NoSeconds), "Sun, 06 Nov 1994 08:49:00 GMT");
  for (const char* Bad : {"", "yesterday", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994", "06 Foo 1994 1:2:3",
                          "06 Nov 1994 08:49:37x GMT", "06 Nov 1994 08:x GMT", "06 Nov 1994 24:00:00 GMT",
                          "06 Nov 1994 08:60:00 GMT", "06 Nov 1994 :49:37 GMT"}) {
    // A failed parse must leave the output untouched, so the 123 set here must still be there
    // afterwards.
    TDateTime Local = 123;
    EXPECT_FALSE(HttpStrToLocalDateTime(Bad, Local)) << Bad;
    EXPECT_EQ(Local, 123);
  }
}

// Each range is {first, last, suffix length}, with -1 for a part that is absent.
TEST(HttpRanges, ParsesRangeHeader) {
  struct Case {
    const char* Header;
    std::vector<TIdEntityRange> Expected;
  } Cases[] = {
      {"bytes=100-", {{100, -1, -1}}},
      {"bytes=0-499", {{0, 499, -1}}},
      {"bytes=-500", {{-1, -1, 500}}},
      {"bytes=0-0, 5-9,-1", {{0, 0, -1}, {5, 9, -1}, {-1, -1, 1}}},
      {"bytes=9-5", {}},
      {"bytes=x-1,2-y", {}},
      {"bytes=", {}},
      {"", {}},
  };
  for (const auto& C : Cases) {
    TIdEntityRanges R(C.Header);
    EXPECT_EQ(R.Ranges(), C.Expected) << C.Header;
  }
  // The unit before "=" is kept separately from the ranges.
  EXPECT_EQ(TIdEntityRanges("bytes=1-2").Units(), "bytes");
}

// Version text is split into numbers and compared numerically; text that cannot be read gives -1
// for both parts, which is never at least 1.1.
TEST(HttpRequestInfo, VersionCommandAndHeaders) {
  struct VCase {
    const char* Text;
    int Major, Minor;
    bool AtLeast11;
  } Versions[] = {{"HTTP/1.1", 1, 1, true},    {"HTTP/1.0", 1, 0, false},  {"HTTP/2.0", 2, 0, true},
                  {"HTTP/x.y", -1, -1, false}, {"garbage", -1, -1, false}, {"HTTP/1.12", 1, 12, true}};
  for (const auto& V : Versions) {
    TIdHTTPRequestInfo R;
    R.SetVersion(V.Text);
    EXPECT_EQ(R.VersionMajor(), V.Major) << V.Text;
    EXPECT_EQ(R.VersionMinor(), V.Minor) << V.Text;
    EXPECT_EQ(R.IsVersionAtLeast(1, 1), V.AtLeast11) << V.Text;
  }
  // Command names are matched case-insensitively; PATCH has no command type of its own and maps to
  // hcUnknown.
  const std::pair<const char*, THTTPCommandType> Commands[] = {
      {"get", THTTPCommandType::hcGET},        {"HEAD", THTTPCommandType::hcHEAD},
      {"Post", THTTPCommandType::hcPOST},      {"DELETE", THTTPCommandType::hcDELETE},
      {"put", THTTPCommandType::hcPUT},        {"TRACE", THTTPCommandType::hcTRACE},
      {"options", THTTPCommandType::hcOPTION}, {"PATCH", THTTPCommandType::hcUnknown}};
  for (const auto& [Name, Type] : Commands) {
    TIdHTTPRequestInfo R;
    R.SetCommand(Name);
    EXPECT_EQ(R.CommandType(), Type) << Name;
  }

  TIdHTTPRequestInfo R;
  // Header names are matched case-insensitively, and the space after the colon is optional
  // ("USER-AGENT:Agent/1").
  R.RawHeaders().AddRawLine("accept-encoding: gzip, deflate");
  R.RawHeaders().AddRawLine("USER-AGENT:Agent/1");
  R.RawHeaders().AddRawLine("Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
  R.RawHeaders().AddRawLine("Content-Length: 12");
  R.RawHeaders().AddRawLine("Content-Range: bytes 5-9/100");
  R.RawHeaders().AddRawLine("Expires: 60");
  R.RawHeaders().AddRawLine("Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT");
  // ProcessHeaders copies the raw header lines into the typed fields; reading a field before this
  // call gives its default.
  R.ProcessHeaders();
  EXPECT_EQ(R.AcceptEncoding(), "gzip, deflate");
  EXPECT_EQ(R.UserAgent(), "Agent/1");
  EXPECT_EQ(R.Referer(), "");
  // As with responses, the charset parameter is split out of Content-Type.
  EXPECT_EQ(R.ContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(R.CharSet(), "UTF-8");
  EXPECT_EQ(R.ContentLength(), 12);
  EXPECT_TRUE(R.HasContentLength());
  EXPECT_EQ(R.ContentRangeStart(), 5);
  EXPECT_EQ(R.ContentRangeEnd(), 9);
  EXPECT_EQ(R.ContentRangeInstanceLength(), 100);
  // TDateTime differences are in days, so multiplying by 86400 gives seconds. A plain number in
  // Expires is read as seconds from now.
  EXPECT_NEAR((R.Expires() - NowLocal()) * 86400.0, 60.0, 2.0);
  EXPECT_EQ(LocalDateTimeToHttpStr(R.LastModified()), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_NEAR((R.Date() - NowLocal()) * 86400.0, 0.0, 2.0);  // absent Date = now

  TIdHTTPRequestInfo U;
  U.RawHeaders().AddRawLine("Expires: not a date");
  U.ProcessHeaders();
  // An Expires value that is neither a date nor a number gives a time about one second in the
  // past, with 1.5 s of slack for the test run.
  EXPECT_NEAR((U.Expires() - NowLocal()) * 86400.0, -1.0, 1.5);
  EXPECT_FALSE(U.HasContentLength());
  // Without the header, the length is -1 and HasContentLength is false.
  EXPECT_EQ(U.ContentLength(), -1);
}

// For each header, two lines with the same name are added; only the first value may reach the
// field, and no other field may change.
TEST(HttpRequestInfo, EachHeaderFillsItsFieldFromItsFirstLine) {
  using TGet = std::string (*)(const TIdHTTPRequestInfo&);
  const struct {
    const char* Name;
    TGet Get;
  } Fields[] = {
      {"ACCEPT", [](const TIdHTTPRequestInfo& R) { return R.Accept(); }},
      {"accept-charset", [](const TIdHTTPRequestInfo& R) { return R.AcceptCharSet(); }},
      {"Accept-Encoding", [](const TIdHTTPRequestInfo& R) { return R.AcceptEncoding(); }},
      {"accept-LANGUAGE", [](const TIdHTTPRequestInfo& R) { return R.AcceptLanguage(); }},
      {"host", [](const TIdHTTPRequestInfo& R) { return R.Host(); }},
      {"From", [](const TIdHTTPRequestInfo& R) { return R.From(); }},
      {"REFERER", [](const TIdHTTPRequestInfo& R) { return R.Referer(); }},
      {"user-agent", [](const TIdHTTPRequestInfo& R) { return R.UserAgent(); }},
      {"range", [](const TIdHTTPRequestInfo& R) { return R.Ranges().Text(); }},
      {"x-http-method-override", [](const TIdHTTPRequestInfo& R) { return R.MethodOverride(); }},
      {"Cache-Control", [](const TIdHTTPRequestInfo& R) { return R.CacheControl(); }},
      {"CONNECTION", [](const TIdHTTPRequestInfo& R) { return R.Connection(); }},
      {"content-version", [](const TIdHTTPRequestInfo& R) { return R.ContentVersion(); }},
      {"Content-disposition", [](const TIdHTTPRequestInfo& R) { return R.ContentDisposition(); }},
      {"content-encoding", [](const TIdHTTPRequestInfo& R) { return R.ContentEncoding(); }},
      {"Content-Language", [](const TIdHTTPRequestInfo& R) { return R.ContentLanguage(); }},
      {"content-type", [](const TIdHTTPRequestInfo& R) { return R.ContentType(); }},
      {"etag", [](const TIdHTTPRequestInfo& R) { return R.ETag(); }},
      {"PRAGMA", [](const TIdHTTPRequestInfo& R) { return R.Pragma(); }},
      {"transfer-encoding", [](const TIdHTTPRequestInfo& R) { return R.TransferEncoding(); }},
      {"content-length", [](const TIdHTTPRequestInfo& R) { return std::to_string(R.ContentLength()); }},
      {"content-range", [](const TIdHTTPRequestInfo& R) { return std::to_string(R.ContentRangeStart()); }},
      {"date", [](const TIdHTTPRequestInfo& R) { return LocalDateTimeToHttpStr(R.Date()); }},
      {"last-modified", [](const TIdHTTPRequestInfo& R) { return LocalDateTimeToHttpStr(R.LastModified()); }},
      {"EXPIRES", [](const TIdHTTPRequestInfo& R) { return LocalDateTimeToHttpStr(R.Expires()); }},
  };
  // Values a field shows as such (numbers and dates are parsed).
  auto FirstValue = [](std::string_view Name) -> std::string {
    if (SameTextForTest(Name, "content-length")) return "7";
    if (SameTextForTest(Name, "content-range")) return "bytes 3-4/9";
    if (SameTextForTest(Name, "date") || SameTextForTest(Name, "last-modified") || SameTextForTest(Name, "expires"))
      return "Sun, 06 Nov 1994 08:49:37 GMT";
    return "first";
  };
  auto Shown = [](std::string_view Name, const std::string& Value) -> std::string {
    // Content-Range is checked through its start, so "bytes 3-4/9" shows as "3".
    if (SameTextForTest(Name, "content-range")) return "3";
    return Value;
  };
  for (const auto& F : Fields) {
    TIdHTTPRequestInfo R;
    // An unrelated header comes first, so the field cannot be filled just by taking the first raw
    // line.
    R.RawHeaders().AddValue("X-Other", "x");
    R.RawHeaders().AddValue(F.Name, FirstValue(F.Name));
    R.RawHeaders().AddValue(F.Name, "second");
    R.ProcessHeaders();
    EXPECT_EQ(F.Get(R), Shown(F.Name, FirstValue(F.Name))) << F.Name;
    // The other fields stay empty.
    for (const auto& G : Fields) {
      // Date is skipped because an absent Date means "now", which can differ between two objects
      // built a moment apart.
      if (&G == &F || SameTextForTest(G.Name, "date")) continue;
      TIdHTTPRequestInfo Empty;
      // A request with no headers gives each field's default, the value every untouched field must
      // still have.
      Empty.ProcessHeaders();
      EXPECT_EQ(G.Get(R), G.Get(Empty)) << F.Name << " filled " << G.Name;
    }
  }
  // An empty first line wins over a later one with a value.
  TIdHTTPRequestInfo R;
  // The first line wins even when its value is empty; a later non-empty line does not fill the
  // field.
  R.RawHeaders().AddValue("Accept-Encoding", "");
  R.RawHeaders().AddValue("Accept-Encoding", "gzip");
  R.ProcessHeaders();
  EXPECT_EQ(R.AcceptEncoding(), "");
}

// Form text is split at "&", and each piece is percent-decoded in the request's charset, with "+"
// read as a space. FormParams keeps the original text.
TEST(HttpRequestInfo, ParameterDecoding) {
  struct Case {
    const char* CharSet;
    const char* Text;
    std::vector<std::string> Params;
  } Cases[] = {
      {"", "a=1&b=x+y", {"a=1", "b=x y"}},
      {"", "a=%41%2b%26&&c", {"a=A+&", "c"}},  // empty pieces are left out
      {"", "&&&", {}},
      {"utf-8", "n=%C3%A9t%C3%A9", {"n=\xC3\xA9t\xC3\xA9"}},
      {"ISO-8859-1", "n=%E9", {"n=\xC3\xA9"}},
      {"", "n=%E9", {"n=\xC3\xA9"}},     // not UTF-8: read as ISO-8859-1
      {"", "bad=%zz%4", {"bad=%zz%4"}},  // broken escapes stay
      {"", "", {}},
  };
  for (const auto& C : Cases) {
    TIdHTTPRequestInfo R;
    R.SetCharSet(C.CharSet);
    // SetParamText returns false only when a piece limit is passed, and none is passed here.
    ASSERT_TRUE(R.SetParamText(C.Text));
    EXPECT_EQ(R.Params(), C.Params) << C.Text;
    EXPECT_EQ(R.FormParams(), C.Text);
  }
  TIdHTTPRequestInfo R;
  // Query text is set before the form text; UnparsedParams joins them, form first, with one "&"
  // between.
  R.SetQueryParams("y&Evt=%E2%80%8Bclick%E2%80%8B&_fp_=a%3Db");
  ASSERT_TRUE(R.SetParamText("_S_ID=abc&x="));
  EXPECT_EQ(R.UnparsedParams(), "_S_ID=abc&x=&y&Evt=%E2%80%8Bclick%E2%80%8B&_fp_=a%3Db");
  EXPECT_EQ(R.FormParams(), "_S_ID=abc&x=");
  EXPECT_EQ(R.ParamValue("_S_ID"), "abc");
  EXPECT_EQ(R.ParamValue("x"), "");
  // ParamValue needs the whole name, so "_S" does not match "_S_ID".
  EXPECT_EQ(R.ParamValue("_S"), "");
  EXPECT_EQ(R.RawParamValue("_fp_"), "a%3Db");  // raw: not decoded
  EXPECT_EQ(R.RawParamValue("evt"), "");
  // The second argument makes the name match case-insensitive; without it "evt" does not find
  // "Evt".
  EXPECT_EQ(R.RawParamValue("evt", true), "%E2%80%8Bclick%E2%80%8B");
  // Percent-decodes, then removes the zero-width spaces that the three-byte escapes E2 80 8B
  // decode to.
  EXPECT_EQ(R.DecodeAppParam(R.RawParamValue("Evt")), "click");  // zero-width spaces removed
  EXPECT_EQ(R.DecodeAppParam("a+b%2B"), "a+b+");                 // "+" stays for the application
  // FindRawParam searches raw text without decoding. A piece with no "=" gives an empty value, the
  // same result as a name that is absent.
  EXPECT_EQ(TIdHTTPRequestInfo::FindRawParam("&a=1&&b&c=3", "b"), "");
  EXPECT_EQ(TIdHTTPRequestInfo::FindRawParam("&a=1&&b&c=3", "c"), "3");
  // A name is the whole key (the piece up to its first "="), never a part of
  // it, of another piece's value or of a longer name; the first piece wins.
  const struct {
    const char* Name;
    const char* Expected;  // nullptr: not found
  } Names[] = {{"Ev", nullptr},    {"Evt", "a=b"}, {"Evtx", "2"},  {"vt", nullptr}, {"z", "Evt=1"},
               {"Evt=a", nullptr}, {"b", ""},      {"B", nullptr}, {"k", "first"},  {"", "v"}};
  const std::string Text = "z=Evt=1&Evt=a=b&Evtx=2&b&k=first&k=second&=v";
  TIdHTTPRequestInfo Q;
  ASSERT_TRUE(Q.SetParamText(Text));
  for (const auto& N : Names) {
    const std::string Expected = N.Expected ? N.Expected : "";
    EXPECT_EQ(Q.RawParamValue(N.Name), Expected) << N.Name;
    EXPECT_EQ(TIdHTTPRequestInfo::FindRawParam(Text, N.Name), Expected) << N.Name;
    // Every name must give the same result through all three lookups, decoded or not.
    EXPECT_EQ(Q.ParamValue(N.Name), Expected) << N.Name;
  }
  // The case-insensitive match still needs the whole name, so "EVTX" finds "Evtx" and not "Evt".
  EXPECT_EQ(Q.RawParamValue("EVTX", true), "2");
  // Decodes to raw bytes with no path handling: "%2e%2e" stays as "..", and "%00" becomes a NUL,
  // so the expected string is built with an explicit length of 7.
  EXPECT_EQ(TIdURI::PercentDecodeBytes("/a%2e%2e/%00b"), std::string("/a../\0b", 7));
}

// The parameter list costs the text plus a small index, whatever the text:
// a body of nothing but "&" makes no entries, and a piece count above the
// limit is refused before anything is indexed.
TEST(HttpRequestInfo, ParameterCountIsCappedAndEmptyPiecesCostNothing) {
  // Max is the highest number of pieces allowed across form and query text, empty pieces included;
  // 0 means no cap. A refused text leaves no entries.
  struct Case {
    std::string Form, Query;
    std::size_t Max;
    bool Accepted;
    std::size_t Count;
  } Cases[] = {
      {std::string(1 << 20, '&'), "", 0, true, 0},
      {std::string(9999, '&'), "", 10000, true, 0},    // 10000 pieces
      {std::string(10000, '&'), "", 10000, false, 0},  // 10001 pieces
      {std::string(9999, '&'), "q=1", 10000, false, 0},
      {"a=1&b=2", "c=3", 3, true, 3},
      {"a=1&b=2", "c=3", 2, false, 0},
  };
  for (const auto& C : Cases) {
    TIdHTTPRequestInfo R;
    R.SetQueryParams(C.Query);
    EXPECT_EQ(R.SetParamText(C.Form, C.Max), C.Accepted) << C.Form.size() << " " << C.Query;
    EXPECT_EQ(R.ParamCount(), C.Count);
    // The raw text is kept even when refused: both parts, plus one "&" only when both are
    // non-empty.
    EXPECT_EQ(R.UnparsedParams().size(), C.Form.size() + C.Query.size() + (!C.Form.empty() && !C.Query.empty()));
  }
}

// Header lookups ignore case and return the first match; several lines with the same name are all
// kept in order.
TEST(HttpHeaderList, LookupSetAndAdd) {
  TIdHeaderList L;
  L.AddValue("X-A", "1");
  L.AddValue("x-a", "2");
  L.SetValues("X-B", "3");
  EXPECT_EQ(L.Values("X-a"), "1");
  // SetValues changes the first matching line where it stands, leaving the later "x-a" line and
  // the list order as they were.
  L.SetValues("X-A", "9");  // replaces the first in place
  EXPECT_EQ(L.Text(), "X-A: 9\r\nx-a: 2\r\nX-B: 3\r\n");
  EXPECT_EQ(L.AllValues("X-A"), (std::vector<std::string>{"9", "2"}));
  // A line without a colon is refused and not added.
  EXPECT_FALSE(L.AddRawLine("no colon here"));
  EXPECT_TRUE(L.AddRawLine("Folded:  a"));
  // A continuation line has its leading whitespace cut and is joined to the last value with one
  // space: "a" + "   b" gives "a b".
  L.AppendToLast("   b");
  EXPECT_EQ(L.Values("folded"), "a b");
  EXPECT_EQ(L.Values("missing"), "");
}

// The context records the time of its first check and then closes a kept-alive connection once it
// is older than MaxAliveSecs, or once too many connections are open.
TEST(NorvaIdContext, KeepAliveAgeCheck) {
  struct Case {
    const char* Name;
    int MaxAliveSecs, MaxPoolSize;
    std::int64_t ElapsedMs;  // since the first request
    int OpenConnections;
    bool Closes;
  } Cases[] = {
      {"young connection stays", 120, 200, 5000, 10, false},
      {"older than MaxAliveSecs closes", 120, 200, 120001, 10, true},
      {"exactly MaxAliveSecs stays", 120, 200, 120000, 10, false},
      {"too many open connections closes", 120, 200, 1000, 201, true},
      {"pool size 0 means no pool rule", 120, 0, 1000, 5000, false},
      {"MaxAliveSecs 0 switches the check off", 0, 200, 999999, 5000, false},
  };
  for (const auto& C : Cases) {
    TNorvaIdContext Ctx(C.MaxAliveSecs, C.MaxPoolSize);
    TIdHTTPResponseInfo First, Later;
    First.SetCloseConnection(false);
    Later.SetCloseConnection(false);
    // The first call only stores its tick (1000 ms here) as the start and never closes.
    EXPECT_FALSE(Ctx.CheckKeepAliveAt(1000, 1, First)) << C.Name;  // records the start
    EXPECT_EQ(Ctx.CheckKeepAliveAt(1000 + C.ElapsedMs, C.OpenConnections, Later), C.Closes) << C.Name;
    // A close is applied to the response passed in, as well as returned.
    EXPECT_EQ(Later.CloseConnection(), C.Closes) << C.Name;
    if (C.Closes) {
      EXPECT_EQ(Later.Connection(), "close");
      // After a close, the start time is reset to the tick of the closing call, so the next
      // connection's age counts from there.
      EXPECT_EQ(Ctx.StartTick(), 1000 + C.ElapsedMs) << C.Name;  // the recorded time restarts
    }
  }
}
