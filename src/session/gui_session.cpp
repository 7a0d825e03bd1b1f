#include "session/gui_session.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>

#include "core/session_manager.h"
#include "core/session_worker_thread.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "http/http_text.h"
#include "http/uri.h"
#include "platform/blocking_scope.h"
#include "server/exceptions.h"
#include "server/file_server.h"
#include "server/folders.h"
#include "server/mime_table.h"
#include "server/request_router.h"
#include "server/request_slots.h"
#include "server/server_module.h"
#include "server/server_stats.h"
#include "session/base64.h"
#include "session/current_session_binding.h"
#include "session/event_target.h"
#include "session/ext_registered_object.h"
#include "session/main_module.h"
#include "server/js_text.h"

namespace norva {

using httptext::SameText;

TNorvaGUISession::TApplicationFactory TNorvaGUISession::ApplicationFactory;
std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)> TNorvaGUISession::PostRequestHook;

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Raw value of a parameter in an "&"-separated text ("" when absent).
std::string RawParam(const std::string& text, const std::string& name) {
  return std::string(TIdHTTPRequestInfo::FindRawParam(text, name));
}

// The value of "_seq_" (hexadecimal) in seq: -1 when absent or not a number
// (no ordering). Returns false for a number beyond the 32-bit signed range:
// such a request is refused, never run out of order.
bool ParseHexSequence(const std::string& s, int& seq) {
  seq = -1;
  if (s.empty()) return true;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return true;
  uint64_t value = 0;
  for (char c : s) {
    value = value * 16 +
            static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    if (value > static_cast<uint64_t>(INT32_MAX)) return false;
  }
  seq = static_cast<int>(value);
  return true;
}

bool IsAbort(std::exception_ptr e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool IsAjaxHeader(const TIdHTTPRequestInfo& request) { return TNorvaRequestRouter::IsAjaxRequest(request); }

bool IsMultipart(const TIdHTTPRequestInfo& request) {
  return httptext::StartsText("multipart/form-data", request.ContentType());
}

const char* const kIgnorableEvents[] = {"hide",         "close",           "beforeclose", "timer",      "move",
                                        "resize",       "deactivate",      "maximize",    "vpsize",     "activate",
                                        "celldblclick", "cellclick",       "select",      "blurchange", "blur",
                                        "focus",        "activeitemchange"};

bool IsIgnorableEvent(const std::string& evt) {
  for (const char* e : kIgnorableEvents)
    if (evt == e) return true;
  return false;
}

}  // namespace

// One pending request of the session, counted for the guard's lifetime.
// The limit is checked and the request counted in one step, so that parallel
// requests cannot pass it together. Multipart uploads are counted but never
// refused.
class TNorvaGUISession::TPendingRequest {
public:
  TPendingRequest(TNorvaGUISession& session, bool exempt) : FSession(session) {
    int n = session.FPendingCount.load();
    do {
      if (!exempt && n >= kMaxPendingRequests) return;
    } while (!session.FPendingCount.compare_exchange_weak(n, n + 1));
    FCounted = true;
  }
  ~TPendingRequest() {
    if (!FCounted) return;
    {
      // Under the completion mutex: the destructor of the session waits for 0.
      std::lock_guard<std::mutex> g(FSession.FCompletionMutex);
      --FSession.FPendingCount;
    }
    FSession.FCompletion.notify_all();
  }
  TPendingRequest(const TPendingRequest&) = delete;
  TPendingRequest& operator=(const TPendingRequest&) = delete;
  bool Admitted() const { return FCounted; }

private:
  TNorvaGUISession& FSession;
  bool FCounted = false;
};

// One turn at the session lock: entered for the guard's lifetime; leaving it
// wakes the waiting requests of the session to check again, unless the turn
// only found that its own request has to wait. Such a turn changes nothing
// the others wait for, and waiters that woke themselves and each other with
// every check would spin instead of waiting.
class TNorvaGUISession::TLockTurn {
public:
  explicit TLockTurn(TNorvaGUISession& session) : FSession(session) {
    if (FSession.FLock.TryEnter()) return;
    TNorvaBlockingScope Blocking;  // another request of the session holds it
    FSession.FLock.Enter();
  }
  ~TLockTurn() {
    FSession.FLock.Leave();
    if (FWakeWaiters) FSession.PulseCompletion();
  }
  TLockTurn(const TLockTurn&) = delete;
  TLockTurn& operator=(const TLockTurn&) = delete;
  void LeaveQuietly() { FWakeWaiters = false; }

private:
  TNorvaGUISession& FSession;
  bool FWakeWaiters = true;
};

struct TNorvaGUISession::TSeqFields {
  int Received = -1;
  bool Repeat = false;
  bool Multipart = false;
  std::string Event;
  std::string SeqText;  // decimal, for log lines
};

