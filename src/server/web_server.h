// TNorvaWebServer: the server module's HTTP server: a TIdExtHTTPServer set up
// from the module's settings (bindings, limits, keep-alive, TLS) with the
// module's handlers attached.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "http/http_server.h"

namespace norva {

class TNorvaGUIServerModule;

class TNorvaWebServer {
public:
  explicit TNorvaWebServer(TNorvaGUIServerModule& module);
  ~TNorvaWebServer();
  TNorvaWebServer(const TNorvaWebServer&) = delete;
  TNorvaWebServer& operator=(const TNorvaWebServer&) = delete;

  void Start();  // listens on the bindings; raises when a binding fails
  void Stop();   // detaches the handlers, stops listening, shuts TLS down
  void SetActive(bool active);
  bool Active() const;
  std::vector<int> ListeningPorts() const;
  TIdExtHTTPServer& Server() { return *FServer; }

private:
  void Configure();
  void HandleCommandGet(TIdContext& context, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);

  TNorvaGUIServerModule& FModule;
  std::unique_ptr<TIdExtHTTPServer> FServer;
  std::shared_ptr<TNorvaSSLHandler> FSSL;
  std::atomic<int64_t> FLastListenLog{0};
};

}  // namespace norva
