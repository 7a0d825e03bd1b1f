// Reused request and response records: a reset record is indistinguishable
// from a new one, keeps the room of usual texts, releases large ones, and
// the per-thread pool hands out reset records only.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/header_list.h"
#include "http/http_record_pool.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/io_handler.h"
#include "platform/memory_stream.h"

using namespace norva;

namespace {

// The fields requests and responses share.
template <class TAdd>
void AddEntityFields(TAdd& Add, const TIdEntityHeaderInfo& R) {
  Add("CacheControl", R.CacheControl());
  Add("Connection", R.Connection());
  Add("ContentVersion", R.ContentVersion());
  Add("ContentDisposition", R.ContentDisposition());
  Add("ContentEncoding", R.ContentEncoding());
  Add("ContentLanguage", R.ContentLanguage());
  Add("ContentType", R.ContentType());
  Add("CharSet", R.CharSet());
  Add("ContentLength", R.ContentLength());
  Add("HasContentLength", R.HasContentLength());
  Add("ContentRange", std::to_string(R.ContentRangeStart()) + "|" + std::to_string(R.ContentRangeEnd()) + "|" +
                          std::to_string(R.ContentRangeInstanceLength()) + "|" + R.ContentRangeUnits());
  Add("Date", R.Date());
  Add("LastModified", R.LastModified());
  Add("Expires", R.Expires());
  Add("ETag", R.ETag());
  Add("Pragma", R.Pragma());
  Add("TransferEncoding", R.TransferEncoding());
  Add("CustomHeaders", R.CustomHeaders().Text());
}

// Every observable field of a request, one line each.
std::vector<std::string> Fields(const TIdHTTPRequestInfo& R) {
  std::vector<std::string> F;
  auto Add = [&F](const char* Name, const auto& Value) {
    std::ostringstream S;
    S << Name << "=" << Value;
    F.push_back(S.str());
  };
  Add("Accept", R.Accept());
  Add("AcceptCharSet", R.AcceptCharSet());
  Add("AcceptEncoding", R.AcceptEncoding());
  Add("AcceptLanguage", R.AcceptLanguage());
  Add("Host", R.Host());
  Add("From", R.From());
  Add("Referer", R.Referer());
  Add("UserAgent", R.UserAgent());
  Add("MethodOverride", R.MethodOverride());
  Add("Ranges", R.Ranges().Text() + "|" + R.Ranges().Units() + "|" + std::to_string(R.Ranges().Count()));
  Add("RawHeaders", R.RawHeaders().Text());
  Add("Command", R.Command());
  Add("CommandType", static_cast<int>(R.CommandType()));
  Add("RawHTTPCommand", R.RawHTTPCommand());
  Add("URI", R.URI());
  Add("Document", R.Document());
  Add("QueryParams", R.QueryParams());
  Add("FormParams", R.FormParams());
  Add("UnparsedParams", R.UnparsedParams());
  Add("ParamCount", R.ParamCount());
  Add("Cookies", R.Cookies().Count());
  Add("PostStream", R.PostStream() != nullptr);
  Add("RemoteIP", R.RemoteIP());
  Add("Version", R.Version() + "|" + std::to_string(R.VersionMajor()) + "|" + std::to_string(R.VersionMinor()));
  Add("Auth", std::to_string(R.AuthExists()) + "|" + R.AuthUsername() + "|" + R.AuthPassword());
  AddEntityFields(Add, R);
  return F;
}

// Every observable field of a response that is not part of its header
// block (the block itself is compared as sent).
std::vector<std::string> Fields(TIdHTTPResponseInfo& R) {
  std::vector<std::string> F;
  auto Add = [&F](const char* Name, const auto& Value) {
    std::ostringstream S;
    S << Name << "=" << Value;
    F.push_back(S.str());
  };
  Add("ResponseNo", R.ResponseNo());
  Add("ResponseText", R.ResponseText());
  Add("ContentText", R.ContentText());
  Add("ContentStream", R.ContentStream() != nullptr);
  Add("FreeContentStream", R.FreeContentStream());
  Add("CloseConnection", R.CloseConnection());
  Add("HeaderHasBeenWritten", R.HeaderHasBeenWritten());
  Add("Cookies", R.Cookies().Count());
  Add("AuthRealm", R.AuthRealm());
  Add("Server", R.Server());
  Add("AcceptRanges", R.AcceptRanges());
  Add("AcceptPatch", R.AcceptPatch());
  Add("Location", R.Location());
  Add("WWWAuthenticate", R.WWWAuthenticate().Text());
  Add("ProxyAuthenticate", R.ProxyAuthenticate().Text());
  Add("BodyBytesSent", R.BodyBytesSent());
  Add("FramingBroken", R.FramingBroken());
  Add("Request", R.Request());
  AddEntityFields(Add, R);
  return F;
}

// Each line of Filled must differ from the fresh one (the fill reaches every
// field, so the comparison after the reset proves something for each).
void ExpectEveryFieldFilled(const std::vector<std::string>& Filled, const std::vector<std::string>& Fresh) {
  ASSERT_EQ(Filled.size(), Fresh.size());
  for (std::size_t I = 0; I < Filled.size(); ++I) EXPECT_NE(Filled[I], Fresh[I]) << "not filled: " << Fresh[I];
}

// A connection that keeps what is written to it.
class TRecordingIO : public TIdIOHandler {
public:
  void Write(std::string_view Head, std::string_view Body) override {
    Out.append(Head);
    Out.append(Body);
  }
  std::int64_t WriteStream(std::string_view Head, TNorvaStream& Stream, std::int64_t Count) override {
    Out.append(Head);
    std::string Body = Stream.ReadToEnd();
    if (Count >= 0 && static_cast<std::size_t>(Count) < Body.size()) Body.resize(static_cast<std::size_t>(Count));
    Out.append(Body);
    return static_cast<std::int64_t>(Body.size());
  }
  bool IsEncrypted() const override { return false; }
  std::string Out;
};

// A stream that tells when it is freed.
class TWatchedStream : public TNorvaMemoryStream {
public:
  TWatchedStream(std::string Data, bool& Freed) : TNorvaMemoryStream(std::move(Data)), FFreed(Freed) {}
  ~TWatchedStream() override { FFreed = true; }

private:
  bool& FFreed;
};

void FillRequest(TIdHTTPRequestInfo& R, bool& PostStreamFreed) {
  for (const char* Line : {"Accept: text/html",
                           "Accept-Charset: utf-8",
                           "Accept-Encoding: gzip",
                           "Accept-Language: de",
                           "Host: example.org",
                           "From: a@b.c",
                           "Referer: http://r/",
                           "User-Agent: Agent/1",
                           "Range: bytes=1-2",
                           "X-HTTP-Method-Override: PUT",
                           "Cache-control: no-cache",
                           "Connection: close",
                           "Content-Version: 2",
                           "Content-Disposition: inline",
                           "Content-Encoding: gzip",
                           "Content-Language: en",
                           "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
                           "Content-Length: 3",
                           "Content-Range: bytes 5-9/100",
                           "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                           "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT",
                           "Expires: Sun, 06 Nov 1994 08:49:37 GMT",
                           "ETag: \"e\"",
                           "Pragma: no-cache",
                           "Transfer-Encoding: identity",
                           "Cookie: a=1; b=2"})
    R.RawHeaders().AddRawLine(Line);
  R.ProcessHeaders();
  R.ParseCookies();
  R.SetCommand("POST");
  R.SetRawHTTPCommand("POST /x?q=1 HTTP/1.1");
  R.SetURI("/x");
  R.SetDocument("/x");
  R.SetQueryParams("q=1");
  R.SetParamText("a=1");
  R.SetPostStream(std::make_unique<TWatchedStream>("abc", PostStreamFreed));
  R.SetRemoteIP("10.0.0.1");
  R.SetVersion("HTTP/1.1");
  R.SetAuth("user", "secret");
  R.CustomHeaders().AddValue("X-Own", "1");
}

// Req and Io should differ from those of the fresh response compared with.
// Stream stays the caller's.
void FillResponse(TIdHTTPResponseInfo& R, TIdHTTPRequestInfo& Req, TRecordingIO& Io, TNorvaStream& Stream) {
  R.Reset(&Req, &Io);
  // Written once so that the state only writing leaves is set too: a body
  // shorter than announced, the header written, the default body chosen.
  R.SetAuthRealm("realm");
  R.SetContentLength(100);
  R.WriteContent();
  R.SetResponseNo(404);
  R.SetResponseText("Gone away");
  R.SetContentText("text");
  R.SetContentStream(&Stream, false);
  R.SetCloseConnection(true);
  R.Cookies().AddCookie("c", "1");
  R.SetServer("Kestrin");
  R.SetAcceptRanges("bytes");
  R.SetAcceptPatch("text/plain");
  R.SetLocation("/elsewhere");
  R.WWWAuthenticate().AddValue("WWW-Authenticate", "Basic realm=\"x\"");
  R.ProxyAuthenticate().AddValue("Proxy-Authenticate", "Basic");
  R.SetCacheControl("no-store");
  R.SetContentVersion("2");
  R.SetContentDisposition("attachment");
  R.SetContentEncoding("gzip");
  R.SetContentLanguage("en");
  R.SetContentType("text/plain; charset=utf-8");
  R.SetContentRangeStart(1);
  R.SetContentRangeEnd(2);
  R.SetContentRangeInstanceLength(3);
  R.SetContentRangeUnits("bytes");
  R.SetDate(40000);
  R.SetLastModified(40000);
  R.SetExpires(40000);
  R.SetETag("\"e\"");
  R.SetPragma("no-cache");
  R.SetTransferEncoding("chunked");
  R.CustomHeaders().AddValue("X-Own", "1");
}

// The bytes a response writing to Io sends for a small text body.
std::string Sent(TIdHTTPResponseInfo& R, TRecordingIO& Io) {
  R.SetContentText("hello");
  R.SetDate(40000);  // a fixed Date line
  R.WriteResponse();
  return Io.Out;
}

}  // namespace