TNorvaGUISession::TNorvaGUISession(TNorvaGUIServerModule& module, TNorvaGUISessionManager* manager,
                                   TNorvaGUISessions* owner, const std::string& id, const std::string& remoteIP,
                                   bool controlPanel)
    : TNorvaManagedSession(owner, id, remoteIP, module.SessionTimeout()),
      FModule(module),
      FManager(manager),
      FAjaxTimeout(module.AjaxTimeout()),
      FRecoverFailureTimeout(module.AjaxTimeout() * 3 / 2),
      FRecovery(module.ConnectionFailureRecovery().Enabled),
      FLogEnabled(FRecovery && module.ConnectionFailureRecovery().LogEnabled),
      FDetailedLog(FLogEnabled && module.ConnectionFailureRecovery().DetailedLog),
      FFullSequenceLog(FLogEnabled && module.ConnectionFailureRecovery().FullSequenceLog),
      FCacheFolder(module.Folders().SessionCachePath(id)),
      FCache(FCacheFolder + "_SEQ/", [this](const std::string& line) { Log(line); }) {
  TIdExtSession::FSessionId = id;
  TIdExtSession::FRemoteHost = remoteIP;
  const int full = module.SessionTimeout();
  int timeout = full;
  if (controlPanel) {
    timeout = 60000;
  } else if (module.HasOption(TNorvaServerOption::soWipeShadowSessions) && !module.DebuggerPresent()) {
    timeout = 30000;
    SetTerminationReason(trShadow);
  }
  SetSessionTimeout(timeout < full ? timeout : full);
  TIdExtSession::FSessionTimeout = SessionTimeout();
  TNorvaManagedSession::SetControlPanel(controlPanel);
  const auto& suppress = module.SuppressErrors();
  FShowObjectErrors = suppress.count(TNorvaSuppressError::errObjectNotFound) == 0;
  FShowAjaxErrors = suppress.count(TNorvaSuppressError::errAjax) == 0;
  CharSet = module.CharSet();
  // The cache folder and its _SEQ folder are created when a file is first
  // written into them, so that an idle session costs no disk entries.
  FApplication = ApplicationFactory ? ApplicationFactory(*this) : nullptr;
  if (!FApplication) FApplication = std::make_unique<TNorvaSessionApplication>();
  // "Created." is logged with the facts of the creating request (SetStartFacts),
  // so that the line names the forwarded address as well.
  ++module.Stats().SessionsCreated;
  if (controlPanel) ++module.Stats().ControlPanelSessionsCreated;
}

TNorvaGUISession::~TNorvaGUISession() {
  try {
    SetTerminated();
    PulseCompletion();
    if (FManager) FManager->ReleaseSessionWorker(this, true);
    {
      TNorvaBlockingScope Blocking;
      std::unique_lock<std::mutex> l(FCompletionMutex);
      FCompletion.wait(l, [this] { return FPendingCount.load() == 0; });
    }
    FModule.Stats().SessionEnded(TerminationReason(), IsControlPanel());
    if (FModule.HasOption(TNorvaServerOption::soLogSessionTerminate))
      Log("Session <" + SessionIdentifier() + "> Terminated. Reason: " + TerminationReasonText(TerminationReason()));
    {
      TCurrentSessionBinding binding(this);
      FApplication.reset();
    }
    // Emptied first: with no answers in memory no other session's request
    // can spill one into the folder after the eraser has taken it away.
    FCache.Clear();
    if (FManager) FManager->CacheEraser().QueueErase(SessionIdentifier());
  } catch (const std::exception& e) {
    Log(std::string("Exception raised while destroying session: ") + e.what());
    FModule.HandleException(nullptr, std::current_exception(), TNorvaManagedSession::FRemoteHost);
  }
}

void TNorvaGUISession::Log(const std::string& message) const { FModule.Log(LogAddress(), message); }

std::string TNorvaGUISession::LogAddress() const {
  const std::string& address = TNorvaManagedSession::FRemoteHost;
  return FFacts.ForwardedFor.empty() ? address : address + "," + FFacts.ForwardedFor;
}

void TNorvaGUISession::SetStartFacts(const TNorvaSessionStartFacts& facts) {
  FFacts = facts;
  if (FModule.HasOption(TNorvaServerOption::soLogSessionCreate)) Log("Session <" + SessionIdentifier() + "> Created.");
  std::string base = facts.ScriptName;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += facts.UrlPath;
  if (base.empty() || base.back() != '/') base += '/';
  FBasePath = base;
  if (facts.FullTimeout) {
    SetSessionTimeout(FModule.SessionTimeout());
    TIdExtSession::FSessionTimeout = SessionTimeout();
  }
}

bool TNorvaGUISession::IsTerminated() const {
  return TNorvaManagedSession::IsTerminated() || (FApplication && FApplication->TerminateRequested());
}

bool TNorvaGUISession::IsPageRendered() const { return FApplication && FApplication->PageRendered(); }

bool TNorvaGUISession::CallSessionTimeoutHandler(int32_t& extendTimeoutMs) {
  TCurrentSessionBinding binding(this);
  return FApplication && FApplication->SessionTimeout(*this, extendTimeoutMs);
}

void TNorvaGUISession::RunQueuedEvent(const TNorvaSessionEvent& event) {
  TCurrentSessionBinding binding(this);
  if (event.Target) event.Target(event.EventName);
}

