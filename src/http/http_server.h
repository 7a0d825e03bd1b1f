#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/header_list.h"
#include "http/http_request_info.h"
#include "http/http_request_parser.h"
#include "http/http_response_info.h"
#include "http/id_exception.h"
#include "http/id_context.h"
#include "http/ssl_handler.h"

namespace norva {

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

// Where a request's handler runs.
enum class TIdHandlerPlace {
  AtOnce,  // on the loop thread, known not to wait (no watch, no hand-off)
  Inline,  // on the loop thread; the loop moves on if the handler waits
  Worker,  // on a worker thread: known to be long (e.g. compressing a file)
};

// How handlers ran since the server was created.
struct TIdHandlerFigures {
  std::int64_t HandedOff = 0;   // loops handed to another thread by a handler about to wait
  std::int64_t TakenOver = 0;   // loops taken from a handler that ran too long
  std::int64_t WorkerJobs = 0;  // handlers sent to the worker pool
};

// One listening address. An empty IP means all addresses of that version.
// Port 0 means DefaultPort; after activation BoundPort holds the port the
// system gave (useful with port 0 in tests).
struct TIdSocketHandle {
  std::string IP;
  std::uint16_t Port = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  std::uint16_t BoundPort = 0;
};

// HTTP/1.1 server. A few I/O threads own every connection through epoll:
// they accept, read and parse requests without blocking, and write answers
// without blocking (what does not fit waits for the socket). Each request is
// parsed into a TIdHTTPRequestInfo, handed to OnCommandGet (HEAD, GET, POST)
// or OnCommandOther, and the TIdHTTPResponseInfo is written back; the
// connection is kept between requests when the keep-alive rules allow.
//
// A handler runs on the thread that runs the loop which read its request
// ("inline"): handing each request to another thread and its answer back
// cost more than most handlers (cross-thread wake-ups, cache misses, memory
// freed on another thread than it was taken on). A handler may still wait
// for long (a modal wait holds its thread until the browser answers): then
// the loop moves to another thread and the waiting one finishes its handler
// away from the loop, as a worker would. It moves at once when the handler
// enters a TNorvaBlockingScope, and otherwise when a watchdog sees the same
// handler still running after HandlerStallMs. OnQueryHandlerPlace may send
// requests known to be long to the worker pool instead, or mark those
// answered at once without application code (files, 304s).
//
// Settings are read when the server is activated and by the I/O and worker
// threads; change them only while it is inactive.
class TIdCustomHTTPServer {
public:
  using TContextEvent = std::function<void(TIdContext& Context)>;
  using TCommandEvent =
      std::function<void(TIdContext& Context, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response)>;
  using TCommandErrorEvent = std::function<void(TIdContext& Context, TIdHTTPRequestInfo& Request,
                                                TIdHTTPResponseInfo& Response, const std::exception& E)>;
  // Context is nullptr for failures outside a connection.
  using TExceptionEvent = std::function<void(TIdContext* Context, const std::exception& E)>;
  using TListenExceptionEvent = std::function<void(const TIdSocketHandle& Binding, const std::exception& E)>;
  // Returns true when connections accepted on Port are encrypted.
  using TQuerySSLPortEvent = std::function<bool(std::uint16_t Port)>;
  // Where the handler of a complete request runs (Inline when unassigned).
  using TQueryHandlerPlaceEvent =
      std::function<TIdHandlerPlace(TIdContext& Context, const TIdHTTPRequestInfo& Request)>;
  // Returns false to refuse the request after its headers were read.
  using THeadersAvailableEvent =
      std::function<bool(TIdContext& Context, const std::string& URI, const TIdHeaderList& Headers)>;
  // Fills the refusal's status and text (defaults 403 and the reason phrase).
  using THeadersBlockedEvent = std::function<void(TIdContext& Context, const TIdHeaderList& Headers, int& ResponseNo,
                                                  std::string& ResponseText, std::string& ContentText)>;
  // Returns true when the expectation (the "Expect" value) is accepted.
  using THeaderExpectationsEvent = std::function<bool(TIdContext& Context, const std::string& Expectation)>;
  // Returns true when it handled an Authorization scheme other than Basic.
  using TParseAuthenticationEvent =
      std::function<bool(TIdContext& Context, const std::string& AuthType, const std::string& AuthData,
                         std::string& Username, std::string& Password)>;
  // May supply the stream the request body is read into.
  using TCreatePostStreamEvent =
      std::function<std::unique_ptr<TNorvaStream>(TIdContext& Context, const TIdHeaderList& Headers)>;
  // Called before the post stream is released. To keep the stream, take it
  // with Request.ReleasePostStream() (CanFree is informational).
  using TDoneWithPostStreamEvent = std::function<void(TIdContext& Context, TIdHTTPRequestInfo& Request, bool& CanFree)>;
  using TContextFactory = std::function<std::unique_ptr<TIdContext>()>;

