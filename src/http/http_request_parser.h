#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/http_request_info.h"
#include "platform/stream.h"

namespace norva {

// Incremental parser of one request at a time: the head into a
// TIdHTTPRequestInfo, then (when the server has checked the head and chosen
// where the body goes) the body framed by Content-Length or chunked. It takes
// bytes as they arrive, in pieces of any size, and never waits: the caller
// owns the socket, the buffer and the time limits.
//
// Feed stops consuming at the end of the head and at the end of the body, so
// that the bytes after them (a body, the next pipelined request) stay with
// the caller. Malformed input raises the exception the server answers it
// with: EIdHTTPErrorParsingCommand, EIdReadLnMaxLineLengthExceeded and
// EIdHTTPHeaderTooLarge (connection closed without an answer) or
// EIdHTTPRefusal (answered with its status). After an exception the parser
// must be restarted with Begin.
class TIdHTTPRequestParser {
public:
  enum class TState {
    Idle,          // no request begun
    RequestLine,   // waiting for the request line
    Headers,       // reading header lines
    HeadComplete,  // the head is in the record; call PrepareBody and StartBody
    Body,          // reading a Content-Length body
    ChunkSize,     // reading a chunk-size line
    ChunkData,     // reading the data of a chunk
    ChunkEnd,      // reading the line end after a chunk's data
    Trailers,      // reading trailer lines up to the empty line
    Complete,      // the request (head and body) is complete
  };
  enum class TBodyFraming { None, Length, Chunked };

  // Longest request or header line (without its line end), most header (and
  // trailer) lines, largest body.
  void SetLimits(int MaxLineLength, int MaxHeaderLines, std::int64_t MaxPostSize);

  // Starts a request; Feed fills Req, which must outlive the parse.
  void Begin(TIdHTTPRequestInfo& Req);
  // Consumes bytes of the request begun; returns how many were taken (fewer
  // than Size once the head or the body is complete).
  std::size_t Feed(const char* Data, std::size_t Size);
  TState State() const { return FState; }
  bool HeadComplete() const { return FState == TState::HeadComplete; }
  bool Complete() const { return FState == TState::Complete; }
  // Whether the request line has been read in full.
  bool HasRequestLine() const { return FState != TState::Idle && FState != TState::RequestLine; }

  // After the head: how the body is framed. A framing that two parsers could
  // read differently (the root of request smuggling) is refused with 400,
  // never guessed at; a length over the limit with 413.
  TBodyFraming PrepareBody() const;
  // Starts reading the body into Sink (framing from PrepareBody). With no
  // body (None) the request is complete at once and Sink is dropped. When
  // the body is complete, Sink is rewound and becomes the request's
  // PostStream.
  void StartBody(TBodyFraming Framing, std::unique_ptr<TNorvaStream> Sink);

private:
  // Appends to FLine up to the next LF; true when a whole line is in FLine
  // (CR dropped). Raises when the line grows past the limit.
  bool TakeLine(const char*& P, const char* End);
  void OnRequestLine();
  void OnHeaderLine();
  void FinishHead();
  void OnChunkSizeLine();
  void FinishBody();

  int FMaxLineLength = 16384;
  int FMaxHeaderLines = 1024;
  std::int64_t FMaxPostSize = 256LL * 1024 * 1024;

  TState FState = TState::Idle;
  TIdHTTPRequestInfo* FReq = nullptr;
  std::string FLine;         // the line being read (kept across requests for its capacity)
  std::string FRequestLine;  // the request line until the head is complete
  int FEmptyLines = 0;       // empty lines skipped before the request line
  int FHeaderLines = 0;      // header or trailer lines so far
  std::unique_ptr<TNorvaStream> FSink;
  std::int64_t FLeft = 0;        // bytes left of the body or of the current chunk
  std::int64_t FChunkTotal = 0;  // chunk bytes so far
};

}  // namespace norva