void TNorvaGUISession::HandleWorkerException(std::exception_ptr error, const std::string& context) {
  TCurrentSessionBinding binding(this);
  if (context.empty())
    HandleError(error);
  else
    HandleError(error, context + ": " + ExceptionMessage(error));
}

void TNorvaGUISession::PulseCompletion() {
  {
    std::lock_guard<std::mutex> g(FCompletionMutex);
    ++FCompletionGeneration;
  }
  FCompletion.notify_all();
}

// ---- request entry ----

void TNorvaGUISession::HandleRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  ++FRequestCount;
  try {
    if (AnswerIfShuttingDown(FModule, response)) {
      // Nothing more: the answer is the server's.
    } else if (IsTerminated()) {
      ScheduleTermination(2, TerminationReason());
      response.SetContentText("");
    } else {
      OrderedProcessing(request, response);
    }
  } catch (...) {
    PostRequest(request, response);
    throw;
  }
  PostRequest(request, response);
}

void TNorvaGUISession::PostRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  if (response.ContentText().empty() && !response.ContentStream() && !response.HasContentLength())
    response.SetContentLength(0);
  if (PostRequestHook) PostRequestHook(request, response);
  int64_t sent = static_cast<int64_t>(response.ContentText().size());
  if (response.ContentStream()) sent += response.ContentStream()->Size();
  FModule.Stats().BytesSent += sent;
  if (IsControlPanel()) FModule.Stats().ControlPanelBytesSent += sent;
}

void TNorvaGUISession::UpdateHighestArrival(int received) {
  if (received < 0) return;
  int expected = received - 1;
  FHighestArrival.compare_exchange_strong(expected, received);
}

void TNorvaGUISession::OrderedProcessing(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  const int64_t arrival = SteadyMs();
  TSeqFields f;
  f.Multipart = IsMultipart(request);
  const std::string& raw = f.Multipart ? request.QueryParams() : request.UnparsedParams();
  // The request's own parameter text is looked up through its index of
  // pieces; an upload's query is scanned.
  const auto seqParam = [&](const std::string& name) {
    return f.Multipart ? RawParam(raw, name) : std::string(request.RawParamValue(name));
  };
  const bool sequenceFits = ParseHexSequence(seqParam("_seq_"), f.Received);
  f.Repeat = seqParam("_f_") == "1";
  f.Event = TIdURI::URLDecode(request.RawParamValue("Evt"), request.CharSet());
  f.SeqText = std::to_string(f.Received);
  const std::string& id = SessionIdentifier();
  if (!sequenceFits) {
    // Given up at once: the runtime drops a request answered "F".
    response.SetResponseNo(401);
    response.SetContentText("F");
    return;
  }
  const TPendingRequest pending(*this, f.Multipart);
  if (!pending.Admitted()) {
    response.SetResponseNo(kPendingLimitStatus);
    response.SetContentText("");
    return;
  }
  UpdateHighestArrival(f.Received);
  if (FFullSequenceLog) Log("iSeq: Id: " + f.SeqText + ", Evt: " + f.Event + ", [" + id + "]");
  if (f.Repeat) ++FModule.Stats().RetriedRequests;
  if (f.Repeat && FLogEnabled) {
    std::string line = "Failed Sequence Recovery: SeqId: " + f.SeqText + ", Event: " + f.Event;
    if (FDetailedLog) {
      const std::string fs = RawParam(raw, "_fs_");
      line += ", Status: " + (fs.empty() ? std::string("0") : fs) + ", StatusText: \"" +
              TIdURI::URLDecode(RawParam(raw, "_fst_"), request.CharSet()) + "\"" +
              ", TimedOut: " + (RawParam(raw, "_ft_") == "true" ? "true" : "false") +
              ", cQs: f:" + TIdURI::URLDecode(RawParam(raw, "_qf_")) +
              ", s:" + TIdURI::URLDecode(RawParam(raw, "_qs_")) + ", a:" + TIdURI::URLDecode(RawParam(raw, "_qa_")) +
              ", r:" + TIdURI::URLDecode(RawParam(raw, "_qr_"));
    }
    Log(line);
  }
  std::string timeoutText;
  for (;;) {
    uint64_t generation;
    {
      std::lock_guard<std::mutex> g(FCompletionMutex);
      generation = FCompletionGeneration;
    }
    bool finished = true;
    {
      TLockTurn turn(*this);
      bool taken = false;
      // A terminated session answers like a server that shuts down.
      if (AnswerIfShuttingDown(FModule, response) || IsTerminated()) {
        response.SetResponseNo(kShutdownStatus);
        if (FFullSequenceLog || f.Repeat) Log("Aborted");
      } else {
        UpdateHighestArrival(f.Received);
        FCurrentSeq = f.Received;
        TDecision d = Decide(f, arrival, timeoutText, response, taken);
        if (d == TDecision::Process) {
          if (FFullSequenceLog || f.Repeat) Log("Processing: Id: " + f.SeqText + ", Evt: " + f.Event);
          Process(request, response, f);
          taken = true;
          if (FFullSequenceLog || f.Repeat) Log("Processed: Id: " + f.SeqText + ", Evt: " + f.Event + ", [" + id + "]");
        }
        finished = d != TDecision::Wait;
        if (!finished) turn.LeaveQuietly();
      }
      if (taken && f.Received != -1 && f.Received > FLastSequence) {
        FLastSequence = f.Received;
        if (FFullSequenceLog) Log("FLastSequence set:" + std::to_string(FLastSequence));
      }
    }
    if (finished) return;
    // Waiting for an earlier request of the session: the request slot goes
    // back meanwhile, so that waiting requests cannot hold the slots other
    // sessions need (the pause takes one again, after the mutex is left).
    const TNorvaRequestSlot::TPause pause;
    TNorvaBlockingScope Blocking;
    std::unique_lock<std::mutex> l(FCompletionMutex);
    FCompletion.wait_for(l, std::chrono::milliseconds(20), [&] { return FCompletionGeneration != generation; });
  }
}