  TIdCustomHTTPServer();
  virtual ~TIdCustomHTTPServer();
  TIdCustomHTTPServer(const TIdCustomHTTPServer&) = delete;
  TIdCustomHTTPServer& operator=(const TIdCustomHTTPServer&) = delete;

  // Settings.
  std::vector<TIdSocketHandle>& Bindings() { return FBindings; }
  const std::vector<TIdSocketHandle>& Bindings() const { return FBindings; }
  std::uint16_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(std::uint16_t Value) { FDefaultPort = Value; }
  int ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int Value) { FListenQueue = Value; }
  // 0 = no limit.
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int Value) { FMaxConnections = Value; }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool Value) { FKeepAlive = Value; }
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool Value) { FParseParams = Value; }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(std::string Value) { FServerSoftware = std::move(Value); }
  int MaximumHeaderLineCount() const { return FMaximumHeaderLineCount; }
  void SetMaximumHeaderLineCount(int Value) { FMaximumHeaderLineCount = Value; }
  // Milliseconds Deactivate waits for connection threads.
  int TerminateWaitTime() const { return FTerminateWaitTime; }
  void SetTerminateWaitTime(int Value) { FTerminateWaitTime = Value; }
  bool SessionState() const { return false; }
  void SetSessionState(bool) {}  // the server's own cookie sessions are never used
  int SessionTimeOut() const { return FSessionTimeOut; }
  void SetSessionTimeOut(int Value) { FSessionTimeOut = Value; }
  bool ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(bool Value) { FReuseSocket = Value; }
  // True: Nagle's algorithm stays on; False: TCP_NODELAY on every connection.
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool Value) { FUseNagle = Value; }
  // Threads that own the connections; 0 = one per processor.
  int IOThreads() const { return FIOThreads; }
  void SetIOThreads(int Value) { FIOThreads = Value; }

  // Time limits (milliseconds). ReadTimeout bounds reading one request head
  // (from its first byte) and a body; KeepAliveTimeout bounds the wait for
  // the next request on a kept connection; WriteTimeout bounds every send.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int Value) { FReadTimeout = Value; }
  int KeepAliveTimeout() const { return FKeepAliveTimeout; }
  void SetKeepAliveTimeout(int Value) { FKeepAliveTimeout = Value; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int Value) { FWriteTimeout = Value; }
  // A connection that has not yet sent its first request line must send it
  // within this time from being accepted (bounded by ReadTimeout too; 0 =
  // ReadTimeout alone): a client that trickles bytes cannot hold a place for
  // the whole head time.
  int RequestLineTimeout() const { return FRequestLineTimeout; }
  void SetRequestLineTimeout(int Value) { FRequestLineTimeout = Value; }
  // Largest request body accepted (bytes); larger ones get 413.
  std::int64_t MaximumPostSize() const { return FMaximumPostSize; }
  void SetMaximumPostSize(std::int64_t Value) { FMaximumPostSize = Value; }
  // Most parameters ("&"-separated pieces of query and form body, empty ones
  // included) one request may carry; more get 413. 0 = no limit.
  int MaximumParamCount() const { return FMaximumParamCount; }
  void SetMaximumParamCount(int Value) { FMaximumParamCount = Value; }
  // Most connections open at once from one peer address (loopback
  // included); further ones are closed at once. 0 = no limit.
  int MaxConnectionsPerIP() const { return FMaxConnectionsPerIP; }
  void SetMaxConnectionsPerIP(int Value) { FMaxConnectionsPerIP = Value; }

  // TLS: when set, connections on ports for which OnQuerySSLPort answers true
  // (all ports when it is not assigned) are encrypted.
  void SetSSLHandler(std::shared_ptr<TNorvaSSLHandler> Handler) { FSSLHandler = std::move(Handler); }
  const std::shared_ptr<TNorvaSSLHandler>& SSLHandler() const { return FSSLHandler; }

  // Creates the per-connection context (a plain TIdContext when unset).
  void SetContextFactory(TContextFactory Factory) { FContextFactory = std::move(Factory); }

  // Opens the bindings and starts listening (raises when a binding cannot
  // be opened; nothing stays open then), or stops: listeners close, requests
  // in progress finish, every connection is closed and every thread joined.
  void SetActive(bool Value);
  bool Active() const { return FActive; }
  // Number of open connections.
  int ConnectionCount() const { return FConnectionCount.load(); }
  TIdHandlerFigures HandlerFigures() const;

  // How long a handler may run on a loop thread before the watchdog moves
  // the loop to another thread (milliseconds; tests shorten it).
  int HandlerStallMs() const { return FHandlerStallMs; }
  void SetHandlerStallMs(int Value) { FHandlerStallMs = Value; }

  // Events.
  TCommandEvent OnCommandGet;
  TCommandEvent OnCommandOther;
  TCommandErrorEvent OnCommandError;
  TExceptionEvent OnException;
  TListenExceptionEvent OnListenException;
  TContextEvent OnConnect;
  TContextEvent OnDisconnect;
  // A connection was refused (MaxConnections or MaxConnectionsPerIP); called
  // on the I/O thread that accepted it, so it must not block.
  std::function<void()> OnConnectionRefused;
  TContextEvent OnContextCreated;
  TQuerySSLPortEvent OnQuerySSLPort;
  TQueryHandlerPlaceEvent OnQueryHandlerPlace;
  THeadersAvailableEvent OnHeadersAvailable;
  THeadersBlockedEvent OnHeadersBlocked;
  THeaderExpectationsEvent OnHeaderExpectations;
  TParseAuthenticationEvent OnParseAuthentication;
  TCreatePostStreamEvent OnCreatePostStream;
  TDoneWithPostStreamEvent OnDoneWithPostStream;

