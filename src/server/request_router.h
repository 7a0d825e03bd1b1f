#pragma once
// Routing of every HEAD/GET/POST request: pause and shutdown answers, the
// application's HTTP hooks, file requests, node control commands, session
// lookup and admission of new sessions, and the error pages.
#include <cstdint>
#include <functional>
#include <string>

#include "admin/log_repeat_filter.h"
#include "server/request_slots.h"
#include "server/server_stats.h"
#include "server/session_host.h"
#include "server/timed_key_list.h"

namespace norva {

class TIdContext;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TNorvaGUIServerModule;

// The status of every request that arrives while the server is paused or
// shutting down.
constexpr int kShutdownStatus = 503;
// The one rule for requests that arrive while the server is paused or shutting
// down: status 503 and nothing else. Returns whether it answered.
bool AnswerIfShuttingDown(const TNorvaGUIServerModule& module, TIdHTTPResponseInfo& response);

class TNorvaRequestRouter {
public:
  TNorvaRequestRouter(TNorvaGUIServerModule& module, TNorvaSessionHost& sessions);

  // The request handler for HEAD, GET and POST (context may be nullptr).
  void HandleHTTPCommand(TIdContext* context, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  // Handler for other methods: only the application's OnHTTPCommand hook.
  void HandleOtherCommand(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);

  // Finds or creates the request's session and lets it answer. Returns the
  // lease of the session (still busy) or an empty lease; handled tells
  // whether the request was answered; kind (when given) what the request
  // turned out to be (a control command, an event or a page).
  TNorvaSessionLease DispatchToSession(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response, bool secure,
                                       bool& handled, TNorvaRequestKind* kind = nullptr);
  TNorvaSessionLease GetNorvaGUISession(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response, bool secure,
                                        bool& handled);
  // Node-mode control commands; false when the command is not one of them.
  bool ControlCommand(const std::string& command, const std::string& argument, std::string& answer);
  bool IsRecentKey(const std::string& key, int64_t timeToLiveMs) { return FKeys.IsRecentKey(key, timeToLiveMs); }

  static bool IsAjaxRequest(const TIdHTTPRequestInfo& request);
  static bool IsFileRequest(const TIdHTTPRequestInfo& request);
  // The session identifier named by raw request parameters ("_S_ID", inside
  // "_fp_", or inside the Base64 "--EXECURL--" value); trimmed.
  static std::string SessionIdFromParams(const std::string& unparsedParams);
  // Statements that replace the browser page by html. fromTemplate: html is a
  // whole page; otherwise html is a bare message shown between <html> tags.
  static std::string PageReplacementScript(const std::string& html, bool fromTemplate, bool ajax);

  // Answers file requests (the file server); set by whoever wires the router.
  std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)> FileHandler;
  // Whether the web control panel (document "server") exists in this build.
  bool ControlPanelAvailable = false;
  // Which clients may open the control panel and reach its sessions (unset:
  // all). A refused request is logged and treated as if the panel and its
  // sessions did not exist (the invalid-URI page, or "Session not found").
  std::function<bool(const TIdHTTPRequestInfo&)> ControlPanelAccess;

private:
  // Host used in URLs: the (forwarded) Host in node mode, else empty.
  std::string UrlHost(const TIdHTTPRequestInfo& request) const;
  std::string RestartURL(const TIdHTTPRequestInfo& request, bool secure) const;
  void AnswerError(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response, std::exception_ptr error, bool secure);

  // Logs an exception of a request; a flood of one message is summarised.
  void LogRequestException(std::exception_ptr error, const std::string& category);
  // ControlPanelAccess, with the refusal logged.
  bool ControlPanelAdmits(const TIdHTTPRequestInfo& request);

  TNorvaGUIServerModule& FModule;
  TNorvaSessionHost& FSessions;
  TNorvaTimedKeyList FKeys;
  TNorvaRequestSlots FSlots;
  TNorvaLogRepeatFilter FRepeatFilter;
};

}  // namespace norva