TNorvaGUISession::TDecision TNorvaGUISession::Decide(const TSeqFields& f, int64_t arrival, std::string& timeoutText,
                                                     TIdHTTPResponseInfo& response, bool& taken) {
  const int received = f.Received;
  if (received == -1) return TDecision::Process;
  std::string cached;
  if (FRecovery && FCache.Lookup(received, cached)) {
    response.SetResponseNo(200);
    response.SetContentText(cached);
    ++FModule.Stats().CachedAnswers;
    if (FLogEnabled) Log("Sequence sent from cache: " + timeoutText + " SeqId: " + f.SeqText);
    return TDecision::Finished;
  }
  const int expected = FLastSequence + 1;
  if (received <= expected) return TDecision::Process;
  const int64_t now = SteadyMs();
  const int64_t elapsed = now - arrival;
  if (!FRecovery) {
    if (elapsed > 10000 && FPendingCount.load() == 1) return TDecision::Process;
    if (elapsed > FAjaxTimeout) {
      Log("Internal Error: SEQ WAIT TIMEOUT: " + std::to_string(elapsed) + " ms");
      return TDecision::Process;
    }
    return TDecision::Wait;
  }
  const int64_t limit = expected <= FHighestArrival.load() ? FAjaxTimeout : (f.Repeat ? 2000 : 10000);
  if (elapsed <= limit) return TDecision::Wait;
  timeoutText = "TDiff:" + std::to_string(elapsed) + ", Event: " + f.Event + ", Expected: " + std::to_string(expected) +
                ", Received: " + f.SeqText + ", [" + SessionIdentifier() + "]";
  if (FLogEnabled) Log((f.Repeat ? "Failed Sequence Recovery : " : "Sequence Error Timeout : ") + timeoutText);
  if (expected == FFailedExpected) {
    ++FFailureCount;
  } else {
    FFailedExpected = expected;
    FFirstFailureTick = now;
    FFailureCount = 0;
    if (FLogEnabled) Log("Failed Sequence Reset to: " + std::to_string(expected));
  }
  const int64_t failTime = now - FFirstFailureTick;
  if (FFailureCount > 31 || failTime > FRecoverFailureTimeout) {
    if (FLogEnabled)
      Log("Missing Sequence: Exp:" + std::to_string(expected) + ", TDiff:" + std::to_string(failTime) + "/" +
          std::to_string(FRecoverFailureTimeout) + ", FCnt:" + std::to_string(FFailureCount));
    FLastSequence = expected;
    ++FModule.Stats().SequenceRecoveries;
    response.SetResponseNo(401);
    response.SetContentText("F");
    taken = true;
    return TDecision::Finished;
  }
  response.SetResponseNo(401);
  response.SetContentText("");
  if (FDetailedLog)
    Log("Rejected Sequence : " + f.SeqText + ", Expected: " + std::to_string(expected) +
        ", RecoverFailureTimeout: " + std::to_string(FRecoverFailureTimeout) + ", FTime: " + std::to_string(failTime));
  return TDecision::Finished;
}

void TNorvaGUISession::Process(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response, const TSeqFields& f) {
  const bool ajax = IsAjaxHeader(request) || request.RawParamValue("Ajax") == "1";
  if (FRestartURL.empty() && ajax)
    FRestartURL = !FModule.UrlReferer().empty() ? FModule.UrlReferer() : request.Referer();
  if (FStartDocument.empty()) FStartDocument = request.Document();
  FCurrentRequest = &request;
  FCurrentResponse = &response;
  FIsUpload = f.Multipart;
  FIsData = f.Event == "data";
  try {
    CoreDispatch(request, response);
  } catch (...) {
    DetachRequest();
    throw;
  }
  DetachRequest();
}

void TNorvaGUISession::DetachRequest() {
  FCurrentRequest = nullptr;
  FCurrentResponse = nullptr;
}

// ---- core dispatch ----

void TNorvaGUISession::RestartSequence() {
  FLastSequence = -1;
  FHighestArrival = -1;
  FFailedExpected = -1;
  FFailureCount = 0;
  FCache.Clear();
}