private:
  struct TListener;
  struct TConnection;
  struct TIOThread;
  struct TRunner;
  class TConnectionIO;
  class TWorkerPool;
  using TConnectionPtr = std::shared_ptr<TConnection>;

  void Activate();
  void Deactivate();
  // Runs Task on every I/O thread and waits until all ran it.
  void RunOnAllThreads(const std::function<void(TIOThread&)>& Task);
  void Post(TIOThread& T, std::function<void()> Task);

  // I/O thread. IOLoop runs T's loop until the server stops (true) or the
  // loop went to another thread while this one ran a handler (false).
  bool IOLoop(TIOThread& T);
  // Starts a thread (an idle worker or a new one) that runs T's loop.
  void StartRunner(TIOThread& T);
  // The calling thread, running a handler on T's loop, is about to wait.
  static void HandOff(void* Runner);
  // The watchdog thread.
  void Watch();
  void ArmWatchdog();
  void StopWatchdog();
  void RunPosted(TIOThread& T);
  void SetListening(TIOThread& T, bool Value);
  void AcceptAll(TIOThread& T, TListener& L);
  // The I/O thread that gets a connection accepted on Accepting.
  TIOThread& PickThread(TIOThread& Accepting);
  void CloseRefused(TIOThread& T, std::int64_t Now);
  void StartConnection(TIOThread& T, int Socket, std::string PeerIP, std::uint16_t PeerPort, std::uint16_t LocalPort,
                       bool Encrypted);
  void OnEvents(TIOThread& T, TConnection& C, std::uint32_t Events);
  void Sweep(TIOThread& T, std::int64_t Now);
  // Whether a new connection from PeerIP may have a place; when the server
  // is full, the oldest idle kept-alive connection is closed to make one.
  // Called under FConnLock.
  bool AdmitConnection(const std::string& PeerIP);
  void ForgetConnection(TConnection& Conn);  // uncounts it; under FConnLock
  void SetInterest(TIOThread& T, TConnection& C, std::uint32_t Mask);

  // One connection on its I/O thread. Guarded runs Step and turns its
  // exceptions into the answer or the close they call for.
  template <class TStep>
  void Guarded(TIOThread& T, TConnection& C, TStep Step);
  void Handshake(TIOThread& T, TConnection& C);
  void Advance(TIOThread& T, TConnection& C);
  bool ClaimForRequest(TIOThread& T, TConnection& C);
  void BeginRequest(TConnection& C);
  bool AfterFeed(TIOThread& T, TConnection& C);
  void WaitForInput(TIOThread& T, TConnection& C);
  bool StartHandler(TIOThread& T, TConnection& C);
  bool RunInline(TIOThread& T, TConnection& C);
  // The handler of Conn ran away from its loop: the loop finishes it.
  void Complete(TConnectionPtr Conn);
  bool FinishResponse(TIOThread& T, TConnection& C);
  bool ContinueWriting(TIOThread& T, TConnection& C);
  void Refuse(TIOThread& T, TConnection& C, const EIdHTTPRefusal& R);
  void Close(TIOThread& T, TConnection& C);
  void FinalClose(TIOThread& T, TConnection& C);
  void DrainLinger(TIOThread& T, TConnection& C);
  // When the first request line of a connection is due.
  std::int64_t FirstLineDeadline(const TConnection& Conn) const;

  // The request steps after the head, in order; refusals raise
  // EIdHTTPRefusal.
  void OnHead(TConnection& Conn);
  void CheckHead(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void StartBody(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void ParseParameters(TIdHTTPRequestInfo& Req);
  // Runs the handler and writes its answer (on a worker or, for inline
  // requests, on the I/O thread).
  void RunHandler(TConnection& Conn);
  // Runs the handler; false when its failure left a half-written answer.
  bool Dispatch(TConnection& Conn, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp);
  void DoneWithPostStream(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void ReportException(TIdContext* Context, const std::exception& E);
  // Inside a catch block: reports the exception in flight unless it only
  // says that the peer went away.
  void ReportConnectionFailure(TConnection& C);

  std::vector<TIdSocketHandle> FBindings;
  std::uint16_t FDefaultPort = 80;
  int FListenQueue = 15;
  int FMaxConnections = 0;
  bool FKeepAlive = false;
  bool FParseParams = true;
  std::string FServerSoftware;
  int FMaximumHeaderLineCount = 1024;
  int FTerminateWaitTime = 5000;
  int FSessionTimeOut = 0;
  bool FReuseSocket = true;
  bool FUseNagle = true;
  int FIOThreads = 0;
  int FReadTimeout = 30000;
  int FKeepAliveTimeout = 120000;
  int FWriteTimeout = 60000;
  int FRequestLineTimeout = 10000;
  std::int64_t FMaximumPostSize = 256LL * 1024 * 1024;
  int FMaximumParamCount = 10000;
  int FMaxConnectionsPerIP = 0;
  std::shared_ptr<TNorvaSSLHandler> FSSLHandler;
  TContextFactory FContextFactory;

  std::mutex FActiveLock;  // serialises SetActive
  std::atomic<bool> FActive{false};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FCutting{false};  // stopping, and the wait for requests in progress is over
  bool FDefaultBindingsUsed = false;
  std::string FTrimmedSoftware;
  std::vector<std::unique_ptr<TListener>> FListeners;
  std::vector<std::unique_ptr<TIOThread>> FThreads;
  std::shared_ptr<TWorkerPool> FWorkers;
  std::atomic<int> FConnectionCount{0};
  int FHandlerStallMs;
  std::atomic<std::int64_t> FHandedOff{0}, FTakenOver{0}, FWorkerJobs{0};

  // The watchdog: sleeps without a time-out while no loop runs a handler.
  std::thread FWatchThread;
  std::mutex FWatchLock;
  std::condition_variable FWatchWake;
  std::atomic<bool> FWatchArmed{false};  // some loop may be in a handler
  bool FWatchQuit = false;               // guarded by FWatchLock

  std::mutex FConnLock;
  std::condition_variable FConnDone;
  std::map<std::uint64_t, TConnectionPtr> FConnections;
  std::map<std::string, int> FConnectionsPerIP;  // open connections by peer address
  std::uint64_t FNextId = 1;

  static thread_local TRunner* TlsRunner;  // the loop the calling thread runs, if any
};

// Published forms of the server; they add nothing.
class TIdHTTPServer : public TIdCustomHTTPServer {};
class TIdExtHTTPServer : public TIdHTTPServer {};

}  // namespace norva
