#pragma once
// TNorvaGUISession: one browser page. Admits the page's requests, orders its
// event requests by sequence number (with recovery from lost and repeated
// requests), dispatches them to the initial page, to files or to registered
// objects, and builds the answer from the script collected meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_session.h"
#include "platform/critical_section.h"
#include "server/hosted_session.h"
#include "server/server_options.h"
#include "session/ext_thread.h"
#include "session/response_cache.h"
#include "session/session_application.h"

namespace norva {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TNorvaGUIServerModule;
class TNorvaGUISessionManager;

// Requests of one session that may be pending (waiting or running) at once;
// a further request is refused at once with kPendingLimitStatus. The browser
// runtime keeps at most norvaSyncObj.maxInFlight (4) event requests under way,
// below this limit, and retries a refused request (norvaSyncObj.maxRetries,
// 30, on norvaSyncObj.pendingLimitStatus) in web/src/sync/00_transport.js.
constexpr int kMaxPendingRequests = 5;
// "Too Many Requests", empty body: the runtime retries it, unlike 503, which
// means the session or the server has ended (runtime: pendingLimitStatus).
constexpr int kPendingLimitStatus = 429;

class TNorvaGUISession : public TExtThread, public TNorvaManagedSession {
public:
  // Creates the application of a new session (nullptr: a session without forms).
  using TApplicationFactory = std::function<std::unique_ptr<TNorvaSessionApplication>(TNorvaGUISession&)>;
  static TApplicationFactory ApplicationFactory;
  // Post-request step for every answer (compression); statistics are counted here.
  static std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)> PostRequestHook;

  TNorvaGUISession(TNorvaGUIServerModule& module, TNorvaGUISessionManager* manager, TNorvaGUISessions* owner,
                   const std::string& id, const std::string& remoteIP, bool controlPanel);
  // Teardown: waits for pending requests and the worker, logs the end,
  // frees the application and queues the cache folder for deletion.
  ~TNorvaGUISession() override;

  // TNorvaHostedSession
  void SetStartFacts(const TNorvaSessionStartFacts& facts) override;
  void HandleRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) override;

  // Ends the session from another thread: its next request is not handled
  // but answered with the termination page (reason "Terminated By User.").
  void EndOnNextRequest() { FEndOnNextRequest.store(true); }
  bool EndingOnNextRequest() const { return FEndOnNextRequest.load(); }
  // Requests handed to this session, and when it was created.
  int64_t RequestCount() const { return FRequestCount.load(); }
  std::chrono::steady_clock::time_point Created() const { return FCreated; }

  // TNorvaManagedSession
  bool IsTerminated() const override;
  bool CallSessionTimeoutHandler(int32_t& extendTimeoutMs) override;
  void RunQueuedEvent(const TNorvaSessionEvent& event) override;
  void HandleWorkerException(std::exception_ptr error, const std::string& context) override;

  // Adds one statement to the answer of the current request: trimmed of
  // blanks and control characters; nothing when empty; ";" added unless it
  // ends in ";" or "/".
  void AppendScript(const std::string& text);
  // Replaces Response by text ("@@@" in front unless raw); during a data
  // request the script produced so far is kept for the next AJAX answer.
  void SetResponse(const std::string& text, bool raw);
  // Header by CGI-style name ("HTTP_ACCEPT_LANGUAGE").
  std::string GetRequestHeader(const std::string& name) const override;
  // The error entry: reports an exception of an event or page.
  void HandleError(std::exception_ptr error, const std::string& message = std::string());
  // Error lines collected by form code; shown at the end of the request.
  void AddErrorLine(const std::string& line) { FErrorLines.push_back(line); }
  // Marks the session terminated (the request ends with the termination
  // answer); with a login form class the page starts afresh instead.
  void Logout();
  // Ends the session with an answer that loads the application anew.
  void Restart();
  // Termination with a message and an optional page template.
  void Terminate(const std::string& message = std::string(), const std::string& pageTemplate = std::string());

  // Session-side wait of a blocking dialog: runs worker steps until the
  // browser's next event has run.
  void ProcessEventQueue();

  TNorvaGUIServerModule& Module() const { return FModule; }
  TNorvaSessionApplication* Application() const { return FApplication.get(); }
  TIdHTTPResponseInfo* CurrentResponse() const { return FCurrentResponse; }
  const TIdHTTPRequestInfo* CurrentRequest() const { return FCurrentRequest; }
  // Decoded value of a parameter of the current request (name compared
  // decoded and without regard to case; "_fp_" is given raw); "" when absent.
  std::string EventParam(const std::string& name) const;
  // The value of the first line of EventParams named exactly name (a piece
  // without "=" matches by its whole text and has an empty value), into
  // value; false when there is none. Decodes only that value (and names that
  // carry escapes), without building the list.
  bool FindEventParam(std::string_view name, std::string& value) const;
  // Every parameter of the current request as a "name=value" line, decoded the
  // way EventParam decodes them; "_fp_" and pieces without "=" stay raw. Made
  // on demand: the request keeps only its text and an index.
  std::vector<std::string> EventParams() const;
  // Whether the calling thread is the session's worker (synchronous
  // operations), whose handlers may outlive the request that started them.
  bool OnOwnWorker() const;
  const std::string& RestartURL() const { return FRestartURL; }
  std::string StartURL() const;
  bool IsDataRequest() const { return FIsData; }
  bool IsPageRendered() const;
  int64_t IdleMs() const { return FIdleTotalMs; }
  const TNorvaSessionStartFacts& StartFacts() const { return FFacts; }
  // The client behind a proxy, as the first request named it ("" without one).
  const std::string& ForwardedFor() const { return FFacts.ForwardedFor; }
  // How session log lines name the client: the address, then "," and the
  // forwarded address when there is one.
  std::string LogAddress() const;
  int LastSequence() const { return FLastSequence; }
  const TNorvaResponseCache& ResponseCache() const { return FCache; }
  std::string CacheFolder() const { return FCacheFolder; }
  // Layout-suspension counter (reset per request; see the after-handling step).
  int LayoutSuspension = 0;