TEST(HttpRecordReset, ResetRequestEqualsANewOne) {
  TIdHTTPRequestInfo Fresh;
  TIdHTTPRequestInfo R;
  bool Freed = false;
  FillRequest(R, Freed);
  ExpectEveryFieldFilled(Fields(R), Fields(Fresh));
  R.Reset();
  EXPECT_EQ(Fields(R), Fields(Fresh));
  EXPECT_TRUE(Freed) << "the post stream is freed by the reset";
  // Filled again after the reset, it reads as a record filled when new.
  TIdHTTPRequestInfo New;
  bool Unused = false;
  FillRequest(R, Freed);
  FillRequest(New, Unused);
  EXPECT_EQ(Fields(R), Fields(New));
}

TEST(HttpRecordReset, ResetResponseEqualsANewOneAndSendsTheSameBytes) {
  TIdHTTPRequestInfo Req, Other;
  Req.SetCommand("POST");
  Other.SetCommand("GET");
  TIdHTTPResponseInfo Fresh(&Req);
  TIdHTTPResponseInfo R(&Req);
  TRecordingIO OtherIo;
  bool Freed = false;
  TWatchedStream Stream("bytes", Freed);
  FillResponse(R, Other, OtherIo, Stream);
  ExpectEveryFieldFilled(Fields(R), Fields(Fresh));
  R.Reset(&Req);
  EXPECT_EQ(Fields(R), Fields(Fresh));
  EXPECT_FALSE(Freed) << "a stream the response does not own is only forgotten";

  // An owned one is freed.
  bool OwnedFreed = false;
  R.SetContentStream(std::make_unique<TWatchedStream>("x", OwnedFreed));
  R.Reset(&Req);
  EXPECT_TRUE(OwnedFreed);

  // What a reset response sends is what a new one sends, byte for byte
  // (state that only shows when writing: the encoded text, the default body).
  FillResponse(R, Other, OtherIo, Stream);
  TRecordingIO IoReset, IoNew;
  R.Reset(&Req, &IoReset);
  TIdHTTPResponseInfo New(&Req, &IoNew);
  const std::string Expected = Sent(New, IoNew);
  EXPECT_EQ(Sent(R, IoReset), Expected);
  EXPECT_NE(Expected.find("\r\n\r\nhello"), std::string::npos);
}

