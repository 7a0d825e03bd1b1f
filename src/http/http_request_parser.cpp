#include "http/http_request_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "http/http_text.h"
#include "http/id_exception.h"
#include "http/uri.h"
#include "platform/memory_stream.h"

namespace norva {

using namespace httptext;

namespace {

constexpr int kUsualHeaderLines = 16;        // a browser sends about a dozen: one allocation holds them
constexpr int kEmptyLinesBeforeRequest = 4;  // stray line ends tolerated before a request line
// Largest chunk size read (15 hexadecimal digits): far above any body limit,
// and the parse stops before a 64-bit size could overflow.
constexpr std::int64_t kMaxChunkSize = (std::int64_t{1} << 60) - 1;

}  // namespace

void TIdHTTPRequestParser::SetLimits(int MaxLineLength, int MaxHeaderLines, std::int64_t MaxPostSize) {
  FMaxLineLength = MaxLineLength > 0 ? MaxLineLength : 1;
  FMaxHeaderLines = MaxHeaderLines;
  FMaxPostSize = MaxPostSize;
}

void TIdHTTPRequestParser::Begin(TIdHTTPRequestInfo& Req) {
  FReq = &Req;
  FState = TState::RequestLine;
  FLine.clear();
  FRequestLine.clear();
  FEmptyLines = 0;
  FHeaderLines = 0;
  FSink.reset();
  FLeft = 0;
  FChunkTotal = 0;
  Req.RawHeaders().Reserve(kUsualHeaderLines);
}

bool TIdHTTPRequestParser::TakeLine(const char*& P, const char* End) {
  const std::size_t Max = static_cast<std::size_t>(FMaxLineLength);
  const char* Nl = static_cast<const char*>(std::memchr(P, '\n', static_cast<std::size_t>(End - P)));
  const std::size_t Take = static_cast<std::size_t>((Nl ? Nl : End) - P);
  // One byte over the limit may still be the CR of the line end; more is
  // refused at once, without waiting for (or holding) the rest of the line.
  if (FLine.size() + Take > Max + 1) throw EIdReadLnMaxLineLengthExceeded();
  FLine.append(P, Take);
  P += Take;
  if (!Nl) return false;
  ++P;
  if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
  if (FLine.size() > Max) throw EIdReadLnMaxLineLengthExceeded();
  return true;
}

std::size_t TIdHTTPRequestParser::Feed(const char* Data, std::size_t Size) {
  const char* P = Data;
  const char* End = Data + Size;
  while (P < End) {
    switch (FState) {
      case TState::RequestLine:
        if (!TakeLine(P, End)) break;
        // Tolerate a few empty lines before the request line (left over from
        // a previous body's line end).
        if (FLine.empty() && FEmptyLines < kEmptyLinesBeforeRequest) {
          ++FEmptyLines;
          continue;
        }
        OnRequestLine();
        FLine.clear();
        continue;
      case TState::Headers:
        if (!TakeLine(P, End)) break;
        if (FLine.empty()) {
          FinishHead();
          return static_cast<std::size_t>(P - Data);
        }
        OnHeaderLine();
        FLine.clear();
        continue;
      case TState::Body: {
        const std::size_t N = static_cast<std::size_t>(std::min<std::int64_t>(FLeft, End - P));
        FSink->Write(P, static_cast<std::int64_t>(N));
        P += N;
        FLeft -= static_cast<std::int64_t>(N);
        if (FLeft == 0) {
          FinishBody();
          return static_cast<std::size_t>(P - Data);
        }
        continue;
      }
      case TState::ChunkSize:
        if (!TakeLine(P, End)) break;
        OnChunkSizeLine();
        FLine.clear();
        continue;
      case TState::ChunkData: {
        const std::size_t N = static_cast<std::size_t>(std::min<std::int64_t>(FLeft, End - P));
        FSink->Write(P, static_cast<std::int64_t>(N));
        P += N;
        FLeft -= static_cast<std::int64_t>(N);
        if (FLeft == 0) FState = TState::ChunkEnd;
        continue;
      }
      case TState::ChunkEnd:
        if (!TakeLine(P, End)) break;
        // The chunk's data ends exactly at a line end; anything else means
        // the size and the data disagree.
        if (!FLine.empty()) throw EIdHTTPRefusal(400);
        FState = TState::ChunkSize;
        continue;
      case TState::Trailers:
        if (!TakeLine(P, End)) break;
        if (FLine.empty()) {
          FinishBody();
          return static_cast<std::size_t>(P - Data);
        }
        if (FHeaderLines++ >= FMaxHeaderLines) throw EIdHTTPHeaderTooLarge();
        FLine.clear();
        continue;
      case TState::Idle:
      case TState::HeadComplete:
      case TState::Complete:
        return static_cast<std::size_t>(P - Data);
    }
    break;  // the line continues in the next piece
  }
  return static_cast<std::size_t>(P - Data);
}

void TIdHTTPRequestParser::OnRequestLine() {
  // Method, target and version, separated by blanks.
  const std::size_t FirstBlank = FLine.find(' ');
  if (FirstBlank == std::string::npos) throw EIdHTTPErrorParsingCommand();
  // A request line without a version (HTTP/0.9) has no head to wait for:
  // answered at once.
  if (FLine.find_last_of(' ') == FirstBlank) throw EIdHTTPRefusal(400);
  FRequestLine.swap(FLine);
  FState = TState::Headers;
}

void TIdHTTPRequestParser::OnHeaderLine() {
  if (++FHeaderLines > FMaxHeaderLines) throw EIdHTTPHeaderTooLarge();
  TIdHeaderList& Headers = FReq->RawHeaders();
  if (FLine[0] == ' ' || FLine[0] == '\t')
    Headers.AppendToLast(FLine);
  else
    Headers.AddRawLine(FLine);
}

void TIdHTTPRequestParser::FinishHead() {
  FLine.clear();
  TIdHTTPRequestInfo& Req = *FReq;
  const std::string& Line = FRequestLine;
  const std::size_t FirstBlank = Line.find(' ');
  const std::size_t LastBlank = Line.find_last_of(' ');
  Req.SetVersion(Line.substr(LastBlank + 1));
  Req.ProcessHeaders();
  const TIdHeaderList& Headers = Req.RawHeaders();

  // Method, with the override headers for POST.
  std::string Method = UpperCase(std::string_view(Line).substr(0, FirstBlank));
  if (Method == "POST") {
    for (const char* Name : {"X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE"}) {
      std::string V(Trim(Headers.Values(Name)));
      if (!V.empty()) {
        Method = UpperCase(V);
        break;
      }
    }
  }
  Req.SetCommand(std::move(Method));

  // Target: URI, query, decoded document, host of an absolute target.
  std::string_view Target = Trim(std::string_view(Line).substr(FirstBlank + 1, LastBlank - FirstBlank - 1));
  std::size_t Hash = Target.find('#');
  if (Hash != std::string_view::npos) Target = Target.substr(0, Hash);
  std::size_t Q = Target.find('?');
  std::string_view Path = Target.substr(0, Q);
  Req.SetURI(Path);
  if (Q != std::string_view::npos) Req.SetQueryParams(Target.substr(Q + 1));
  if (Target == "*") {
    Req.SetDocument("*");
  } else {
    std::size_t Scheme = Path.find("://");
    if (Scheme != std::string_view::npos && Path.find('/') > Scheme) {
      std::size_t HostStart = Scheme + 3;
      std::size_t PathStart = Path.find('/', HostStart);
      std::string_view Host =
          Path.substr(HostStart, PathStart == std::string_view::npos ? std::string_view::npos : PathStart - HostStart);
      std::size_t At = Host.rfind('@');
      if (At != std::string_view::npos) Host.remove_prefix(At + 1);
      if (Req.Host().empty()) Req.SetHost(Host);
      Path = PathStart == std::string_view::npos ? std::string_view("/") : Path.substr(PathStart);
    }
    // Most paths have nothing to decode: copied into the record's kept room.
    if (Path.find('%') == std::string_view::npos)
      Req.SetDocument(Path);
    else
      Req.SetDocument(TIdURI::PercentDecodeBytes(Path));
  }
  Req.SetRawHTTPCommand(FRequestLine);
  FRequestLine.clear();
  FState = TState::HeadComplete;
}

TIdHTTPRequestParser::TBodyFraming TIdHTTPRequestParser::PrepareBody() const {
  const TIdHTTPRequestInfo& Req = *FReq;
  const TIdHeaderList& Headers = Req.RawHeaders();
  const std::string_view TE = Trim(Req.TransferEncoding());
  const bool Chunked = SameText(TE, "chunked");
  if (!Chunked && !TE.empty() && !SameText(TE, "identity")) throw EIdHTTPRefusal(400);
  const bool HasLength = Headers.Has("Content-Length");
  if (Chunked && HasLength) throw EIdHTTPRefusal(400);
  if (Chunked) return TBodyFraming::Chunked;
  if (!HasLength) return TBodyFraming::None;
  // Several differing lengths, or one that is not a number, make the body
  // boundary unknowable.
  std::vector<std::string> All = Headers.AllValues("Content-Length");
  bool Valid = Req.HasContentLength();
  for (const auto& V : All) Valid = Valid && Trim(V) == Trim(All[0]);
  if (!Valid) throw EIdHTTPRefusal(400);
  if (Req.ContentLength() > FMaxPostSize) throw EIdHTTPRefusal(413);
  return TBodyFraming::Length;
}

void TIdHTTPRequestParser::StartBody(TBodyFraming Framing, std::unique_ptr<TNorvaStream> Sink) {
  FSink = std::move(Sink);
  switch (Framing) {
    case TBodyFraming::None:
      FSink.reset();
      FState = TState::Complete;
      return;
    case TBodyFraming::Length:
      FLeft = FReq->ContentLength();
      if (FLeft <= 0)
        FinishBody();
      else
        FState = TState::Body;
      return;
    case TBodyFraming::Chunked:
      FState = TState::ChunkSize;
      return;
  }
}

void TIdHTTPRequestParser::OnChunkSizeLine() {
  std::string_view Hex = Trim(std::string_view(FLine).substr(0, FLine.find(';')));
  if (Hex.empty()) throw EIdHTTPRefusal(400);
  std::int64_t Size = 0;
  for (char Ch : Hex) {
    int D = (Ch >= '0' && Ch <= '9')   ? Ch - '0'
            : (Ch >= 'a' && Ch <= 'f') ? Ch - 'a' + 10
            : (Ch >= 'A' && Ch <= 'F') ? Ch - 'A' + 10
                                       : -1;
    if (D < 0) throw EIdHTTPRefusal(400);
    // Stop before the next digit could overflow: no chunk is that large.
    if (Size > kMaxChunkSize / 16) throw EIdHTTPRefusal(400);
    Size = Size * 16 + D;
  }
  if (Size == 0) {
    FHeaderLines = 0;
    FState = TState::Trailers;
    return;
  }
  FChunkTotal += Size;
  if (FChunkTotal > FMaxPostSize) throw EIdHTTPRefusal(413);
  FLeft = Size;
  FState = TState::ChunkData;
}

void TIdHTTPRequestParser::FinishBody() {
  FLine.clear();
  FSink->Rewind();
  FReq->SetPostStream(std::move(FSink));
  FState = TState::Complete;
}

}  // namespace norva
