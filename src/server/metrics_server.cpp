/*
 * Serves the metrics text on a listener of its own. The constructor configures one HTTP server
 * from the module's metrics options and activates it. GET requests go to Answer, which checks the
 * peer address, then the path, and only then renders the page; other methods get 405. The
 * destructor deactivates the server.
 */
#include "server/metrics_server.h"

#include <algorithm>

#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/http_server.h"
#include "http/http_text.h"
#include "server/metrics.h"
#include "server/server_module.h"

namespace norva {

namespace {

// A scraper holds one connection or two; the page is small.
constexpr int kMaxMetricsConnections = 16;

}  // namespace

TNorvaMetricsServer::TNorvaMetricsServer(TNorvaGUIServerModule& module)
    : FModule(module), FServer(std::make_unique<TIdExtHTTPServer>()) {
  TIdExtHTTPServer& s = *FServer;
  s.SetServerSoftware(httptext::TrimStr(module.Title()));
  s.SetMaxConnections(kMaxMetricsConnections);
  s.SetKeepAlive(true);
  TIdSocketHandle binding;
  binding.IP = module.MetricsOptions().Address;
  binding.Port = static_cast<uint16_t>(module.MetricsPort());
  s.SetDefaultPort(binding.Port);
  s.Bindings() = {binding};
  // The handler captures this; the destructor deactivates the server before the object goes away.
  s.OnCommandGet = [this](TIdContext&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
    Answer(request, response);
  };
  s.OnCommandOther = [](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
    response.SetResponseNo(405);
  };
  s.SetActive(true);
}

// Exceptions from stopping the listener are swallowed, because a destructor must not throw.
TNorvaMetricsServer::~TNorvaMetricsServer() {
  try {
    FServer->SetActive(false);
  } catch (...) {
  }
}

int TNorvaMetricsServer::BoundPort() const {
  const auto& b = FServer->Bindings();
  // With a configured port of 0, BoundPort holds the port actually obtained; otherwise the
  // configured Port is used. No binding gives 0.
  return b.empty() ? 0 : (b.front().BoundPort ? b.front().BoundPort : b.front().Port);
}

void TNorvaMetricsServer::Answer(const TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  const auto& allowed = FModule.MetricsOptions().AllowedAddresses;
  const std::string& peer = request.RemoteIP();
  // Each configured entry is trimmed and compared without regard to letter case; an empty list
  // admits no one.
  const bool admitted = std::any_of(allowed.begin(), allowed.end(),
                                    [&](const std::string& a) { return httptext::SameText(httptext::Trim(a), peer); });
  if (!admitted) {
    response.SetResponseNo(403);
    return;
  }
  // The path must match exactly, letter case included.
  if (request.Document() != FModule.MetricsOptions().Path) {
    response.SetResponseNo(404);
    return;
  }
  response.SetResponseNo(200);
  response.SetContentType(kMetricsContentType);
  response.SetContentText(RenderMetrics(FModule.Stats(), FModule.Compression()));
}

}  // namespace norva
