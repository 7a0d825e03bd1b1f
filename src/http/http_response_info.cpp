/*
 * Builds one HTTP response and writes it to the request's connection. The handler sets status,
 * entity fields, cookies and content (text or a stream), then AppendHeaderBlock fills the gaps
 * (401 for an auth realm, a default content type, a derived Content-Length or default body) and
 * serializes the head. WriteContent sends the head, if not yet sent, with the body as text,
 * default page or stream, plain or chunked, records the bytes sent, then drops the content;
 * WriteHeader may run only once before it. Reset makes the record reusable, and the date helpers
 * keep per-thread caches of formatted text.
 */
#include "http/http_response_info.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cmath>

#include "http/http_date.h"
#include "http/http_request_info.h"
#include "http/http_text.h"
#include "http/id_exception.h"
#include "http/io_handler.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"

namespace norva {

using namespace httptext;

namespace {

// Appends "Name: Value\r\n". CR and LF inside the value are dropped so that
// no handler-supplied text can start a header line of its own.
void AppendHeader(std::string& Out, std::string_view Name, std::string_view Value) {
  Out.append(Name);
  Out.append(": ");
  // Whole runs between line breaks at once: values almost never hold one.
  for (std::size_t Break; (Break = Value.find_first_of("\r\n")) != std::string_view::npos;) {
    // Copies each run before a CR or LF and skips that byte: "a\r\nb" gives "a", then "", then
    // "b", so the value becomes "ab".
    Out.append(Value.substr(0, Break));
    Value.remove_prefix(Break + 1);
  }
  Out.append(Value);
  Out.append("\r\n");
}

// Appends "Name: Value\r\n" for a value this file formats itself (a number,
// a date), which holds no line break.
void AppendOwnHeader(std::string& Out, std::string_view Name, std::string_view Value) {
  Out.append(Name);
  Out.append(": ");
  Out.append(Value);
  Out.append("\r\n");
}

// Current date in header form, formatted once per second per thread.
const std::string& CurrentHttpDate() {
  thread_local long long CachedSecond = -1;
  thread_local std::string Cached;
  using namespace std::chrono;
  // Whole seconds since the epoch: the text is rebuilt only when this changes, so every call on a
  // thread within one second returns the same string.
  long long Now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (Now != CachedSecond) {
    CachedSecond = Now;
    Cached = GMTDateTimeToHttpStr(UnixToUTCDateTime(static_cast<double>(Now)));
  }
  return Cached;
}

// A local date-time in header form. Answers repeat the same few values (a
// file's modification time, an expiry that moves once a second), so each
// thread keeps its last few results; equal input gives equal text.
const std::string& CachedHttpDate(TDateTime Local) {
  struct TSlot {
    TDateTime Value = 0;
    std::string Text;
  };
  constexpr int kSlots = 4;
  thread_local TSlot Slots[kSlots];
  thread_local int Next = 0;
  // The non-empty check keeps untouched slots (value 0, empty text) from matching a zero input.
  for (TSlot& S : Slots)
    if (S.Value == Local && !S.Text.empty()) return S.Text;
  // Misses overwrite slots in turn (0, 1, 2, 3, 0, ...), so a returned reference stays valid until
  // four more misses on the same thread.
  TSlot& S = Slots[Next];
  Next = (Next + 1) % kSlots;
  S.Value = Local;
  S.Text = LocalDateTimeToHttpStr(Local);
  return S.Text;
}

bool IsIdentity(std::string_view TransferEncoding) {
  // An absent value counts as identity; blanks around the value are ignored.
  return TransferEncoding.empty() || SameText(Trim(TransferEncoding), "identity");
}

bool IsChunked(std::string_view TransferEncoding) { return SameText(Trim(TransferEncoding), "chunked"); }

std::string ChunkSizeLine(std::size_t N) {
  char Buf[32];
  // Lowercase hexadecimal size then CR LF: 300 gives "12c\r\n".
  std::snprintf(Buf, sizeof(Buf), "%zx\r\n", N);
  return Buf;
}

}  // namespace

TIdHTTPResponseInfo::TIdHTTPResponseInfo(const TIdHTTPRequestInfo* Request, TIdIOHandler* Connection)
    : FRequest(Request), FIO(Connection) {}

TIdHTTPResponseInfo::~TIdHTTPResponseInfo() { ReleaseContentStream(); }

void TIdHTTPResponseInfo::Reset(const TIdHTTPRequestInfo* Request, TIdIOHandler* Connection) {
  // The old content stream is deleted only when owned; status goes back to 200 "OK".
  ReleaseContentStream();
  ResetEntityFields();
  FRequest = Request;
  FIO = Connection;
  FResponseNo = 200;
  FResponseText = "OK";
  for (std::string* S :
       {&FContentText, &FEncodedText, &FHead, &FAuthRealm, &FServer, &FAcceptRanges, &FAcceptPatch, &FLocation})
    ClearText(*S);
  FTextEncoded = false;
  FFreeContentStream = true;
  FCloseConnection = false;
  FHeaderHasBeenWritten = false;
  FUseDefaultBody = false;
  FCookies.Clear();
  FWWWAuthenticate.Reset();
  FProxyAuthenticate.Reset();
  FBodyBytesSent = 0;
  FFramingBroken = false;
}

// Texts sent after the status code; codes not listed get "Unknown Response Code".
std::string TIdHTTPResponseInfo::ReasonPhrase(int Code) {
  switch (Code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Moved Temporarily";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method not allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Long";
    case 414:
      return "Request-URI Too Long. 256 Chars max";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway timeout";
    case 505:
      return "HTTP version not supported";
    case 511:
      return "Network Authentication Required";
    default:
      return "Unknown Response Code";
  }
}

bool TIdHTTPResponseInfo::IsBodylessStatus(int Code) {
  // 1xx, 204 and 304 get Content-Length 0 and never have a body written.
  return (Code >= 100 && Code < 200) || Code == 204 || Code == 304;
}

void TIdHTTPResponseInfo::SetResponseNo(int Value) {
  FResponseNo = Value;
  FResponseText = ReasonPhrase(Value);
  // Choosing 404 also marks the connection to close; a later SetCloseConnection(false) undoes it.
  if (Value == 404) SetCloseConnection(true);
}

void TIdHTTPResponseInfo::SetCloseConnection(bool Value) {
  FCloseConnection = Value;
  // This text becomes the Connection header.
  FConnection = Value ? "close" : "keep-alive";
}

void TIdHTTPResponseInfo::SetContentStream(std::unique_ptr<TNorvaStream> Value) {
  // Any previous stream is released first; the new one is always owned and deleted by this record.
  ReleaseContentStream();
  FContentStream = Value.release();
  FFreeContentStream = true;
}

void TIdHTTPResponseInfo::SetContentStream(TNorvaStream* Value, bool Free) {
  // Passing the current stream again keeps it and only changes ownership; a different stream
  // releases the old one.
  if (Value != FContentStream) ReleaseContentStream();
  FContentStream = Value;
  FFreeContentStream = Free;
}

void TIdHTTPResponseInfo::ReleaseContentStream() {
  // Deleted only when owned; the pointer is cleared either way, so a second call does nothing.
  if (FContentStream && FFreeContentStream) delete FContentStream;
  FContentStream = nullptr;
}

void TIdHTTPResponseInfo::Redirect(std::string_view URL) {
  SetResponseNo(302);
  FLocation.assign(URL);
}

bool TIdHTTPResponseInfo::IsHeadRequest() const {
  // Without a request record the response is treated as not answering HEAD.
  return FRequest && FRequest->CommandType() == THTTPCommandType::hcHEAD;
}

std::string TIdHTTPResponseInfo::DefaultBody() const {
  return "<HTML><BODY><B>" + std::to_string(FResponseNo) + " " + FResponseText + "</B></BODY></HTML>";
}

const std::string& TIdHTTPResponseInfo::EncodedText() {
  // Encoded once and cached; AppendHeaderBlock clears the flag so text changed since the last head
  // is encoded again.
  if (!FTextEncoded) {
    FEncodedText = EncodeText(FContentText, FCharSet);
    FTextEncoded = true;
  }
  return FEncodedText;
}

std::string TIdHTTPResponseInfo::BuildHeader() {
  std::string H;
  AppendHeaderBlock(H);
  return H;
}

void TIdHTTPResponseInfo::AppendHeaderBlock(std::string& H) {
  FTextEncoded = false;
  bool HasContent = !FContentText.empty() || FContentStream != nullptr;
  // A non-empty auth realm forces 401 whatever status was set; with no content the default page is
  // sent as UTF-8 HTML.
  if (!FAuthRealm.empty()) {
    FResponseNo = 401;
    FResponseText = ReasonPhrase(401);
    if (!HasContent) {
      SetContentType("text/html; charset=utf-8");
      FUseDefaultBody = true;
    }
  }
  if (HasContent && FContentType.empty()) SetContentType("text/html; charset=ISO-8859-1");
  // Length is derived only when unset and no framing other than identity is used (chunked sends
  // none). HEAD or 204/304 give 0; text gives its encoded size; with neither text nor stream,
  // 404's default page "<HTML><BODY><B>404 Not Found</B></BODY></HTML>" gives 46.
  if (FContentLength < 0 && IsIdentity(FTransferEncoding)) {
    if (IsHeadRequest() || IsBodylessStatus(FResponseNo)) {
      FContentLength = 0;
    } else if (!FContentText.empty()) {
      FContentLength = static_cast<std::int64_t>(EncodedText().size());
    } else if (FContentStream) {
      FContentLength = FContentStream->Size();
    } else {
      FUseDefaultBody = true;
      SetContentType("text/html; charset=utf-8");
      FContentLength = static_cast<std::int64_t>(DefaultBody().size());
    }
  }

  // Room for a usual head, so the appends below rarely reallocate.
  H.reserve(H.size() + 512);
  H.append("HTTP/1.1 ");
  H.append(std::to_string(FResponseNo));
  H.push_back(' ');
  // CR and LF are dropped from the reason phrase, as AppendHeader does for values.
  for (char C : FResponseText)
    if (C != '\r' && C != '\n') H.push_back(C);
  H.append("\r\n");
  if (!FConnection.empty()) AppendHeader(H, "Connection", FConnection);
  if (!FContentVersion.empty()) AppendHeader(H, "Content-Version", FContentVersion);
  if (!FContentDisposition.empty()) AppendHeader(H, "Content-Disposition", FContentDisposition);
  if (!FContentEncoding.empty()) AppendHeader(H, "Content-Encoding", FContentEncoding);
  if (!FContentLanguage.empty()) AppendHeader(H, "Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    AppendHeader(H, "Content-Type", FContentType);
    if (!FCharSet.empty()) {
      // The charset goes onto the line just written, before its CR LF.
      H.resize(H.size() - 2);
      H.append("; charset=");
      for (char C : FCharSet)
        if (C != '\r' && C != '\n') H.push_back(C);
      H.append("\r\n");
    }
  }
  if (FContentLength >= 0) AppendOwnHeader(H, "Content-Length", std::to_string(FContentLength));
  if (!FCacheControl.empty()) AppendHeader(H, "Cache-control", FCacheControl);
  // A zero Date means unset: the current time is sent.
  if (FDate != 0)
    AppendOwnHeader(H, "Date", CachedHttpDate(FDate));
  else
    AppendOwnHeader(H, "Date", CurrentHttpDate());
  if (!FETag.empty()) AppendHeader(H, "ETag", FETag);
  if (FExpires != 0) AppendOwnHeader(H, "Expires", CachedHttpDate(FExpires));
  if (!FPragma.empty()) AppendHeader(H, "Pragma", FPragma);
  if (!FTransferEncoding.empty()) AppendHeader(H, "Transfer-Encoding", FTransferEncoding);
  for (const auto& L : FCustomHeaders.Lines()) AppendHeader(H, L.first, L.second);
  bool HasRange = FContentRangeStart >= 0 || FContentRangeEnd >= 0;
  if (HasRange || FContentRangeInstanceLength >= 0) {
    std::string V = FContentRangeUnits.empty() ? std::string("bytes") : FContentRangeUnits;
    V.push_back(' ');
    if (HasRange)
      V += std::to_string(FContentRangeStart) + "-" + std::to_string(FContentRangeEnd);
    else
      V.push_back('*');
    V.push_back('/');
    V += FContentRangeInstanceLength >= 0 ? std::to_string(FContentRangeInstanceLength) : std::string("*");
    AppendHeader(H, "Content-Range", V);
  }
  if (!FAcceptPatch.empty()) AppendHeader(H, "Accept-Patch", FAcceptPatch);
  if (!FAcceptRanges.empty()) AppendHeader(H, "Accept-Ranges", FAcceptRanges);
  if (FLastModified != 0) AppendOwnHeader(H, "Last-Modified", CachedHttpDate(FLastModified));
  if (!FServer.empty()) AppendHeader(H, "Server", FServer);
  if (!FLocation.empty()) AppendHeader(H, "Location", FLocation);
  // Explicit challenge lines replace the Basic realm default.
  if (!FWWWAuthenticate.Empty()) {
    for (const auto& L : FWWWAuthenticate.Lines()) AppendHeader(H, "WWW-Authenticate", L.second);
  } else if (!FAuthRealm.empty()) {
    AppendHeader(H, "WWW-Authenticate", "Basic realm=\"" + FAuthRealm + "\"");
  }
  for (const auto& L : FProxyAuthenticate.Lines()) AppendHeader(H, "Proxy-Authenticate", L.second);
  FCookies.ForEach([&H](const TIdCookie& C) { AppendHeader(H, "Set-Cookie", C.ServerCookie()); });
  // The empty line ends the head.
  H.append("\r\n");
}

void TIdHTTPResponseInfo::WriteHeader() {
  // The flag is set before the connection check, so a response without a connection still counts
  // as having written its header.
  if (FHeaderHasBeenWritten) throw EIdHTTPHeaderAlreadyWritten();
  FHead.clear();
  AppendHeaderBlock(FHead);
  FHeaderHasBeenWritten = true;
  if (!FIO) throw EIdException("Response has no connection to write to.");
  FIO->Write(FHead);
}

void TIdHTTPResponseInfo::WriteContent() {
  // Head stays empty when the header went out before.
  FHead.clear();
  if (!FHeaderHasBeenWritten) {
    AppendHeaderBlock(FHead);
    FHeaderHasBeenWritten = true;
  }
  const std::string& Head = FHead;
  if (!FIO) throw EIdException("Response has no connection to write to.");
  // HEAD answers and bodyless statuses send the head alone, even when content was set.
  const bool NoBody = IsHeadRequest() || IsBodylessStatus(FResponseNo);
  const bool Chunked = IsChunked(FTransferEncoding);
  std::int64_t Sent = 0;
  if (NoBody) {
    if (!Head.empty()) FIO->Write(Head);
  } else if (!FContentText.empty() || FContentStream == nullptr) {
    std::string_view Body;
    std::string Default;
    if (!FContentText.empty()) {
      Body = EncodedText();
    } else if (FUseDefaultBody || FContentLength < 0) {
      Default = DefaultBody();
      Body = Default;
    }
    // Text goes out as one chunk plus the closing zero chunk: "hello" gives
    // "5\r\nhello\r\n0\r\n\r\n"; an empty body gives only "0\r\n\r\n".
    if (Chunked) {
      std::string Framed;
      if (!Body.empty()) {
        Framed = ChunkSizeLine(Body.size());
        Framed.append(Body);
        Framed.append("\r\n");
      }
      Framed.append("0\r\n\r\n");
      // Head and body handed over in one Write call.
      FIO->Write(Head, Framed);
    } else {
      FIO->Write(Head, Body);
    }
    Sent = static_cast<std::int64_t>(Body.size());
  } else {
    TNorvaStream& S = *FContentStream;
    // Rewound so the whole stream is sent even after earlier reads.
    S.Rewind();
    if (Chunked) {
      if (!Head.empty()) FIO->Write(Head);
      // Each read of up to 64 KiB becomes one chunk, followed by its CR LF.
      char Buf[65536];
      for (;;) {
        std::int64_t N = S.Read(Buf, sizeof(Buf));
        if (N <= 0) break;
        FIO->Write(ChunkSizeLine(static_cast<std::size_t>(N)), std::string_view(Buf, static_cast<std::size_t>(N)));
        FIO->Write("\r\n");
        Sent += N;
      }
      FIO->Write("0\r\n\r\n");
    } else {
      // The declared length limits what is read from the stream (-1 when unknown); the count
      // actually written comes back.
      Sent = FIO->WriteStream(Head, S, FContentLength >= 0 ? FContentLength : -1);
    }
  }
  FBodyBytesSent = Sent;
  // Marks a body whose size on the wire differs from the announced Content-Length, or had none
  // announced: 100 announced but a stream of 80 read.
  if (!NoBody && !Chunked && (FContentLength < 0 || Sent != FContentLength)) FFramingBroken = true;
  // Content is dropped after sending, so a following WriteResponse writes nothing more.
  FContentText.clear();
  FEncodedText.clear();
  FTextEncoded = false;
  ReleaseContentStream();
}

void TIdHTTPResponseInfo::WriteResponse() {
  // Writes when the head is still unsent or content remains; after WriteHeader with no content
  // set, it does nothing.
  if (!FHeaderHasBeenWritten || !FContentText.empty() || FContentStream != nullptr) WriteContent();
}

std::int64_t TIdHTTPResponseInfo::ServeFile(const std::string& FileName, std::string_view ContentType) {
  auto S = std::make_unique<TNorvaFileStream>(FileName);
  std::int64_t Size = S->Size();
  std::string Name = FileName;
  // Both separators count, so "dir\\a/report.pdf" is named "report.pdf".
  std::size_t Slash = Name.find_last_of("/\\");
  if (Slash != std::string::npos) Name = Name.substr(Slash + 1);
  FContentDisposition = "attachment; filename=\"" + Name + "\";";
  if (!ContentType.empty()) SetContentType(ContentType);
  FContentLength = Size;
  SetContentStream(std::move(S));
  return Size;
}

std::int64_t TIdHTTPResponseInfo::SmartServeFile(const std::string& FileName, std::string_view ContentType) {
  auto S = std::make_unique<TNorvaFileStream>(FileName);
  // Floored to whole seconds, the precision of HTTP dates, so the header comparison below is
  // exact.
  double Modified = std::floor(S->ModifiedUnixTime());
  TDateTime Since;
  if (FRequest) {
    std::string IMS = FRequest->RawHeaders().Values("If-Modified-Since");
    if (!IMS.empty() && HttpStrToLocalDateTime(IMS, Since) &&
        std::floor(LocalDateTimeToUnix(Since) + 0.5) >= Modified) {
      SetResponseNo(304);
      return 0;
    }
  }
  std::int64_t Size = S->Size();
  if (!ContentType.empty()) SetContentType(ContentType);
  // The same floored time goes out as Last-Modified, so the client's next If-Modified-Since
  // matches.
  FLastModified = UnixToLocalDateTime(Modified);
  FContentLength = Size;
  SetContentStream(std::move(S));
  return Size;
}

}  // namespace norva
