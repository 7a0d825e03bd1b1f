// The metrics page on a listener of its own (MetricsOptions): one HTTP
// server bound to the configured address and port that answers the metrics
// path to the allowed peer addresses only.
#pragma once

#include <memory>

namespace norva {

class TIdExtHTTPServer;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TNorvaGUIServerModule;

class TNorvaMetricsServer {
public:
  // Listens at once on the module's metrics address and port (0: any free
  // port); throws when it cannot.
  explicit TNorvaMetricsServer(TNorvaGUIServerModule& module);
  ~TNorvaMetricsServer();
  TNorvaMetricsServer(const TNorvaMetricsServer&) = delete;
  TNorvaMetricsServer& operator=(const TNorvaMetricsServer&) = delete;

  int BoundPort() const;
  // 403 for a peer not allowed, 404 for another path, else the metrics.
  void Answer(const TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);

private:
  TNorvaGUIServerModule& FModule;
  std::unique_ptr<TIdExtHTTPServer> FServer;
};

}  // namespace norva
