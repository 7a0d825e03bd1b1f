#pragma once

#include <memory>

#include "http/http_request_info.h"
#include "http/http_response_info.h"

namespace norva {

class TIdIOHandler;

// Request and response records of finished requests, kept by each thread
// for its next requests: a request then allocates neither the records nor
// the room of their usual texts. A record is reset when it comes back, so a
// kept one holds no stream and no large buffer; each thread keeps a few
// pairs at most, and a connection between requests holds none (thousands of
// idle kept-alive connections cost nothing here).
class TIdHTTPRecordPool {
public:
  // Records in the state of new ones, the response answering the request on
  // Connection.
  static void Take(std::unique_ptr<TIdHTTPRequestInfo>& Req, std::unique_ptr<TIdHTTPResponseInfo>& Resp,
                   TIdIOHandler* Connection);
  // Takes the records of a finished request (either may be empty) back.
  static void Give(std::unique_ptr<TIdHTTPRequestInfo>& Req, std::unique_ptr<TIdHTTPResponseInfo>& Resp);
  // Pairs kept by the calling thread.
  static int Kept();

  // Most pairs a thread keeps: an I/O thread answering inline needs one;
  // the rest covers the requests a thread has out at workers at once.
  static constexpr int kMaxKept = 16;
};

}  // namespace norva
