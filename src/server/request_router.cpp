/*
 * Routes each request of the main HTTP server to hooks, files, node control commands or a session,
 * and turns any failure into an answer. HandleHTTPCommand is the entry point. It counts the
 * request, answers at once during shutdown, applies the headers a front node forwards and runs the
 * OnHTTPCommand and OnHTTPDocument hooks. It then serves files or calls DispatchToSession.
 * DispatchToSession answers control commands, takes a throttle slot and lets GetNorvaGUISession
 * find or admit a session, which then answers. Sessions travel as TNorvaSessionLease values that
 * give the session back when released or destroyed. Any exception ends in AnswerError, which logs
 * it through a repeat filter and writes an error script or page.
 */
#include "server/request_router.h"

#include <chrono>
#include <exception>
#include <string_view>

#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/http_text.h"
#include "http/norva_id_context.h"
#include "http/uri.h"
#include "server/exceptions.h"
#include "server/file_server.h"
#include "server/js_text.h"
#include "server/server_module.h"
#include "server/server_stats.h"

namespace norva {

using httptext::Base64Decode;
using httptext::LowerCase;
using httptext::ParseInt64;
using httptext::SameText;
using httptext::Trim;

namespace {

// Control-panel sessions admitted beyond MaxSessions: at most this many exist.
constexpr int kMaxControlPanelSessions = 24;

// Copies the trimmed view into an owned string.
std::string TrimStr(std::string_view s) { return std::string(Trim(s)); }

// Each list entry is trimmed and compared without regard to letter case; the value itself is
// compared as given.
bool ContainsText(const std::vector<std::string>& list, const std::string& value) {
  for (const std::string& line : list)
    if (SameText(Trim(line), value)) return true;
  return false;
}

// Value of "name=" inside a raw "&"-separated text, up to the next "&".
bool RawValueAfter(std::string_view text, std::string_view marker, std::string& value) {
  // The marker is searched anywhere in the text, not only at a parameter start: in
  // "a=1&_S_ID=abc&b=2", "_S_ID=" yields "abc". A marker at the very end yields true with an empty
  // value.
  size_t pos = text.find(marker);
  if (pos == std::string_view::npos) return false;
  pos += marker.size();
  size_t end = text.find('&', pos);
  value = std::string(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
  return true;
}

// Identifier from "_S_ID=" as a parameter, else inside the "_fp_" parameter.
std::string IdFromRawParams(std::string_view raw) {
  // Tried in order: the _S_ID parameter itself, then _S_ID= inside the raw _fp_ text, then inside
  // its percent-decoded form; "x%3D1%26_S_ID%3Dabc" decodes to "x=1&_S_ID=abc" and gives "abc".
  if (std::string_view id = TIdHTTPRequestInfo::FindRawParam(raw, "_S_ID"); !id.empty()) return std::string(id);
  const std::string_view fp = TIdHTTPRequestInfo::FindRawParam(raw, "_fp_");
  std::string id;
  if (RawValueAfter(fp, "_S_ID=", id)) return id;
  // The form post data travels percent-encoded inside the parameter.
  if (RawValueAfter(TIdURI::PercentDecodeBytes(fp), "_S_ID=", id)) return id;
  return "";
}

// Rethrowing is the way to test the type held by an exception_ptr; types derived from
// ENorvaSessionException also count as session exceptions.
bool IsSessionException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const ENorvaSessionException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Counts a request for the lifetime of the guard.
class TCountGuard {
public:
  // Increments on construction and decrements on destruction, so the count also drops when the
  // handler leaves through an exception.
  explicit TCountGuard(std::atomic<int>& c) : FCounter(c) { ++FCounter; }
  ~TCountGuard() { --FCounter; }
  TCountGuard(const TCountGuard&) = delete;
  TCountGuard& operator=(const TCountGuard&) = delete;

private:
  std::atomic<int>& FCounter;
};

// Counts the request by kind and final status when the handler is left, its
// bytes received (files count their own) and, for events, its latency.
class TRequestMetrics {
public:
  TRequestMetrics(TNorvaGUIServerStats& stats, const TIdHTTPRequestInfo& request, const TIdHTTPResponseInfo& response)
      : FStats(stats), FRequest(request), FResponse(response), FStart(std::chrono::steady_clock::now()) {}
  // Runs on every way out of the handler, so the status counted is the final one, including one
  // set by AnswerError.
  ~TRequestMetrics() {
    FStats.CountRequest(Kind, FResponse.ResponseNo(), ControlPanel);
    if (Kind == TNorvaRequestKind::Event) {
      const auto elapsed = std::chrono::steady_clock::now() - FStart;
      FStats.EventLatency.Observe(elapsed);
      if (ControlPanel) FStats.ControlPanelEventLatency.Observe(elapsed);
    }
    if (Kind != TNorvaRequestKind::File) {
      // The received size is the request head plus the raw parameter text.
      const int64_t bytes = RequestHeaderBytes(FRequest) + static_cast<int64_t>(FRequest.UnparsedParams().size());
      FStats.BytesReceived += bytes;
      if (ControlPanel) FStats.ControlPanelBytesReceived += bytes;
    }
  }
  TRequestMetrics(const TRequestMetrics&) = delete;
  TRequestMetrics& operator=(const TRequestMetrics&) = delete;

  // Stays Other unless the handler classifies the request; shutdown answers, hook answers and
  // errors before classification are counted as Other.
  TNorvaRequestKind Kind = TNorvaRequestKind::Other;
  bool ControlPanel = false;  // a request of a control-panel session

private:
  TNorvaGUIServerStats& FStats;
  const TIdHTTPRequestInfo& FRequest;
  const TIdHTTPResponseInfo& FResponse;
  const std::chrono::steady_clock::time_point FStart;
};

// Leaves a content type that a hook or handler already chose.
void DefaultContentType(TIdHTTPResponseInfo& response) {
  if (response.ContentType().empty()) response.SetContentType("text/html; charset=utf-8");
}

// The client a proxy names first in X-Forwarded-For, trimmed; empty when none.
std::string ForwardedClient(const TIdHTTPRequestInfo& request) {
  // Values of "client1, proxy1" give "client1"; without a comma the whole value is trimmed, and
  // without the header the result is empty.
  const std::string forwarded = request.RawHeaders().Values("X-Forwarded-For");
  return TrimStr(std::string_view(forwarded).substr(0, forwarded.find(',')));
}

}  // namespace

// Returns true after setting kShutdownStatus, and the caller must then stop handling the request.
bool AnswerIfShuttingDown(const TNorvaGUIServerModule& module, TIdHTTPResponseInfo& response) {
  if (!module.ShuttingDown()) return false;
  response.SetResponseNo(kShutdownStatus);
  return true;
}

// FSlots is initialised from the stats' SessionRequestsInFlight, the gauge the metrics page shows.
TNorvaRequestRouter::TNorvaRequestRouter(TNorvaGUIServerModule& module, TNorvaSessionHost& sessions)
    : FModule(module), FSessions(sessions), FSlots(module.Stats().SessionRequestsInFlight) {}

// Both header names are accepted; the value must be exactly "XMLHttpRequest", letter case
// included.
bool TNorvaRequestRouter::IsAjaxRequest(const TIdHTTPRequestInfo& request) {
  return request.RawHeaders().Values("X-REQUESTED-WITH") == "XMLHttpRequest" ||
         request.RawHeaders().Values("HTTP-X-REQUESTED-WITH") == "XMLHttpRequest";
}

// Any dot in the document after its leading "/" counts: "/js/app.js" and "/a.b/c" are files, while
// "/server" and "/" are not.
bool TNorvaRequestRouter::IsFileRequest(const TIdHTTPRequestInfo& request) {
  std::string_view doc = request.Document();
  if (!doc.empty() && doc[0] == '/') doc.remove_prefix(1);
  return !doc.empty() && doc.find('.') != std::string_view::npos;
}

// When no identifier is found, a --EXECURL-- value is tried: percent-decoded, then Base64-decoded
// into a relative URL whose query part is searched the same way. The result is trimmed.
std::string TNorvaRequestRouter::SessionIdFromParams(const std::string& unparsed) {
  std::string id = IdFromRawParams(unparsed);
  std::string exec;
  if (id.empty() && RawValueAfter(unparsed, "--EXECURL--", exec)) {
    // Raw text of the form "--EXECURL--=value" leaves the "=" in front of the value.
    if (!exec.empty() && exec[0] == '=') exec.erase(0, 1);
    // The decoded text is a relative URL: its parameters follow the "?".
    std::string url = Base64Decode(TIdURI::PercentDecodeBytes(exec));
    if (size_t q = url.find('?'); q != std::string::npos) url.erase(0, q + 1);
    id = IdFromRawParams(url);
  }
  return TrimStr(id);
}

// With fromTemplate the text is already a whole page; otherwise it is wrapped in <html> tags. Ajax
// callers run the answer as script, so it gets the _clat_() call; a page load gets the same script
// inside a script element.
std::string TNorvaRequestRouter::PageReplacementScript(const std::string& html, bool fromTemplate, bool ajax) {
  // Pages and messages carry request text (URIs, identifiers, addresses):
  // they are written as plain literals, never as expressions.
  const std::string e = fromTemplate ? QuoteJSLiteral(html) : "\"<html>\"+" + QuoteJSLiteral(html) + "+\"</html>\"";
  std::string js = "var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(" + e + ");dc.close();";
  if (ajax) return "_clat_();" + js;
  return "<script type=\"text/javascript\">" + js + "</script>";
}

// Only node mode has a host to name, taken from the forwarded Norva-Host header; otherwise URLs
// stay relative.
std::string TNorvaRequestRouter::UrlHost(const TIdHTTPRequestInfo& request) const {
  return FModule.NodeMode() ? request.Host() : std::string();
}

std::string TNorvaRequestRouter::RestartURL(const TIdHTTPRequestInfo& request, bool secure) const {
  std::string name = request.ParamValue("SCRIPT_NAME");
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  const std::string host = UrlHost(request);
  if (!host.empty()) return std::string(secure ? "https://" : "http://") + host + "/" + name;
  return "/" + name;
}

// Returns false for a command it does not know, so the caller goes on with session dispatch; for a
// known command it fills answer and returns true.
bool TNorvaRequestRouter::ControlCommand(const std::string& command, const std::string& argument, std::string& answer) {
  if (command == "ping") {
    answer = "OK";
  } else if (command == "read_status") {
    // Argument "3" marks the node as purged, but only once and only while no session exists.
    if (TrimStr(argument) == "3" && !FSessions.IsPurged() && FSessions.SessionCount() == 0) FSessions.SetPurged(true);
    answer = FSessions.StatusText();
  } else if (command == "all_sessions") {
    answer = FSessions.SessionListText();
  } else if (command == "node_params") {
    TNorvaNodeRecycling& r = FModule.NodeRecycling();
    // Both ";" and "&" separate pairs and names ignore letter case, so
    // "Enabled=1;RecycleAfterSecs=600" turns recycling on with 600. A numeric field keeps its old
    // value when the value is not a number; a flag is set to false by anything but "true" (any
    // case) or "1".
    for (const std::string& pair : httptext::SplitText(httptext::ReplaceAllText(argument, ";", "&"), '&')) {
      size_t eq = pair.find('=');
      // Pairs without "=" are skipped.
      if (eq == std::string::npos) continue;
      const std::string name = LowerCase(Trim(pair.substr(0, eq)));
      const std::string value = TrimStr(pair.substr(eq + 1));
      int64_t n = 0;
      const bool isNum = ParseInt64(value, n);
      const bool isTrue = SameText(value, "true") || value == "1";
      if (name == "enabled")
        r.Enabled = isTrue;
      else if (name == "recycleaftersecs" && isNum)
        r.RecycleAfterSecs = static_cast<int>(n);
      else if (name == "recycleaftersessions" && isNum)
        r.RecycleAfterSessions = static_cast<int>(n);
      else if (name == "recycleafteridlesecs" && isNum)
        r.RecycleAfterIdleSecs = static_cast<int>(n);
      else if (name == "recyclewhenempty")
        r.RecycleWhenEmpty = isTrue;
    }
    answer = "OK";
  } else if (command == "freed_sessions") {
    answer = FSessions.RemovedSessionsReport();
  } else if (command == "freed_sessions_rst") {
    FSessions.AcknowledgeRemovedSessions();
    answer = "OK";
  } else if (command == "node_info") {
    answer = "file_version=" + FModule.NorvaGUIVersion() + ";norva_version=" + FModule.NorvaGUIVersion() +
             ";ext_version=" + FModule.ExtJSVersion();
  } else if (command == "terminate_node") {
    // Logged before TerminateServer is called; the "OK" answer is set only after that call
    // returns.
    FModule.Log("", "Node-" + std::to_string(FModule.NodeId()) + ", Terminate Started.");
    FModule.TerminateServer();
    answer = "OK";
  } else {
    return false;
  }
  return true;
}

void TNorvaRequestRouter::HandleOtherCommand(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  // Without the hook, the response is left as the server prepared it.
  if (!FModule.OnHTTPCommand) return;
  bool handled = false;
  FModule.OnHTTPCommand(request, response, handled);
  if (handled) DefaultContentType(response);
}

void TNorvaRequestRouter::HandleHTTPCommand(TIdContext* context, TIdHTTPRequestInfo& request,
                                            TIdHTTPResponseInfo& response) {
  // Declared first, so its destructor runs after everything else in this method, AnswerError
  // included, and sees the final status.
  TRequestMetrics metrics(FModule.Stats(), request, response);
  // 1. Paused or shutting down.
  if (AnswerIfShuttingDown(FModule, response)) return;
  // 2. Keep-alive age check.
  if (auto* ctx = dynamic_cast<TNorvaIdContext*>(context); ctx && FModule.EffectiveKeepAlive())
    ctx->CheckKeepAlive(FModule.Stats().OpenConnections.load(), response);
  // 3. Forwarded facts in node mode.
  bool forwardedSecure = false;
  // A front node passes the host, the client address and whether the client used TLS in these
  // headers. They replace the request's own values before any address check, so the filters below
  // see the forwarded client.
  if (FModule.NodeMode()) {
    const std::string host = request.RawHeaders().Values("Norva-Host");
    if (!host.empty()) request.SetHost(host);
    const std::string ip = request.RawHeaders().Values("Norva-remoteip");
    if (!ip.empty()) request.SetRemoteIP(ip);
    forwardedSecure = SameText(request.RawHeaders().Values("Norva-SSL"), "true");
  }
  // 5. Requests in progress (until this handler returns).
  TCountGuard inProgress(FModule.RequestsInProgressCounter());
  // Starts from the forwarded flag; an encrypted connection sets it later as well, and AnswerError
  // receives it for the restart URL.
  bool secure = forwardedSecure;
  try {
    // 6. Hooks (shutdown may have begun meanwhile).
    if (AnswerIfShuttingDown(FModule, response)) return;
    // When a hook throws without setting a status, the response gets 500; a status the hook
    // already set is kept. The exception is then passed on to AnswerError.
    const int statusBefore = response.ResponseNo();
    try {
      if (FModule.OnHTTPCommand) {
        bool handled = false;
        FModule.OnHTTPCommand(request, response, handled);
        if (handled) {
          DefaultContentType(response);
          return;
        }
      }
      if (FModule.OnHTTPDocument) {
        std::string doc = request.Document();
        // "/report/" reaches the hook as "report": one leading and one trailing "/" are removed.
        if (!doc.empty() && doc.front() == '/') doc.erase(0, 1);
        if (!doc.empty() && doc.back() == '/') doc.pop_back();
        std::vector<std::string> params;
        params.reserve(request.ParamCount());
        // The hook receives every parameter decoded by DecodeAppParam, in request order.
        for (size_t i = 0; i < request.ParamCount(); ++i) params.push_back(request.DecodeAppParam(request.RawParam(i)));
        bool handled = false;
        FModule.OnHTTPDocument(doc, params, handled, response, request);
        if (handled) {
          DefaultContentType(response);
          return;
        }
      }
    } catch (...) {
      if (response.ResponseNo() == statusBefore) response.SetResponseNo(500);
      throw;
    }
    // 7. Files.
    if (IsFileRequest(request)) {
      // Marked File, so the metrics guard leaves the byte count to the file handler.
      metrics.Kind = TNorvaRequestKind::File;
      if (FileHandler)
        FileHandler(request, response);
      else
        response.SetResponseNo(404);
      return;
    }
    // 8. Security, session dispatch (the cookies were collected with the
    // request's head).
    if (context && context->IsEncrypted()) secure = true;
    bool handled = false;
    // The lease is held until the release below; if DispatchToSession throws, the lease gives the
    // session back by itself.
    TNorvaSessionLease session = DispatchToSession(request, response, secure, handled, &metrics.Kind);
    // Read while the lease still holds the session.
    metrics.ControlPanel = session && session->IsControlPanel();
    // 9. Release the session.
    try {
      // Released explicitly so that a failure here is only logged as fatal and does not replace
      // the answer the session already wrote.
      session.Release();
    } catch (...) {
      FModule.HandleException(nullptr, std::current_exception(), "Fatal Error: ClearSessionBusy();");
    }
  } catch (...) {
    AnswerError(request, response, std::current_exception(), secure);
  }
}

// Turns a request into a control answer or a session answer. It returns the session's lease to the
// caller, or an empty lease when no session took part.
TNorvaSessionLease TNorvaRequestRouter::DispatchToSession(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response,
                                                          bool secure, bool& handled, TNorvaRequestKind* kind) {
  handled = false;
  // 1. Control commands (node mode).
  if (FModule.NodeMode()) {
    // The document is lowercased, argument included: "/Read_Status@3" gives command "read_status"
    // and argument "3".
    std::string doc = LowerCase(request.Document());
    if (!doc.empty() && doc[0] == '/') doc.erase(0, 1);
    std::string command = doc, argument;
    if (size_t at = doc.find('@'); at != std::string::npos) {
      command = doc.substr(0, at);
      argument = doc.substr(at + 1);
    }
    const std::string referer = LowerCase(request.Referer());
    // Requests for "server", or sent from a page whose URL ends in "server", are never control
    // commands, so control-panel traffic reaches its session.
    const std::string refSegment = referer.substr(referer.rfind('/') == std::string::npos ? 0 : referer.rfind('/') + 1);
    if (command != "server" && refSegment != "server") {
      std::string answer;
      if (ControlCommand(command, argument, answer)) {
        if (kind) *kind = TNorvaRequestKind::Control;
        // Control answers count their own bytes sent.
        FModule.Stats().BytesSent += static_cast<int64_t>(answer.size());
        response.SetResponseNo(200);
        response.SetContentText(answer);
        handled = true;
        // handled is set and the lease is empty, so the caller has nothing to release.
        return {};
      }
    }
  }
  // An Ajax request, or the document "HandleEvent" in any letter case, is an event; everything
  // else that reaches this point is a page.
  if (kind) {
    std::string_view doc = request.Document();
    if (!doc.empty() && doc[0] == '/') doc.remove_prefix(1);
    *kind = IsAjaxRequest(request) || SameText(doc, "HandleEvent") ? TNorvaRequestKind::Event : TNorvaRequestKind::Page;
  }
  // 2. Throttle: a slot among MaxRequests, until this operation ends. The
  // session gives it back while the request waits for an earlier one.
  TNorvaRequestSlot slot(FSlots, FModule.ServerLimits().MaxRequests);
  // 3. Find or create the session.
  TNorvaSessionLease session;
  try {
    // Runs while this call holds a throttle slot.
    session = GetNorvaGUISession(request, response, secure, handled);
  } catch (const ENorvaNodePurgedException&) {
    // A purged node answers with status 700 and creates no session.
    response.SetResponseNo(700);
    handled = true;
    return {};
  }
  // 4. Let it answer (an exception releases the session with the lease).
  if (session) session->HandleRequest(request, response);
  // 5. Frame embedding.
  switch (FModule.ExOptions().XFrameOptions) {
    // Set after the session has answered, so the header also goes out on session pages; uxoDefault
    // adds no header.
    case TNorvaXFrameOptions::uxoDeny:
      response.CustomHeaders().SetValues("X-Frame-Options", "DENY");
      break;
    case TNorvaXFrameOptions::uxoSameOrigin:
      response.CustomHeaders().SetValues("X-Frame-Options", "SAMEORIGIN");
      break;
    case TNorvaXFrameOptions::uxoDefault:
      break;
  }
  // The slot is given back on return, and the session is given back later by the caller.
  return session;
}

// Applies the address filter, strips the application path prefix, looks up the session by its
// identifier and, when none is found, admits and creates a new one. Every refusal throws or
// answers directly.
TNorvaSessionLease TNorvaRequestRouter::GetNorvaGUISession(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response,
                                                           bool secure, bool& handled) {
  handled = false;
  const std::string remoteIP = request.RemoteIP();
  // 1. Address filter.
  const bool refused = !FModule.WhiteIPList().empty() ? !ContainsText(FModule.WhiteIPList(), remoteIP)
                                                      : ContainsText(FModule.BlockedIPList(), remoteIP);
  // A non-empty white list admits only listed addresses and ignores the block list; otherwise only
  // addresses on the block list are refused. The refusal is sent with status 200 as a
  // page-replacement script, so the browser runtime shows the text.
  if (refused) {
    response.SetContentType("text/html; charset=utf-8");
    response.SetResponseNo(200);
    response.SetContentText(PageReplacementScript("<html>Access denied " + httptext::HtmlEscape(remoteIP) + ".</html>",
                                                  true, IsAjaxRequest(request)));
    handled = true;
    return {};
  }
  // 2. Files (only when called directly).
  if (IsFileRequest(request)) {
    if (FileHandler) FileHandler(request, response);
    handled = true;
    return {};
  }
  // 3. Application path prefix.
  const std::string& urlPath = FModule.UrlPath();
  // With urlPath "/app", "/app/main" becomes "/app/main/" and then "/main", and "/app" becomes
  // "/". "/application" does not match, because the prefix is compared with its trailing "/".
  if (!urlPath.empty() && urlPath != "/") {
    std::string doc = request.Document();
    if (doc.empty() || doc.back() != '/') doc += '/';
    if (doc.rfind(urlPath + "/", 0) == 0) {
      std::string rest = doc.substr(urlPath.size());
      if (rest != "/" && !rest.empty() && rest.back() == '/') rest.pop_back();
      request.SetDocument(rest);
    }
  }
  // 4. Thread binding, content type.
  TNorvaGUIServerModule::TThreadBinding binding(&FModule);
  response.SetContentType("text/html");
  response.SetCharSet(FModule.CharSet());
  // 5. Identifier.
  const std::string id = SessionIdFromParams(request.UnparsedParams());
  bool controlPanel = false;
  TNorvaSessionLease session;
  try {
    // 6. Lookup.
    bool mismatch = false;
    // With AllowMultiIP, FindSession gets an empty address instead of the client's; the mismatch
    // flag it sets is checked below.
    if (!id.empty())
      session =
          TNorvaSessionLease(FSessions, FSessions.FindSession(id, FModule.AllowMultiIP() ? "" : remoteIP, mismatch));
    // A control-panel session answers only the clients the panel admits;
    // to anyone else it does not exist.
    if (session && session->IsControlPanel() && !ControlPanelAdmits(request)) session = {};
    // A found session skips everything up to the final return.
    if (!session) {
      // 7. No session.
      if (mismatch)
        throw ENorvaSessionException(FModule.ServerMessages().InvalidSessionMessage + " (Session IP Address Mismatch)");
      std::string d = request.Document();
      if (!d.empty() && d[0] == '/') d.erase(0, 1);
      // "server" starts a control-panel session only when the panel is available, web monitoring
      // is allowed and the client is admitted. Its document is cleared so that it takes the
      // new-session path below.
      if (ControlPanelAvailable && SameText(d, "server") && FModule.AllowWebMonitor() && ControlPanelAdmits(request)) {
        d.clear();
        request.SetDocument("");
        controlPanel = true;
      }
      // Parameters are joined with CRLF, so "DUMMYTEST=1" is found as a substring of any
      // parameter; it, or the document DUMMYTEST, gets an empty 200 answer without a session.
      const std::string paramsText = [&] {
        std::string t;
        for (const std::string& p : request.Params()) t += p + "\r\n";
        return t;
      }();
      if (paramsText.find("DUMMYTEST=1") != std::string::npos || SameText(d, "DUMMYTEST")) {
        response.SetResponseNo(200);
        handled = true;
        return {};
      }
      // A non-empty document without a session is an error, which names the identifier when one
      // was sent and the URI otherwise.
      if (!d.empty()) {
        // No session class other than the GUI session is registered.
        if (!id.empty())
          throw ENorvaSessionException(FModule.ServerMessages().InvalidSessionMessage + " (Session not found: " + id +
                                       " )");
        throw ENorvaSessionException(FModule.ServerMessages().InvalidSessionMessage +
                                     " (Invalid URI: " + request.URI() + " )");
      }
      // 8. Admission of a new session. The place is reserved at once, so
      // that parallel first requests cannot together pass MaxSessions; the
      // refusals below give it back.
      struct TAdmission {
        // The destructor runs on every throw below, so a refused admission gives its reserved
        // place back.
        TNorvaSessionHost& host;
        bool reserved = false;
        ~TAdmission() {
          if (reserved) host.CancelReservation();
        }
      } admission{FSessions};
      {
        const int maxSessions = FModule.ServerLimits().MaxSessions;
        // While fewer than kMaxControlPanelSessions panel sessions exist, a new one reserves with
        // a maximum of 0 instead of MaxSessions.
        const bool exempt = controlPanel && FSessions.ControlPanelSessionCount() < kMaxControlPanelSessions;
        int count = 0;
        admission.reserved = FSessions.ReserveSession(exempt ? 0 : maxSessions, count);
        if (!admission.reserved) {
          FModule.Stats().LimitRefused(TNorvaLimitRefusal::MaxSessions);
          throw ENorvaGUIException("Can not create more sessions: [Max= " + std::to_string(maxSessions) +
                                   ", Current= " + std::to_string(count) + "]");
        }
        // Graphics-object counts exist only on the desktop platform this
        // limit was made for; here the count is 0 and never refuses.
      }
      const TNorvaSessionRestrict restrict = FModule.ServerLimits().SessionRestrict;
      // Control-panel sessions skip the per-address, per-browser and flood limits.
      if (!controlPanel) {
        if (restrict == TNorvaSessionRestrict::srOnePerIP) {
          // A new session from an address seen recently under its own address key is refused;
          // otherwise the address's older sessions are terminated so that the new one is its only
          // session.
          if (IsRecentKey(remoteIP, 5000)) {
            FModule.Stats().LimitRefused(TNorvaLimitRefusal::OnePerIP);
            throw ENorvaGUIException("Server Limit Exceeded: One Session Per IP Address.");
          }
          FSessions.TerminateSessionsOfAddress(remoteIP);
        } else if (restrict == TNorvaSessionRestrict::srOnePerPC) {
          const std::string previous = request.Cookies().Value("NORVA_GUI_SESSION_ID");
          // The check is for the cookie's presence, so even an empty cookie value leads to a
          // termination attempt.
          if (request.Cookies().GetCookieIndex("NORVA_GUI_SESSION_ID") >= 0) {
            // Not a refusal: the older session of the browser gives way.
            FModule.Stats().LimitRefused(TNorvaLimitRefusal::OnePerPC);
            FSessions.TerminateSessionById(previous);
          }
        }
        const int flood = FModule.ServerLimits().AntiFloodPerIP;
        // The "NEW_" prefix keeps the flood key apart from the one-per-address key of the same
        // address.
        if (flood > 0 && IsRecentKey("NEW_" + remoteIP, flood)) {
          FModule.Stats().LimitRefused(TNorvaLimitRefusal::Flood);
          throw ENorvaGUIException("Session flood detected, IP: " + remoteIP);
        }
        // A phone or tablet would be sent to the mobile entry here; this
        // application registers no mobile main form, so it never happens.
      }
      admission.reserved = false;  // CreateSession uses the reservation up, also when it fails
      session = TNorvaSessionLease(FSessions, FSessions.CreateSession(remoteIP, controlPanel, true));
      // The facts are set once, right after creation, as the interface requires.
      TNorvaSessionStartFacts facts;
      facts.Secure = secure;
      facts.ScriptName = request.ParamValue("SCRIPT_NAME");
      facts.UrlPath = urlPath;
      facts.Host = UrlHost(request);
      facts.ForwardedFor = ForwardedClient(request);
      facts.ControlPanel = controlPanel;
      // Only the exact value "1" counts.
      facts.FullTimeout = request.RawHeaders().Values("NORVA_STRESS_TEST") == "1";
      session->SetStartFacts(facts);
      if (restrict == TNorvaSessionRestrict::srOnePerIP) IsRecentKey(remoteIP, 0);
    }
  } catch (...) {
    // Only failures on the way to a control-panel session are logged here; all others are logged
    // by AnswerError.
    if (controlPanel) FModule.Log("GetNorvaGUISession", ExceptionMessage(std::current_exception()));
    throw;  // the lease releases a session already obtained
  }
  // Reached both for a found session and a newly created one.
  handled = true;
  return session;
}

bool TNorvaRequestRouter::ControlPanelAdmits(const TIdHTTPRequestInfo& request) {
  // Without an access check, every client is admitted.
  if (!ControlPanelAccess || ControlPanelAccess(request)) return true;
  // Named like a session's log lines: the address, then the client a proxy names.
  const std::string forwarded = ForwardedClient(request);
  // Names the client as "address" or "address,forwarded-client".
  FModule.Log(forwarded.empty() ? request.RemoteIP() : request.RemoteIP() + "," + forwarded,
              "Server monitor refused: the client is not admitted.");
  return false;
}

void TNorvaRequestRouter::LogRequestException(std::exception_ptr error, const std::string& category) {
  // Refusals come in floods (100,000 refused new sessions are 100,000 equal
  // messages): the first of a kind is handled and logged, the repeats within
  // the filter's interval only counted and then summarised in one line.
  // Session exceptions are logged only when the logger options ask for it,
  // and their messages name the session: they are not counted here.
  if (IsSessionException(error)) {
    FModule.HandleException(nullptr, error, category);
    return;
  }
  std::vector<TNorvaLogRepeatFilter::TLine> summaries;
  // Summaries of repeats that were held back are logged first, even when this exception is itself
  // held back.
  const bool admit = FRepeatFilter.Admit(category, ExceptionMessage(error), summaries);
  for (const auto& line : summaries) FModule.Log(line.Category, line.Message);
  if (admit) FModule.HandleException(nullptr, error, category);
}

void TNorvaRequestRouter::AnswerError(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response,
                                      std::exception_ptr error, bool secure) {
  // 1. Log.
  LogRequestException(error, request.RemoteIP());
  const std::string message = ExceptionMessage(error);
  const bool sessionError = IsSessionException(error);
  const bool ajax = IsAjaxRequest(request);
  // 2. Reload script for a browser runtime whose session has gone.
  bool haveAnswer = false;
  std::string answer;
  // A session error in an Ajax request, with restart-on-timeout enabled, makes the browser load
  // its Referer again. A repeat for the same identifier within IsRecentKey's interval gets an
  // empty string literal instead, so one lost session triggers one reload.
  if (sessionError && ajax && FModule.HasOption(TNorvaServerOption::soRestartSessionOnTimeout)) {
    const std::string id = SessionIdFromParams(request.UnparsedParams());
    haveAnswer = true;
    if (IsRecentKey(id, 300000))
      answer = "\"\"";
    else
      answer = "_clat_();window.onunload=null;window.onbeforeunload=null;window.location=" +
               QuoteJSLiteral(request.Referer()) + ";";
  }
  // 3./4. Page.
  if (response.ResponseNo() == 200) {
    // The prepared script or page is used only when the status is still 200; any other status gets
    // the plain HTML text below.
    if (haveAnswer) {
      response.SetContentText(answer);
    } else {
      // The session template or the general template is chosen by exception type. Its
      // [###message###] and [###url###] placeholders get the HTML-escaped message and restart URL;
      // with an empty template the message alone is wrapped in an <html> page.
      const std::string& tmpl =
          sessionError ? FModule.ServerMessages().InvalidSessionTemplate : FModule.ServerMessages().ExceptionTemplate;
      if (tmpl.empty()) {
        response.SetContentText(PageReplacementScript(message, false, ajax));
      } else {
        std::string page = httptext::ReplaceAllText(tmpl, "[###message###]", httptext::HtmlEscape(message));
        page = httptext::ReplaceAllText(page, "[###url###]", httptext::HtmlEscape(RestartURL(request, secure)));
        response.SetContentText(PageReplacementScript(page, true, ajax));
      }
    }
  } else {
    // The message is HTML-escaped and sent as a bare page, since no script runs for a non-200
    // answer.
    response.SetContentText("<html> " + httptext::HtmlEscape(message) + " </html>");
  }
  // 5.
  DefaultContentType(response);
}

}  // namespace norva