TEST(HttpRecordReset, UsualTextRoomIsKeptAndLargeRoomReleased) {
  TIdHTTPRequestInfo Req;
  TIdHTTPResponseInfo R(&Req);
  R.SetContentText(std::string(200, 'a'));
  R.Reset(&Req);
  EXPECT_GE(R.ContentText().capacity(), 200u) << "usual room is kept for the next answer";
  R.SetContentText(std::string(1 << 20, 'a'));
  R.Reset(&Req);
  EXPECT_LE(R.ContentText().capacity(), 4096u) << "a megabyte is not pinned by a kept record";

  Req.SetParamText(std::string(1 << 20, 'b'));
  Req.Reset();
  EXPECT_LE(Req.UnparsedParams().capacity(), 4096u);
}

// A reset header list keeps its lines' room behind the list: what it shows
// and does afterwards is that of a new list.
TEST(HttpRecordReset, ResetHeaderListActsAsANewOne) {
  TIdHeaderList L;
  for (const char* Line : {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", "Host: h", "Accept: */*"})
    L.AddRawLine(Line);
  L.Reset();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_TRUE(L.Empty());
  EXPECT_EQ(L.Text(), "");
  EXPECT_FALSE(L.Has("Host")) << "a kept line is no line";
  EXPECT_THROW(L.Name(0), std::out_of_range);
  L.AddValue("X-A", "1");
  L.AddValue("X-B", "2");
  L.AddValue("X-C", "3");
  L.AddValue("X-D", "4");  // beyond the kept lines
  L.Delete(1);
  L.SetValues("X-C", "");  // deletes
  L.AddValue("X-E", "5");
  L.SetValues("X-A", "9");
  EXPECT_EQ(L.Text(), "X-A: 9\r\nX-D: 4\r\nX-E: 5\r\n");
  EXPECT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Name(2), "X-E");
  EXPECT_EQ(L.ValueFromIndex(1), "4");
  EXPECT_EQ(L.AllValues("x-d"), std::vector<std::string>{"4"});
  L.AppendToLast("more");
  EXPECT_EQ(L.Values("X-E"), "5 more");
}

TEST(HttpRecordPool, HandsOutResetRecordsAndKeepsAFewPerThread) {
  // Run on a thread of its own: the pool is per thread and starts empty.
  std::thread([] {
    std::unique_ptr<TIdHTTPRequestInfo> Req;
    std::unique_ptr<TIdHTTPResponseInfo> Resp;
    TRecordingIO Io;
    TIdHTTPRecordPool::Take(Req, Resp, &Io);
    EXPECT_EQ(Resp->Request(), Req.get());
    bool PostFreed = false, ContentFreed = false;
    FillRequest(*Req, PostFreed);
    Resp->SetContentStream(std::make_unique<TWatchedStream>("x", ContentFreed));
    Resp->SetResponseNo(500);
    TIdHTTPRequestInfo* const OldReq = Req.get();
    TIdHTTPRequestInfo FreshReq;
    TIdHTTPRecordPool::Give(Req, Resp);
    EXPECT_FALSE(Req);
    EXPECT_FALSE(Resp);
    EXPECT_TRUE(PostFreed && ContentFreed) << "what the records held goes when they come back";
    EXPECT_EQ(TIdHTTPRecordPool::Kept(), 1);

    TRecordingIO Io2;
    TIdHTTPRecordPool::Take(Req, Resp, &Io2);
    EXPECT_EQ(Req.get(), OldReq) << "the kept pair is reused";
    EXPECT_EQ(Fields(*Req), Fields(FreshReq));
    EXPECT_EQ(Resp->Request(), Req.get());
    EXPECT_EQ(Resp->ResponseNo(), 200);
    // The response writes to the connection it was taken for.
    Resp->SetContentText("x");
    Resp->WriteResponse();
    EXPECT_TRUE(Io.Out.empty());
    EXPECT_NE(Io2.Out.find("\r\n\r\nx"), std::string::npos);
    TIdHTTPRecordPool::Give(Req, Resp);

    // Many requests out at once: only kMaxKept pairs stay.
    std::vector<std::pair<std::unique_ptr<TIdHTTPRequestInfo>, std::unique_ptr<TIdHTTPResponseInfo>>> Out(
        TIdHTTPRecordPool::kMaxKept + 5);
    for (auto& [Q, S] : Out) TIdHTTPRecordPool::Take(Q, S, &Io);
    EXPECT_EQ(TIdHTTPRecordPool::Kept(), 0);
    for (auto& [Q, S] : Out) TIdHTTPRecordPool::Give(Q, S);
    EXPECT_EQ(TIdHTTPRecordPool::Kept(), TIdHTTPRecordPool::kMaxKept);
  }).join();
}

#if defined(__x86_64__) && defined(__GLIBCXX__)
// A tripwire for the tests above: a field added to a record must be cleared
// by its Reset and filled by FillRequest/FillResponse and compared by
// Fields; then update the size here.
TEST(HttpRecordReset, RecordLayoutIsTheOneTheResetTestsKnow) {
  EXPECT_EQ(sizeof(TIdHTTPRequestInfo), 1360u);
  EXPECT_EQ(sizeof(TIdHTTPResponseInfo), 984u);
}
#endif
