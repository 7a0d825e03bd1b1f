// Feeds untrusted bytes to the request parser the way a connection does: in
// pieces whose sizes come from the input itself, head first, then the body
// into a memory stream, then the pipelined requests after it. Checks the
// parser's own promises: it never takes more than it is given, leaves bytes
// only at the end of a head or a body, and fails only with the exceptions
// the server answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "http/http_request_parser.h"
#include "http/id_exception.h"
#include "platform/memory_stream.h"

namespace {

using norva::TIdHTTPRequestParser;

// Parses requests from Data until the input ends or one is refused.
void ParseAll(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return;
  // The first byte chooses the piece size (1 to 64 bytes): splits at every
  // place show up across inputs.
  const std::size_t Piece = (Data[0] & 63) + 1;
  const char* In = reinterpret_cast<const char*>(Data + 1);
  const std::size_t Len = Size - 1;
  std::size_t Pos = 0;

  TIdHTTPRequestParser P;
  P.SetLimits(256, 32, 4096);
  for (int Requests = 0; Requests < 64; ++Requests) {
    norva::TIdHTTPRequestInfo Req;
    P.Begin(Req);
    auto FeedUntil = [&](auto Done) {
      while (!Done()) {
        if (Pos >= Len) return false;
        const std::size_t N = Piece < Len - Pos ? Piece : Len - Pos;
        const std::size_t Took = P.Feed(In + Pos, N);
        if (Took > N) std::abort();
        if (Took < N && !Done()) std::abort();
        Pos += Took;
      }
      return true;
    };
    if (!FeedUntil([&] { return P.HeadComplete(); })) return;
    const auto Framing = P.PrepareBody();
    std::unique_ptr<norva::TNorvaStream> Sink;
    if (Framing != TIdHTTPRequestParser::TBodyFraming::None) Sink = std::make_unique<norva::TNorvaMemoryStream>();
    P.StartBody(Framing, std::move(Sink));
    if (!FeedUntil([&] { return P.Complete(); })) return;
    if (Framing == TIdHTTPRequestParser::TBodyFraming::Length) {
      if (!Req.PostStream() || Req.PostStream()->Size() != Req.ContentLength()) std::abort();
    }
    if (Framing != TIdHTTPRequestParser::TBodyFraming::None && Req.PostStream()->Size() > 4096) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  try {
    ParseAll(Data, Size);
  } catch (const norva::EIdException&) {
    // A refusal or a malformed head: the server answers or closes.
  }
  return 0;
}
