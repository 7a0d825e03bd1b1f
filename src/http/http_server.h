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
#include "http/http_response_info.h"
#include "http/id_context.h"
#include "http/ssl_handler.h"

namespace norva {

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

// One listening address. An empty IP means all addresses of that version.
// Port 0 means DefaultPort; after activation BoundPort holds the port the
// system gave (useful with port 0 in tests).
struct TIdSocketHandle {
  std::string IP;
  std::uint16_t Port = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  std::uint16_t BoundPort = 0;
};

// HTTP/1.1 server: one listener thread per binding, one thread per accepted
// connection (no pool). Each request is parsed into a TIdHTTPRequestInfo,
// handed to OnCommandGet (HEAD, GET, POST) or OnCommandOther, and the
// TIdHTTPResponseInfo is written back; the connection is kept between
// requests when the keep-alive rules allow.
//
// Settings are read when the server is activated and by the connection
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

  // Events.
  TCommandEvent OnCommandGet;
  TCommandEvent OnCommandOther;
  TCommandErrorEvent OnCommandError;
  TExceptionEvent OnException;
  TListenExceptionEvent OnListenException;
  TContextEvent OnConnect;
  TContextEvent OnDisconnect;
  // A connection was refused (MaxConnections or MaxConnectionsPerIP); called
  // on the listener thread.
  std::function<void()> OnConnectionRefused;
  TContextEvent OnContextCreated;
  TQuerySSLPortEvent OnQuerySSLPort;
  THeadersAvailableEvent OnHeadersAvailable;
  THeadersBlockedEvent OnHeadersBlocked;
  THeaderExpectationsEvent OnHeaderExpectations;
  TParseAuthenticationEvent OnParseAuthentication;
  TCreatePostStreamEvent OnCreatePostStream;
  TDoneWithPostStreamEvent OnDoneWithPostStream;

private:
  struct TListener;
  struct TConnection;
  class TConnectionIO;

  void Activate();
  void Deactivate();
  void ListenerLoop(TListener* Listener);
  void StartConnection(std::shared_ptr<TConnection> Conn, TListener* Listener);
  void ConnectionLoop(std::shared_ptr<TConnection> Conn);
  // Whether a new connection from PeerIP may have a place; when the server
  // is full, the oldest idle kept-alive connection is closed to make one.
  // Called under FConnLock.
  bool AdmitConnection(const std::string& PeerIP);
  void ForgetConnection(TConnection& Conn);  // uncounts it; under FConnLock
  void LingerBeforeClose(int Socket);

  // One request, in the order the steps run. HandleRequest returns false
  // when the connection must close; the steps before Dispatch refuse a
  // request by raising EIdHTTPRefusal, which HandleRequest answers.
  bool HandleRequest(TConnection& Conn);
  bool WaitForRequest(TConnection& Conn);
  // When the first request line of a connection is due.
  std::int64_t FirstLineDeadline(const TConnection& Conn) const;
  void ReadHead(TConnection& Conn, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp);
  void CheckHead(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void ReadBody(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void ReadChunkedBody(TConnection& Conn, TNorvaStream& Sink);
  void ParseParameters(TIdHTTPRequestInfo& Req);
  // Runs the handler; false when its failure left a half-written answer.
  bool Dispatch(TConnection& Conn, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp);
  void DoneWithPostStream(TConnection& Conn, TIdHTTPRequestInfo& Req);
  void ReapFinishedThreads();
  // Plain connections use blocking sockets with time limits set on the socket
  // (which needs a write time limit); TLS connections are non-blocking.
  bool PlainBlocking(bool Encrypted) const { return !Encrypted && FWriteTimeout > 0; }
  void ReportException(TIdContext* Context, const std::exception& E);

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
  int FStopSignal = -1;  // eventfd, readable once stopping (wakes the listeners)
  bool FDefaultBindingsUsed = false;
  std::vector<std::unique_ptr<TListener>> FListeners;
  std::atomic<int> FConnectionCount{0};

  std::mutex FConnLock;
  std::condition_variable FConnDone;
  std::map<std::uint64_t, std::shared_ptr<TConnection>> FConnections;
  std::map<std::string, int> FConnectionsPerIP;  // open connections by peer address
  std::map<std::uint64_t, std::thread> FThreads;
  std::vector<std::uint64_t> FFinished;
  std::uint64_t FNextId = 1;
};

// Published forms of the server; they add nothing.
class TIdHTTPServer : public TIdCustomHTTPServer {};
class TIdExtHTTPServer : public TIdHTTPServer {};

}  // namespace norva
