#include "server/web_server.h"

#include <algorithm>
#include <filesystem>

#include "http/http_text.h"
#include "http/id_exception.h"
#include "http/norva_id_context.h"
#include "platform/socket.h"
#include "server/file_server.h"
#include "server/folders.h"
#include "server/request_router.h"
#include "server/server_module.h"
#include "server/server_stats.h"

namespace norva {

namespace {

constexpr int kListenQueue = 4096;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Certificate and key files are resolved against the module folder, without
// a trailing separator.
std::string ResolveFile(TNorvaGUIServerModule& m, const std::string& file) {
  return TNorvaFolders::ResolvePath(m.ModuleFolder(), file, false);
}

}  // namespace

TNorvaWebServer::TNorvaWebServer(TNorvaGUIServerModule& module)
    : FModule(module), FServer(std::make_unique<TIdExtHTTPServer>()) {
  Configure();
}

TNorvaWebServer::~TNorvaWebServer() {
  try {
    Stop();
  } catch (...) {
  }
}

void TNorvaWebServer::Configure() {
  TNorvaGUIServerModule& m = FModule;
  TIdExtHTTPServer& s = *FServer;
  s.SetServerSoftware(httptext::TrimStr(m.Title()));
  s.SetMaxConnections(m.ServerLimits().MaxConnections);
  s.SetMaxConnectionsPerIP(m.ServerLimits().MaxConnectionsPerIP);
  s.SetMaximumParamCount(m.ServerLimits().MaxRequestParams);
  s.SetSessionTimeOut(m.SessionTimeout());
  s.SetSessionState(false);
  s.SetDefaultPort(static_cast<uint16_t>(m.GetPort()));
  s.SetKeepAlive(m.EffectiveKeepAlive());
  s.SetKeepAliveTimeout(m.HTTPServerOptions().MaxAliveSecs * 1000);
  s.OnContextCreated = [](TIdContext& c) { c.SetMaxLineLength(65536); };
  int maxAlive = m.HTTPServerOptions().MaxAliveSecs, maxPool = m.HTTPServerOptions().MaxPoolSize;
  s.SetContextFactory([maxAlive, maxPool] { return std::make_unique<TNorvaIdContext>(maxAlive, maxPool); });

  // Bindings: in node mode only the loopback address; one on the port when none is set.
  std::vector<TIdSocketHandle> bindings = m.NodeMode() ? std::vector<TIdSocketHandle>{} : m.Bindings();
  if (bindings.empty()) {
    TIdSocketHandle b;
    b.Port = static_cast<uint16_t>(m.GetPort());
    if (m.NodeMode()) b.IP = "127.0.0.1";
    bindings.push_back(b);
  }
  for (auto& b : bindings)
    if (b.Port == 0) b.Port = static_cast<uint16_t>(m.GetPort());

  // TLS outside node mode: per port, encrypted when SSLPort is 0 or equals it.
  if (!m.NodeMode() && m.SSL().Enabled) {
    TIdSSLOptions options = m.SSL().SSLOptions;
    options.CertFile = ResolveFile(m, options.CertFile);
    options.RootCertFile = ResolveFile(m, options.RootCertFile);
    options.KeyFile = ResolveFile(m, options.KeyFile);
    FSSL = std::make_shared<TNorvaSSLHandler>(options);
    std::string password = m.SSL().SSLPassword;
    FSSL->OnGetPassword = [password] { return password; };
    int sslPort = m.SSL().SSLPort;
    s.OnQuerySSLPort = [sslPort](uint16_t port) { return sslPort == 0 || port == sslPort; };
    if (sslPort != 0 && sslPort != m.GetPort()) {
      TIdSocketHandle b;
      b.Port = static_cast<uint16_t>(sslPort);
      if (m.NodeMode()) b.IP = "127.0.0.1";
      bindings.push_back(b);
    }
    s.SetSSLHandler(FSSL);
  }
  s.Bindings() = bindings;
  // A deep queue: during a flood of connections the listener refuses many,
  // and a short queue would drop the connections of other clients.
  s.SetListenQueue(kListenQueue);

  s.OnCommandGet = [this](TIdContext& c, TIdHTTPRequestInfo& rq, TIdHTTPResponseInfo& rs) {
    HandleCommandGet(c, rq, rs);
  };
  // Files and their 304s are answered at once: no application code runs for
  // them (unless the application hooks every request) and nothing in them
  // waits. A file whose compressed copy must be made first goes to a worker:
  // compressing a large file takes long, and nothing of the loop's other
  // connections should wait for it. Everything else, sessions above all,
  // runs on the loop thread, which moves on if the handler waits.
  s.OnQueryHandlerPlace = [&m](TIdContext&, const TIdHTTPRequestInfo& rq) {
    if (!TNorvaRequestRouter::IsFileRequest(rq)) return TIdHandlerPlace::Inline;
    if (!m.FileServer().AnswersAtOnce(rq)) return TIdHandlerPlace::Worker;
    return m.OnHTTPCommand || m.OnHTTPDocument ? TIdHandlerPlace::Inline : TIdHandlerPlace::AtOnce;
  };
  s.OnCommandOther = [&m](TIdContext&, TIdHTTPRequestInfo& rq, TIdHTTPResponseInfo& rs) {
    if (m.OnHTTPCommand) {
      bool handled = false;
      m.OnHTTPCommand(rq, rs, handled);
    }
    m.Stats().CountRequest(TNorvaRequestKind::Other, rs.ResponseNo());
  };
  s.OnException = [&m](TIdContext*, const std::exception& e) {
    // Called inside the server's handler for the exception when there is one.
    std::exception_ptr p = std::current_exception();
    if (!p) p = std::make_exception_ptr(std::runtime_error(e.what()));
    if (dynamic_cast<const EIdException*>(&e))
      m.LogException(nullptr, p, "Wire");
    else
      m.HandleException(nullptr, p, "Wire");
  };
  s.OnListenException = [this, &m](const TIdSocketHandle&, const std::exception& e) {
    int64_t now = NowMs(), last = FLastListenLog.load();
    if (now - last >= 500 && FLastListenLog.compare_exchange_strong(last, now)) m.Log("WireListen", e.what());
  };
  s.OnConnect = [&m](TIdContext&) { m.Stats().ConnectionOpened(); };
  s.OnDisconnect = [&m](TIdContext&) { m.Stats().ConnectionClosed(); };
  s.OnConnectionRefused = [&m] { ++m.Stats().RefusedConnections; };
}

void TNorvaWebServer::HandleCommandGet(TIdContext& context, TIdHTTPRequestInfo& request,
                                       TIdHTTPResponseInfo& response) {
  TNorvaGUIServerModule::TThreadBinding bind(&FModule);
  ++FModule.Stats().Requests;
  if (FModule.RequestHandler) {
    FModule.RequestHandler(context, request, response);
    return;
  }
  // Without a session layer only files are served.
  struct TCount {
    TNorvaGUIServerStats& stats;
    const TIdHTTPResponseInfo& response;
    ~TCount() { stats.CountRequest(TNorvaRequestKind::File, response.ResponseNo()); }
  } count{FModule.Stats(), response};
  if (AnswerIfShuttingDown(FModule, response)) return;
  struct TInProgress {
    std::atomic<int>& count;
    explicit TInProgress(std::atomic<int>& c) : count(c) { ++count; }
    ~TInProgress() { --count; }
  } inProgress(FModule.RequestsInProgressCounter());
  FModule.FileServer().Serve(request, response);
}

void TNorvaWebServer::Start() {
  // One descriptor per connection, and MaxConnections may be above the
  // usual soft limit of 1024.
  TNorvaSocket::RaiseDescriptorLimit();
  if (FSSL) FSSL->Init();
  FServer->SetActive(true);
}

void TNorvaWebServer::Stop() {
  if (!FServer) return;
  // Connection threads read the handlers until the server is inactive.
  FServer->SetActive(false);
  FServer->OnCommandGet = nullptr;
  FServer->OnCommandOther = nullptr;
  if (FSSL) FSSL->Shutdown();
}

void TNorvaWebServer::SetActive(bool active) { FServer->SetActive(active); }
bool TNorvaWebServer::Active() const { return FServer->Active(); }

std::vector<int> TNorvaWebServer::ListeningPorts() const {
  std::vector<int> ports;
  for (const auto& b : FServer->Bindings()) ports.push_back(b.BoundPort ? b.BoundPort : b.Port);
  return ports;
}

}  // namespace norva
