#include "http/http_record_pool.h"

#include <utility>
#include <vector>

namespace norva {

namespace {

struct TKept {
  std::unique_ptr<TIdHTTPRequestInfo> Req;
  std::unique_ptr<TIdHTTPResponseInfo> Resp;
};

std::vector<TKept>& ThreadPool() {
  thread_local std::vector<TKept> Pool;
  return Pool;
}

}  // namespace

void TIdHTTPRecordPool::Take(std::unique_ptr<TIdHTTPRequestInfo>& Req, std::unique_ptr<TIdHTTPResponseInfo>& Resp,
                             TIdIOHandler* Connection) {
  std::vector<TKept>& Pool = ThreadPool();
  if (Pool.empty()) {
    Req = std::make_unique<TIdHTTPRequestInfo>();
    Resp = std::make_unique<TIdHTTPResponseInfo>(Req.get(), Connection);
    return;
  }
  // The last one given back: its memory is the most likely to be in cache.
  Req = std::move(Pool.back().Req);
  Resp = std::move(Pool.back().Resp);
  Pool.pop_back();
  Resp->FRequest = Req.get();
  Resp->FIO = Connection;
}

void TIdHTTPRecordPool::Give(std::unique_ptr<TIdHTTPRequestInfo>& Req, std::unique_ptr<TIdHTTPResponseInfo>& Resp) {
  std::vector<TKept>& Pool = ThreadPool();
  // Reset here, not when taken: what the records hold (a file stream, a
  // large body) goes now, whether or not they are kept.
  if (!Req || !Resp || Pool.size() >= static_cast<std::size_t>(kMaxKept)) {
    Resp.reset();
    Req.reset();
    return;
  }
  Resp->Reset();
  Req->Reset();
  Pool.push_back({std::move(Req), std::move(Resp)});
}

int TIdHTTPRecordPool::Kept() { return static_cast<int>(ThreadPool().size()); }

}  // namespace norva
