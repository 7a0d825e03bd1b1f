/*
 * Installs the factory that the server module calls to build its session manager. The factory
 * copies the module's settings into a manager config and makes sessions of type TNorvaGUISession.
 * It then creates the router that the manager owns, sends file requests to the module's file
 * server and makes the router the module's request handler. Every lambda captures the module by
 * reference, so the module must outlive the manager.
 */
#include "session/session_setup.h"

#include <memory>

#include "core/session_manager.h"
#include "http/compression.h"
#include "server/file_server.h"
#include "server/folders.h"
#include "server/request_router.h"
#include "server/server_stats.h"
#include "session/gui_session.h"

namespace norva {

void UseNorvaGUISessions(TNorvaModuleStartup& startup) {
  startup.CreateSessionManager = [](TNorvaGUIServerModule& module) -> std::unique_ptr<TNorvaSessionManagerBase> {
    TNorvaSessionManagerConfig config;
    config.CacheRoot = module.Folders().LocalCachePath();
    // -1 stands for no node number when the module is not in node mode.
    config.NodeNumber = module.NodeMode() ? module.NodeId() : -1;
    config.TrackRemovedSessions = module.NodeMode();
    config.ThreadPoolSize = module.ServerLimits().ThreadPoolSize;
    config.AjaxTimeoutMs = module.AjaxTimeout();
    config.Log = [&module](const std::string& category, const std::string& message) { module.Log(category, message); };
    config.HandleException = [&module](std::exception_ptr error, const std::string& category) {
      module.HandleException(nullptr, error, category);
    };
    auto manager = std::make_unique<TNorvaGUISessionManager>(config);
    // A raw pointer is kept because the unique_ptr is moved out on return. The manager owns the
    // sessions that use it.
    TNorvaGUISessionManager* mgr = manager.get();
    manager->Sessions().SetFactory([&module, mgr](TNorvaGUISessions& owner, const std::string& id,
                                                  const std::string& ip, bool controlPanel) -> TNorvaManagedSession* {
      return new TNorvaGUISession(module, mgr, &owner, id, ip, controlPanel);
    });
    manager->Router = std::make_unique<TNorvaRequestRouter>(module, *manager);
    manager->Router->FileHandler = [&module](TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
      module.FileServer().HandleFileRequest(request, response);
    };
    // A static hook on the session class, so it applies to the sessions of every manager. After
    // each request it compresses the response and updates the module's compression-ratio
    // statistic.
    TNorvaGUISession::PostRequestHook = [&module](TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
      module.Compression().CompressResponse(request, response, module.CharSet());
      module.Stats().CompressionRatio = module.Compression().Ratio();
    };
    TNorvaRequestRouter* router = manager->Router.get();
    // Captures the router by raw pointer. It stays valid while the manager that owns it is alive.
    module.RequestHandler = [router](TIdContext& context, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
      router->HandleHTTPCommand(&context, request, response);
    };
    return manager;
  };
}

}  // namespace norva