private:
  enum class TDecision { Wait, Process, Finished };
  struct TSeqFields;
  class TPendingRequest;
  class TLockTurn;
  class TScriptBufferLoan;

  void Log(const std::string& message) const;
  void PostRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  void OrderedProcessing(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  TDecision Decide(const TSeqFields& f, int64_t arrivalTick, std::string& timeoutText, TIdHTTPResponseInfo& response,
                   bool& taken);
  void UpdateHighestArrival(int received);
  void Process(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response, const TSeqFields& f);
  void DetachRequest();
  // The lookup behind EventParam (ignoreCase, pieces with "=" only) and
  // FindEventParam (exact, every piece).
  bool FindParam(std::string_view name, bool ignoreCase, std::string& value) const;
  void CoreDispatch(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  // Forgets the sequence numbers and cached answers of the previous page.
  void RestartSequence();
  bool BeforeHandling(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  void HandleEvent();
  void ServeProgramFile(const std::string& path, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  void AfterHandling(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  std::string TerminationScript();
  std::string RestartScript();
  // The messages of the session: the main module's, else the server module's.
  const TNorvaServerMessages& Messages() const;
  std::string ExecUrlPage(const std::string& url) const;
  void PulseCompletion();

  TNorvaGUIServerModule& FModule;
  TNorvaGUISessionManager* FManager;
  std::unique_ptr<TNorvaSessionApplication> FApplication;
  TNorvaSessionStartFacts FFacts;

  TNorvaCriticalSection FLock;  // held while a request is processed
  // Completion: waiting requests re-check whenever a request leaves the lock;
  // the destructor waits here for the pending count to reach 0.
  std::mutex FCompletionMutex;
  std::condition_variable FCompletion;
  uint64_t FCompletionGeneration = 0;

  // Sequence state (under FLock, except the highest arrival).
  int FCurrentSeq = -1;
  int FLastSequence = -1;
  std::atomic<int> FHighestArrival{-1};
  int FFailedExpected = -1;
  int FFailureCount = 0;
  int64_t FFirstFailureTick = 0;
  const int FAjaxTimeout;
  const int FRecoverFailureTimeout;
  const bool FRecovery, FLogEnabled, FDetailedLog, FFullSequenceLog;
  bool FShowAjaxErrors = true;

  std::string FCacheFolder;  // <cache>/<id>/
  TNorvaResponseCache FCache;
  std::string FRestartURL;
  std::string FStartDocument;

  // Per-request state.
  TIdHTTPResponseInfo* FCurrentResponse = nullptr;
  bool FBase64 = false;
  bool FErrorShown = false;
  bool FFullPage = false;
  bool FTerminationAnswer = false;
  std::atomic<bool> FEndOnNextRequest{false};
  std::atomic<int64_t> FRequestCount{0};
  const std::chrono::steady_clock::time_point FCreated = std::chrono::steady_clock::now();
  bool FRestart = false;
  std::vector<std::string> FErrorLines;
  std::string FDeferredError;
  std::string FSetAside;  // script of a data request, sent before the next AJAX answer
  std::string FTerminationMessage, FTerminationTemplate;
  bool FFirstAjaxDone = false;
  int64_t FIdleTotalMs = 0;
  int64_t FIdleClock = 0;
};

}  // namespace norva