// The script buffer of a request grows to the size of its answer. A buffer of
// the thread lends it that capacity from one request to the next, so that an
// answer is not built through a dozen reallocations, while between requests
// the session holds no buffer at all (ReleaseScript). A thread that processes
// a request inside another one's (none does today) builds in its own buffer.
class TNorvaGUISession::TScriptBufferLoan {
public:
  explicit TScriptBufferLoan(TNorvaGUISession& session) : FSession(session), FLent(!tLent) {
    FSession.Response.clear();
    if (!FLent) return;
    tLent = true;
    tBuffer.clear();
    FSession.Response.swap(tBuffer);
  }
  ~TScriptBufferLoan() {
    if (FLent) {
      // Whatever buffer Response holds now (an error answer may have replaced
      // it) goes back to the thread, unless it grew beyond what is worth keeping.
      FSession.Response.swap(tBuffer);
      tBuffer.clear();
      if (tBuffer.capacity() > kMaxKeptCapacity) std::string().swap(tBuffer);
      tLent = false;
    }
    FSession.ReleaseScript();
  }
  TScriptBufferLoan(const TScriptBufferLoan&) = delete;
  TScriptBufferLoan& operator=(const TScriptBufferLoan&) = delete;

private:
  // A bootstrap page is about 12 KB, an event's answer a few.
  static constexpr size_t kMaxKeptCapacity = 64 * 1024;
  static thread_local std::string tBuffer;
  static thread_local bool tLent;
  TNorvaGUISession& FSession;
  const bool FLent;
};

thread_local std::string TNorvaGUISession::TScriptBufferLoan::tBuffer;
thread_local bool TNorvaGUISession::TScriptBufferLoan::tLent = false;

void TNorvaGUISession::CoreDispatch(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  TCurrentSessionBinding binding(this);
  TNorvaGUIServerModule::TThreadBinding moduleBinding(&FModule);
  const TScriptBufferLoan loan(*this);
  LayoutSuspension = 0;
  FErrorShown = false;
  FFullPage = false;
  FTerminationAnswer = false;
  FBase64 = GetQuery("base64") == "1";
  bool answered = false;  // the exec-URL page was answered as it is
  try {
    FApplication->InitializeRequest(*this);
    answered = !BeforeHandling(request, response);
    if (!answered) {
      std::string path = request.Document();
      if (!path.empty() && path[0] == '/') path.erase(0, 1);
      if (FEndOnNextRequest.load()) {
        // Ended from outside: the request is not handled, the answer below
        // is the termination page.
        SetTerminationReason(trByUser);
        SetTerminated();
      } else if (path.empty()) {
        // A page loaded again in the same session numbers its events from
        // 0 again: the old page's numbers and cached answers must not
        // answer or hold up the new page's events.
        RestartSequence();
        FApplication->Home(*this);
      } else if (SameText(path, "handleevent"))
        HandleEvent();
      else
        ServeProgramFile(path, request, response);
    }
  } catch (...) {
    HandleError(std::current_exception());
  }
  if (!answered) {
    try {
      AfterHandling(request, response);
    } catch (...) {
      HandleError(std::current_exception());
    }
    if (!response.ContentStream() && !Response.empty() && response.ResponseNo() != 304)
      response.SetContentText(Response);
  }
}

namespace {

// The session's decoding of one parameter name or value: most are plain ASCII
// without escapes, which decode to themselves; only the others go through the
// request's decoder.
bool NeedsDecoding(std::string_view raw) {
  for (char c : raw)
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string DecodeParamText(const TIdHTTPRequestInfo& request, std::string_view raw) {
  return NeedsDecoding(raw) ? request.DecodeAppParam(raw) : std::string(raw);
}

// The form post data stays raw: the controls decode their own values.
constexpr std::string_view kFormPostParam = "_fp_";

bool NamesEqual(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool TNorvaGUISession::FindEventParam(std::string_view name, std::string& value) const {
  return FindParam(name, false, value);
}

bool TNorvaGUISession::FindParam(std::string_view name, bool ignoreCase, std::string& value) const {
  if (!FCurrentRequest) return false;
  const TIdHTTPRequestInfo& request = *FCurrentRequest;
  for (size_t i = 0; i < request.ParamCount(); ++i) {
    const std::string_view p = request.RawParam(i);
    const size_t eq = p.find('=');
    if (eq == std::string_view::npos) {
      if (ignoreCase || p != name) continue;
      value.clear();
      return true;
    }
    const std::string_view rawName = p.substr(0, eq);
    const bool matches = NeedsDecoding(rawName) ? NamesEqual(request.DecodeAppParam(rawName), name, ignoreCase)
                                                : NamesEqual(rawName, name, ignoreCase);
    if (!matches) continue;
    const std::string_view rawValue = p.substr(eq + 1);
    if (rawName == kFormPostParam)
      value.assign(rawValue);
    else
      value = DecodeParamText(request, rawValue);
    return true;
  }
  return false;
}

std::vector<std::string> TNorvaGUISession::EventParams() const {
  std::vector<std::string> lines;
  if (!FCurrentRequest) return lines;
  const TIdHTTPRequestInfo& request = *FCurrentRequest;
  lines.reserve(request.ParamCount());
  for (size_t i = 0; i < request.ParamCount(); ++i) {
    const std::string_view p = request.RawParam(i);
    const size_t eq = p.find('=');
    if (eq == std::string_view::npos || p.substr(0, eq) == kFormPostParam) {
      lines.emplace_back(p);
    } else {
      std::string line = DecodeParamText(request, p.substr(0, eq));
      line += '=';
      line += DecodeParamText(request, p.substr(eq + 1));
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::string TNorvaGUISession::EventParam(const std::string& name) const {
  std::string value;
  FindParam(name, true, value);
  return value;
}

bool TNorvaGUISession::OnOwnWorker() const { return FWorker && FWorker->IsOwnThread(); }

std::string TNorvaGUISession::StartURL() const {
  std::string path = FStartDocument;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!FFacts.Host.empty()) return std::string(FFacts.Secure ? "https://" : "http://") + FFacts.Host + "/" + path;
  return "/" + path;
}

std::string TNorvaGUISession::ExecUrlPage(const std::string& url) const {
  std::string start = StartURL();
  if (start.empty() || start.back() != '/') start += '/';
  std::string rel = url;
  if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  // The URL is written into an attribute: quotes and angle brackets are
  // escaped so that request text cannot end the attribute or the element.
  std::string action;
  for (char c : start + rel) {
    if (c == '"')
      action += "&quot;";
    else if (c == '<')
      action += "&lt;";
    else if (c == '>')
      action += "&gt;";
    else
      action += c;
  }
  return "<html><form id=\"private\" method=\"POST\" action=\"" + action + "\" target=\"" + "FRM_" +
         SessionIdentifier() + "\">" + "<script>" + "document.getElementById(\"private\").submit();" +
         "window.close();" + "</script>" + "</form>" + "</html>";
}

bool TNorvaGUISession::BeforeHandling(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  const std::string& raw = request.UnparsedParams();
  if (size_t pos = raw.find("--EXECURL--"); pos != std::string::npos) {
    FIsAjax = true;
    size_t start = pos + 11;
    if (start < raw.size() && raw[start] == '=') ++start;
    size_t end = raw.find('&', start);
    std::string url = httptext::Base64Decode(
        TIdURI::PercentDecodeBytes(raw.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    for (size_t i = 0; i < request.ParamCount(); ++i)
      if (request.RawParam(i).find("--EXECURL--") == std::string_view::npos)
        url.append("&").append(request.RawParam(i));
    response.SetContentText(ExecUrlPage(url));
    return false;
  }
  if (GetQuery("__EXCB__") == "1") {
    response.SetContentText(ExecUrlPage("HandleEvent?" + httptext::ReplaceAllText(raw, "&__EXCB__=1", "")));
    return false;
  }
  if (FLanguage.empty()) {
    std::string lang = request.AcceptLanguage();
    lang = lang.substr(0, lang.find(';'));
    lang = lang.substr(0, lang.find(','));
    FLanguageCountry = lang;
    size_t dash = lang.find('-');
    if (dash != std::string::npos && dash >= 2) {
      // The language is the two letters before the dash, or all three of a
      // three-letter tag ("fil-PH" gives "fil_PH").
      const size_t letters = dash == 3 ? 3 : 2;
      const std::string language = lang.substr(dash - letters, letters);
      FLanguage = language + "_" + httptext::UpperCase(lang.substr(dash + 1, 2));
      struct stat st {};
      const std::string locale = FModule.Folders().ExtRootPath() + "build/classic/locale/locale-" + FLanguage + ".js";
      if (stat(locale.c_str(), &st) != 0) FLanguage = language;
    } else {
      FLanguage = lang;
    }
  }
  if (FBrowser == TBrowser::Unknown) {
    const std::string& ua = request.UserAgent();
    static const std::pair<const char*, TBrowser> kBrowsers[] = {
        {"MSIE", TBrowser::IE},       {"Firefox", TBrowser::Firefox}, {"Chrome", TBrowser::Chrome},
        {"Safari", TBrowser::Safari}, {"Opera", TBrowser::Opera},     {"Konqueror", TBrowser::Konqueror}};
    for (const auto& [name, browser] : kBrowsers)
      if (ua.find(name) != std::string::npos) {
        FBrowser = browser;
        break;
      }
  }
  FIsXMLHttp = IsAjaxHeader(request);
  FIsAjax = FIsXMLHttp || FIsUpload || GetQuery("Ajax") == "1";
  JSReturns.clear();
  bool handled = true;
  try {
    FApplication->HandleRequestHook(*this, handled);
  } catch (...) {
    HandleError(std::current_exception());
  }
  return handled;
}

void TNorvaGUISession::ServeProgramFile(const std::string& path, TIdHTTPRequestInfo& request,
                                        TIdHTTPResponseInfo& response) {
  // Only files inside the program's folder: a path that climbs out of it is
  // answered like a missing file.
  bool climbs = path.find('\\') != std::string::npos;
  for (const std::string& seg : httptext::SplitText(httptext::ReplaceAllText(path, "/", "&"), '&'))
    if (seg == "..") climbs = true;
  // Beside the program only what the file server itself would serve: never
  // the program, libraries, application files or files without a type.
  std::string file;
  struct stat st {};
  if (climbs || !FModule.FileServer().MapModuleFile(path, file) || stat(file.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    response.SetResponseNo(404);
    Response = "alert(" + QuoteJSLiteral("Method: '" + path + "' not found") + ");";
    return;
  }
  std::string type = FModule.MimeTable().GetFileMIMEType(file);
  response.SmartServeFile(file, type);
  (void)request;
}

// ---- events ----

void TNorvaGUISession::HandleEvent() {
  if (FApplication->HasMainModule() && !FApplication->PageRendered()) {
    Terminate(Messages().InvalidSessionMessage + " ( Session is not initialized. )", Messages().ExceptionTemplate);
    return;
  }
  FIsData = false;
  FIsUpload = false;
  const std::string evt = EventParam("Evt");
  const std::string obj = EventParam("Obj");
  if (!evt.empty() || !GetQuery("Evt").empty()) {
    const int64_t now = SteadyMs();
    if (evt == "timer" || GetQuery("idle") == "1")
      FIdleTotalMs += FIdleClock ? now - FIdleClock : 0;
    else
      FIdleTotalMs = 0;
    FIdleClock = now;
  }
  TExtRegisteredObject* target = obj.empty() ? nullptr : FindObject(obj);
  if (!target) {
    if (IsIgnorableEvent(evt)) return;
    const std::string owner = EventParam("_uo_");
    if (!owner.empty()) {
      if (!FindObject(owner)) return;
    } else if (GetQuery("_a_") != "1" && evt != "data") {
      return;
    }
  }
  FIsData = evt == "data";
  FIsUpload = evt == "upload";
  if (!FIsData && !FIsUpload) FApplication->PrepareForEvent(*this);
  if (GetQuery("IsEvent") != "1") return;
  if (target) {
    TNorvaEventTarget* handler = target->EventTarget();
    if (!handler) return;
    if (FApplication->EnableSynchronousOperations() && !IsControlPanel() && FManager) {
      TNorvaSessionWorkerThread* worker = FManager->GetSessionWorker(this);
      worker->QueueEvent(
          TNorvaSessionEvent{evt, [this, handler](const std::string& name) { handler->HandleExtEvent(*this, name); }});
    } else {
      handler->HandleExtEvent(*this, evt);
    }
  } else if (FIsData) {
    Response = "{[]}";
  } else if (FShowObjectErrors) {
    HandleError(nullptr, "Event:" + evt + ", Object: " + obj +
                             " not found in session list. It could be timed out, refresh page and try again");
  }
}

void TNorvaGUISession::ProcessEventQueue() {
  if (!FApplication->EnableSynchronousOperations()) return;
  TNorvaSessionWorkerThread* worker = FWorker;
  if (!worker) throw ENorvaGUIException("ProcessEventQueue(): Worker is not assigned.");
  if (!FIsAjax) throw EAbort();
  worker->WaitForNextEvent();
}

// ---- script and answers ----

void TNorvaGUISession::AppendScript(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  if (b == e) return;
  Response.append(text, b, e - b);
  const char last = text[e - 1];
  if (last != ';' && last != '/') Response += ';';
}

void TNorvaGUISession::SetResponse(const std::string& text, bool raw) {
  if (FIsData && !Response.empty() && FModule.ExOptions().AllowUIChangeInDataRequest) FSetAside += Response;
  Response = raw ? text : "@@@" + text;
}

std::string TNorvaGUISession::GetRequestHeader(const std::string& name) const {
  if (!FCurrentRequest) throw ENorvaGUIException("FRequest = nil");
  std::string n = name;
  if (httptext::StartsText("HTTP_", n)) n.erase(0, 5);
  for (char& c : n)
    if (c == '_') c = '-';
  if (FCurrentRequest->RawHeaders().IndexOfName(n) >= 0) return FCurrentRequest->RawHeaders().Values(n);
  return FCurrentRequest->CustomHeaders().Values(n);
}

void TNorvaGUISession::HandleError(std::exception_ptr error, const std::string& message) {
  if (IsAbort(error)) return;
  std::string msg = message.empty() ? ExceptionMessage(error) : message;
  std::exception_ptr e = error ? error : std::make_exception_ptr(ENorvaGUIException(msg));
  bool handled = false;
  try {
    TNorvaExceptionSender* sender = FApplication ? FApplication->ExceptionSender() : nullptr;
    handled = FModule.HandleException(sender, e, sender ? std::string() : TNorvaManagedSession::FRemoteHost);
  } catch (...) {
  }
  if (handled) return;
  FErrorShown = true;
  if (msg.empty() || msg.back() != '.') msg += '.';
  // The message may carry request text (object and event names): a plain literal.
  Response = "try{" + Response + "}finally{alert(" + QuoteJSLiteral(msg) + ");}";
}

void TNorvaGUISession::Logout() {
  if (FApplication->HasLoginFormClass())
    Restart();
  else
    SetTerminated();
}

void TNorvaGUISession::Restart() {
  FRestart = true;
  SetTerminated();
}

const TNorvaServerMessages& TNorvaGUISession::Messages() const {
  const TNorvaGUIMainModule* mainModule = FApplication ? FApplication->MainModule() : nullptr;
  return mainModule ? mainModule->ServerMessages() : FModule.ServerMessages();
}

std::string TNorvaGUISession::RestartScript() {
  std::string url = FRestartURL.empty() ? StartURL() : FRestartURL;
  std::string script = FApplication->TakeCookieScript() + "_clat_();";
  // The address comes from request headers: it is escaped so that it cannot
  // end the string literal.
  if (!url.empty())
    return script + "window.onunload=null;window.onbeforeunload=null;window.location=\"" + EscapeJSText(url) + "\";";
  return script +
         "window.onunload=null;window.onbeforeunload=null;window.document.close();window.location.reload(true);";
}

void TNorvaGUISession::Terminate(const std::string& message, const std::string& pageTemplate) {
  FTerminationMessage = message;
  FTerminationTemplate = pageTemplate;
  SetTerminated();
}

std::string TNorvaGUISession::TerminationScript() {
  std::string cookies = FApplication->TakeCookieScript();
  const std::string msg = FTerminationMessage.empty() ? Messages().TerminateMessage : FTerminationMessage;
  const std::string tmpl = FTerminationTemplate.empty() ? Messages().TerminateTemplate : FTerminationTemplate;
  std::string expr;
  if (tmpl.empty()) {
    expr = "\"<html>\"+" + QuoteJSText(msg) + "+\"</html>\"";
  } else {
    std::string page = httptext::ReplaceAllText(tmpl, "[###message###]", httptext::HtmlEscape(msg));
    page = httptext::ReplaceAllText(page, "[###url###]",
                                    httptext::HtmlEscape(FRestartURL.empty() ? StartURL() : FRestartURL));
    // The restart URL may come from the request's Referer: a plain literal.
    expr = QuoteJSLiteral(page);
  }
  return cookies + "_clat_();" + "var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(" + expr +
         ");dc.close();";
}

void TNorvaGUISession::AfterHandling(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  (void)request;
  // 1. Deferred releases.
  if (IsPageRendered()) {
    if (GetQuery("X_PLAYBACK_TERM") == "1") SetTerminated();
    try {
      FApplication->ReleaseDeferred(*this);
    } catch (...) {
      HandleError(std::current_exception());
    }
  }
  // 2./3. Termination, or the end of the event's form walk.
  if (IsTerminated()) {
    if (FApplication->TerminateRequested()) SetTerminationReason(trByUser);
    SetTerminated();
    FApplication->Terminating(*this);
    FTerminationAnswer = true;
    ScheduleTermination(2, TerminationReason());
  } else if (!FIsData && !FIsUpload) {
    FApplication->FinishEvent(*this);
    if (!FErrorLines.empty()) {
      std::string joined;
      for (const std::string& line : FErrorLines) joined += (joined.empty() ? "" : "\n") + line;
      FErrorLines.clear();
      HandleError(nullptr, joined);
    }
  }
  // 4./5. Page configuration and cookies.
  if (!FIsAjax) {
    FApplication->AddPageConfiguration(*this, response);
    FApplication->TakeResponseCookies(response);
  } else if (!FTerminationAnswer) {
    std::string cookies = FApplication->TakeCookieScript();
    if (!cookies.empty()) {
      if (cookies.back() != ';' && cookies.back() != '/') cookies += ';';
      Response += cookies;
    }
  }
  // 6. Layout suspension.
  if (LayoutSuspension > 0 && --LayoutSuspension == 0) Response += "Ext.resumeLayouts(true);";
  // 7. Finalise.
  std::string body;
  if (!FSetAside.empty() && FIsAjax && !FIsData && !FBase64) {
    std::string front = FSetAside;
    if (front.back() != ';') front += ';';
    body = FinalizeScript(front + Response);
    FSetAside.clear();
  } else {
    body = FinalizeScript(Response);
  }
  if (!FIsAjax || FFullPage) {
    response.CustomHeaders().SetValues("session_id", SessionIdentifier());
    const std::string page = FApplication->BuildPage(*this, body);
    body = FIsAjax ? "_clat_();var w=window;var dc=w.document;w.onbeforeunload=null;dc.open();dc.write(" +
                         QuoteJSText(page) + ");dc.close();"
                   : page;
  } else if (!FFirstAjaxDone) {
    FFirstAjaxDone = true;
    SetBecameReal();
    // A session that ends with this very answer keeps its end time (the full
    // timeout would put it off by minutes) and the reason it was given (a
    // closed browser window).
    const bool ending = TerminationRequested();
    if (!ending) {
      SetSessionTimeout(FModule.SessionTimeout());
      TIdExtSession::FSessionTimeout = SessionTimeout();
    }
    if (!ending || TerminationReason() == trUnknown || TerminationReason() == trShadow)
      SetTerminationReason(trTimedOut);
  }
  // 8. Termination answer.
  if (FTerminationAnswer && !FErrorShown)
    body = FRestart && !FApplication->Recording() ? RestartScript() : TerminationScript();
  // 9. Base64.
  if (FBase64 && !body.empty()) body = WrapBase64Answer(body);
  // 10. Response cache.
  if (FRecovery && FIsAjax && FCurrentSeq >= 0) FCache.Store(FCurrentSeq, body);
  Response = body;
}

}  // namespace norva
