#include "http/http_server.h"

#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>

#include "http/http_text.h"
#include "http/id_exception.h"
#include "http/io_handler.h"
#include "http/uri.h"
#include "platform/date_time.h"
#include "platform/memory_stream.h"
#include "platform/socket.h"

namespace norva {

using namespace httptext;

namespace {

constexpr std::size_t kInBufferSize = 16384;
constexpr std::size_t kSmallFileBody = 65536;  // file bodies up to this size go out with the header in one send
constexpr int kUsualHeaderLines = 16;          // a browser sends about a dozen: one allocation holds them
constexpr int kEmptyLinesBeforeRequest = 4;    // stray line ends tolerated before a request line
// Largest chunk size read (15 hexadecimal digits): far above any body limit,
// and the parse stops before a 64-bit size could overflow.
constexpr std::int64_t kMaxChunkSize = (std::int64_t{1} << 60) - 1;
constexpr int kKeepAliveProbeIntervalSecs = 30;
constexpr int kLingerMs = 2000;                 // reading away what a closed connection's peer still sends
constexpr std::int64_t kLingerBytes = 1 << 20;  // ... at most this much
constexpr std::int64_t kRefusedHoldMs = 1000;   // a refused connection is closed after this
constexpr std::size_t kMaxHeldRefusals = 4096;  // TCP keep-alive probes, once the idle time has passed
// Bodies at least this large leave freed memory behind in the allocator's
// arenas; it is handed back to the system after such a request.
constexpr std::int64_t kLargeBody = 1 << 20;

std::int64_t Remaining(std::int64_t Deadline) {
  std::int64_t R = Deadline - TickCount64();
  return R < 0 ? 0 : R;
}

int ClampTimeout(std::int64_t Ms) { return Ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(Ms); }

EIdSocketError SocketError(int Err) {
  return EIdSocketError(Err, std::string("Socket Error # ") + std::to_string(Err) + " " + std::strerror(Err));
}

// Whether a comma-separated header value holds Token (case ignored).
bool HasToken(std::string_view Value, std::string_view Token) {
  std::size_t I = 0;
  while (I <= Value.size()) {
    std::size_t C = Value.find(',', I);
    if (C == std::string_view::npos) C = Value.size();
    if (SameText(Trim(Value.substr(I, C - I)), Token)) return true;
    I = C + 1;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport of one connection: buffered reading with deadlines, writes with a
// time limit, plain or TLS.
//
// Plain connections use a blocking socket whose receive and send time limits
// are set once (SO_RCVTIMEO/SO_SNDTIMEO): waiting for the next request is a
// single blocking recv, and a response leaves in a single blocking send, with
// no poll in between. Reads inside a request (a head split over several
// segments, a body) do not block and wait in poll up to their own deadline.
// TLS connections stay non-blocking and wait in poll throughout. An idle
// connection is woken for stopping by shutting its socket down.
class TIdCustomHTTPServer::TConnectionIO : public TIdIOHandler {
public:
  TConnectionIO(int Socket, bool Blocking, int WriteTimeout)
      : FSocket(Socket), FBlocking(Blocking), FWriteTimeout(WriteTimeout) {
    FIn.reset(new char[kInBufferSize]);
    if (FBlocking) TNorvaSocket::SetSendTimeout(FSocket, FWriteTimeout);
  }
  ~TConnectionIO() override {
    if (FSSL) SSL_free(FSSL);
  }

  void StartTLS(SSL_CTX* Ctx, int TimeoutMs) {
    FSSL = SSL_new(Ctx);
    if (!FSSL || SSL_set_fd(FSSL, FSocket) != 1) throw EIdOSSLError(SSLErrorText("Could not create the TLS session"));
    std::int64_t Deadline = TickCount64() + TimeoutMs;
    for (;;) {
      ERR_clear_error();
      int Rc = SSL_accept(FSSL);
      if (Rc == 1) return;
      int Err = SSL_get_error(FSSL, Rc);
      if (Err == SSL_ERROR_WANT_READ || Err == SSL_ERROR_WANT_WRITE) {
        int W = TNorvaSocket::Wait(FSocket, Err == SSL_ERROR_WANT_WRITE, ClampTimeout(Remaining(Deadline)), -1);
        if (W == 0) throw EIdReadTimeout();
        continue;
      }
      if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) throw EIdConnClosedGracefully();
      throw EIdOSSLError(SSLErrorText("TLS handshake failed"));
    }
  }

  bool IsEncrypted() const override { return FSSL != nullptr; }
  std::size_t Buffered() const { return FInEnd - FInStart; }
  // Whether request bytes are waiting (buffered or on the socket).
  bool InputPending() const {
    return Buffered() > 0 || (FSSL && SSL_pending(FSSL) > 0) || TNorvaSocket::HasPendingInput(FSocket);
  }

  // Waits up to TimeoutMs for the first byte of a request: true when data is
  // there, false on time-out. A peer that closes (or a socket shut down for
  // stopping) raises EIdConnClosedGracefully.
  bool WaitForData(int TimeoutMs) {
    if (Buffered() > 0 || (FSSL && SSL_pending(FSSL) > 0)) return true;
    if (!FBlocking || TimeoutMs <= 0) return TNorvaSocket::Wait(FSocket, false, TimeoutMs, -1) == 1;
    if (TimeoutMs != FReceiveTimeout) {
      // Changes once per connection at most (first request, then idle).
      TNorvaSocket::SetReceiveTimeout(FSocket, TimeoutMs);
      FReceiveTimeout = TimeoutMs;
    }
    FInStart = FInEnd = 0;
    long Rc = TNorvaSocket::Recv(FSocket, FIn.get(), kInBufferSize);
    if (Rc > 0) {
      FInEnd = static_cast<std::size_t>(Rc);
      return true;
    }
    if (Rc == 0) throw EIdConnClosedGracefully();
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    throw SocketError(errno);
  }

  // One line ending at LF (a CR before it is dropped). Longer than MaxLen
  // bytes raises EIdReadLnMaxLineLengthExceeded.
  std::string ReadLn(int MaxLen, std::int64_t Deadline) {
    std::string Line;
    ReadLn(Line, MaxLen, Deadline);
    return Line;
  }
  // The same into Line (its capacity is reused).
  void ReadLn(std::string& Line, int MaxLen, std::int64_t Deadline) {
    Line.clear();
    for (;;) {
      char* B = FIn.get() + FInStart;
      char* E = FIn.get() + FInEnd;
      char* Nl = static_cast<char*>(std::memchr(B, '\n', static_cast<std::size_t>(E - B)));
      std::size_t Take = Nl ? static_cast<std::size_t>(Nl - B) : static_cast<std::size_t>(E - B);
      if (Line.size() + Take > static_cast<std::size_t>(MaxLen) + (Nl ? 1 : 1)) throw EIdReadLnMaxLineLengthExceeded();
      Line.append(B, Take);
      if (Nl) {
        FInStart += Take + 1;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.size() > static_cast<std::size_t>(MaxLen)) throw EIdReadLnMaxLineLengthExceeded();
        return;
      }
      FInStart = FInEnd = 0;
      Fill(Deadline, -1);
    }
  }

  // Reads exactly Count bytes into Sink; each wait for more bytes may last up
  // to IdleMs (a stalled sender times out, a slow steady one does not).
  void ReadBytes(std::int64_t Count, TNorvaStream* Sink, int IdleMs) {
    while (Count > 0) {
      if (Buffered() == 0) {
        FInStart = FInEnd = 0;
        Fill(-1, IdleMs);
      }
      std::size_t N = std::min<std::size_t>(Buffered(), static_cast<std::size_t>(Count));
      if (Sink) Sink->Write(FIn.get() + FInStart, static_cast<std::int64_t>(N));
      FInStart += N;
      Count -= static_cast<std::int64_t>(N);
    }
  }

  void Write(std::string_view Head, std::string_view Body) override {
    if (FSSL) {
      if (!Head.empty() && !Body.empty() && Head.size() + Body.size() <= 16384) {
        std::string Both;
        Both.reserve(Head.size() + Body.size());
        Both.append(Head);
        Both.append(Body);
        SSLWriteAll(Both);
      } else {
        SSLWriteAll(Head);
        SSLWriteAll(Body);
      }
      return;
    }
    iovec V[2];
    int N = 0;
    if (!Head.empty()) V[N++] = {const_cast<char*>(Head.data()), Head.size()};
    if (!Body.empty()) V[N++] = {const_cast<char*>(Body.data()), Body.size()};
    WriteV(V, N);
  }

  std::int64_t WriteStream(std::string_view Head, TNorvaStream& Stream, std::int64_t Count) override {
    std::int64_t Pos = Stream.Position();
    std::int64_t Avail = Stream.Size() - Pos;
    if (Avail < 0) Avail = 0;
    std::int64_t N = (Count < 0 || Count > Avail) ? Avail : Count;
    if (const char* M = Stream.Memory()) {
      Write(Head, std::string_view(M + Pos, static_cast<std::size_t>(N)));
      Stream.Seek(N, TSeekOrigin::soCurrent);
      return N;
    }
    if (Stream.FileHandle() >= 0 && !FSSL && N > static_cast<std::int64_t>(kSmallFileBody)) {
      if (!Head.empty()) {
        // The head waits in the kernel to leave together with the file's
        // first bytes.
        iovec V{const_cast<char*>(Head.data()), Head.size()};
        WriteV(&V, 1, true);
      }
      std::int64_t Off = Stream.FileOffset() + Pos;
      std::int64_t Left = N;
      while (Left > 0) {
        long W = TNorvaSocket::SendFile(FSocket, Stream.FileHandle(), &Off,
                                        static_cast<std::size_t>(std::min<std::int64_t>(Left, 1 << 30)));
        if (W > 0) {
          Left -= W;
          continue;
        }
        if (W == 0) break;  // the file got shorter
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WaitWritable();
          continue;
        }
        throw SocketError(errno);
      }
      Stream.Seek(N - Left, TSeekOrigin::soCurrent);
      return N - Left;
    }
    // Read through the connection's buffer; the first piece goes out
    // together with the head.
    std::string& Buf = FOut;
    std::size_t Piece = static_cast<std::size_t>(std::min<std::int64_t>(N, 65536));
    if (Buf.size() < Piece) Buf.resize(Piece);
    std::int64_t Sent = 0;
    bool HeadSent = Head.empty();
    while (Sent < N) {
      std::int64_t Want = std::min<std::int64_t>(N - Sent, static_cast<std::int64_t>(Buf.size()));
      std::int64_t R = Stream.Read(Buf.data(), Want);
      if (R <= 0) break;
      Write(HeadSent ? std::string_view() : Head, std::string_view(Buf.data(), static_cast<std::size_t>(R)));
      HeadSent = true;
      Sent += R;
    }
    if (!HeadSent) Write(Head, {});
    return Sent;
  }

  void ShutdownTLS() {
    if (FSSL) {
      ERR_clear_error();
      SSL_shutdown(FSSL);  // one attempt: sends close_notify, does not wait
    }
  }

private:
  // Reads more bytes into the buffer (which the caller emptied or has room).
  // Deadline >= 0: absolute limit; otherwise IdleMs per wait.
  void Fill(std::int64_t Deadline, int IdleMs) {
    for (;;) {
      int Timeout = Deadline >= 0 ? ClampTimeout(Remaining(Deadline)) : IdleMs;
      char* Dst = FIn.get() + FInEnd;
      std::size_t Room = kInBufferSize - FInEnd;
      if (FSSL) {
        ERR_clear_error();
        int Rc = SSL_read(FSSL, Dst, static_cast<int>(Room));
        if (Rc > 0) {
          FInEnd += static_cast<std::size_t>(Rc);
          return;
        }
        int Err = SSL_get_error(FSSL, Rc);
        if (Err == SSL_ERROR_WANT_READ || Err == SSL_ERROR_WANT_WRITE) {
          if (TNorvaSocket::Wait(FSocket, Err == SSL_ERROR_WANT_WRITE, Timeout, -1) == 0) throw EIdReadTimeout();
          continue;
        }
        if (Err == SSL_ERROR_ZERO_RETURN || (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0))
          throw EIdConnClosedGracefully();
        if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) throw SocketError(errno);
        throw EIdOSSLError(SSLErrorText("TLS read failed"));
      }
      long Rc = TNorvaSocket::Recv(FSocket, Dst, Room, FBlocking);
      if (Rc > 0) {
        FInEnd += static_cast<std::size_t>(Rc);
        return;
      }
      if (Rc == 0) throw EIdConnClosedGracefully();
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (TNorvaSocket::Wait(FSocket, false, Timeout, -1) == 0) throw EIdReadTimeout();
        continue;
      }
      throw SocketError(errno);
    }
  }

  // A send or sendfile could not go on at once. A blocking socket already
  // waited for its send time limit.
  void WaitWritable() {
    if (FBlocking || TNorvaSocket::Wait(FSocket, true, FWriteTimeout, -1) == 0)
      throw EIdSocketError(ETIMEDOUT, "Write timed out.");
  }

  void WriteV(iovec* V, int N, bool More = false) {
    while (N > 0) {
      long W = TNorvaSocket::SendV(FSocket, V, N, More);
      if (W < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WaitWritable();
          continue;
        }
        throw SocketError(errno);
      }
      std::size_t Left = static_cast<std::size_t>(W);
      while (N > 0 && Left >= V[0].iov_len) {
        Left -= V[0].iov_len;
        ++V;
        --N;
      }
      if (N > 0) {
        V[0].iov_base = static_cast<char*>(V[0].iov_base) + Left;
        V[0].iov_len -= Left;
      }
    }
  }

  void SSLWriteAll(std::string_view Data) {
    while (!Data.empty()) {
      ERR_clear_error();
      int Rc = SSL_write(FSSL, Data.data(), static_cast<int>(std::min<std::size_t>(Data.size(), 1 << 30)));
      if (Rc > 0) {
        Data.remove_prefix(static_cast<std::size_t>(Rc));
        continue;
      }
      int Err = SSL_get_error(FSSL, Rc);
      if (Err == SSL_ERROR_WANT_WRITE || Err == SSL_ERROR_WANT_READ) {
        if (TNorvaSocket::Wait(FSocket, Err == SSL_ERROR_WANT_WRITE, FWriteTimeout, -1) == 0)
          throw EIdSocketError(ETIMEDOUT, "Write timed out.");
        continue;
      }
      if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        throw EIdSocketError(errno ? errno : EPIPE, "Socket Error # " + std::to_string(errno ? errno : EPIPE));
      throw EIdOSSLError(SSLErrorText("TLS write failed"));
    }
  }

  int FSocket;
  bool FBlocking;  // plain connection on a blocking socket (see the class comment)
  int FWriteTimeout;
  int FReceiveTimeout = 0;  // SO_RCVTIMEO now set on a blocking socket (0 = none)
  SSL* FSSL = nullptr;
  std::unique_ptr<char[]> FIn;
  std::size_t FInStart = 0, FInEnd = 0;
  std::string FOut;  // file bytes on their way out, reused from answer to answer
};

// ---------------------------------------------------------------------------

struct TIdCustomHTTPServer::TListener {
  TIdSocketHandle Binding;
  int Socket = -1;
  bool Encrypted = false;
  std::thread Thread;
};

// Where a connection thread is, as far as stopping cares: handling a request
// (left alone until it finishes), waiting for the next request (woken by
// shutting its socket down), or told to stop while it waited.
enum : int { kConnBusy = 0, kConnIdle = 1, kConnStopped = 2 };

struct TIdCustomHTTPServer::TConnection {
  std::uint64_t Id = 0;
  int Socket = -1;  // guarded by FConnLock once the connection thread runs
  std::atomic<int> State{kConnBusy};
  std::atomic<std::int64_t> IdleSince{0};  // tick the connection went idle (read for eviction)
  std::int64_t AcceptTick = 0;
  // Sent a full request line: from then on the connection is a kept-alive
  // one (its idle time is KeepAliveTimeout, and it may be evicted).
  std::atomic<bool> SentRequestLine{false};
  std::string LineBuffer;  // header lines are read into it, request after request
  std::string PeerIP;
  std::uint16_t PeerPort = 0, LocalPort = 0;
  bool Encrypted = false;
  bool LingerOnClose = false;  // a request was refused with its body unread
  std::unique_ptr<TConnectionIO> IO;
  std::unique_ptr<TIdContext> Context;
};

TIdCustomHTTPServer::TIdCustomHTTPServer() = default;

TIdCustomHTTPServer::~TIdCustomHTTPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TIdCustomHTTPServer::SetActive(bool Value) {
  std::lock_guard Guard(FActiveLock);
  if (Value == FActive.load()) return;
  if (Value)
    Activate();
  else
    Deactivate();
}

void TIdCustomHTTPServer::Activate() {
  std::vector<TIdSocketHandle> Bindings = FBindings;
  bool DefaultBindings = Bindings.empty();
  if (DefaultBindings) {
    Bindings.push_back({"", FDefaultPort, TIdIPVersion::Id_IPv4, 0});
    Bindings.push_back({"", FDefaultPort, TIdIPVersion::Id_IPv6, 0});
  }
  if (FSSLHandler && !FSSLHandler->Initialized()) FSSLHandler->Init();

  std::vector<std::unique_ptr<TListener>> Listeners;
  try {
    for (auto& B : Bindings) {
      std::uint16_t Port = B.Port ? B.Port : FDefaultPort;
      int S;
      try {
        S = TNorvaSocket::Listen(B.IP, Port, B.IPVersion == TIdIPVersion::Id_IPv6, FListenQueue, FReuseSocket);
      } catch (const std::system_error&) {
        // The default IPv6 listener is optional: the system may lack IPv6.
        if (DefaultBindings && B.IPVersion == TIdIPVersion::Id_IPv6) continue;
        throw;
      }
      auto L = std::make_unique<TListener>();
      L->Socket = S;
      L->Binding = B;
      L->Binding.Port = Port;
      L->Binding.BoundPort = TNorvaSocket::LocalPort(S);
      B.BoundPort = L->Binding.BoundPort;
      if (FSSLHandler) L->Encrypted = OnQuerySSLPort ? OnQuerySSLPort(L->Binding.BoundPort) : true;
      Listeners.push_back(std::move(L));
    }
  } catch (...) {
    for (auto& L : Listeners) TNorvaSocket::Close(L->Socket);
    throw;
  }
  if (!DefaultBindings)
    FBindings = Bindings;
  else {
    FBindings.clear();
    for (auto& L : Listeners) FBindings.push_back(L->Binding);
    // Keep the configured state: empty bindings mean "default" next time.
    FDefaultBindingsUsed = true;
  }

  FStopSignal = TNorvaSocket::CreateSignal();
  FStopping = false;
  FListeners = std::move(Listeners);
  for (auto& L : FListeners) {
    TListener* P = L.get();
    L->Thread = std::thread([this, P] { ListenerLoop(P); });
  }
  FActive = true;
}

void TIdCustomHTTPServer::Deactivate() {
  FStopping = true;
  TNorvaSocket::SetSignal(FStopSignal);
  for (auto& L : FListeners) {
    if (L->Thread.joinable()) L->Thread.join();
    TNorvaSocket::Close(L->Socket);
  }
  FListeners.clear();

  {
    std::unique_lock Lock(FConnLock);
    // Idle connections leave at once: a connection waiting for its next
    // request is marked stopped and its socket shut down, which ends its
    // blocked read. A connection handling a request is left alone; it sees
    // FStopping when it next goes idle (it marks itself idle before reading
    // FStopping, and this reads its mark after setting FStopping, so one of
    // the two always notices).
    for (auto& [Id, C] : FConnections) {
      int Expected = kConnIdle;
      if (C->State.compare_exchange_strong(Expected, kConnStopped) && C->Socket >= 0)
        TNorvaSocket::ShutdownBoth(C->Socket);
    }
    // Requests in progress finish.
    FConnDone.wait_for(Lock, std::chrono::milliseconds(FTerminateWaitTime > 0 ? FTerminateWaitTime : 0),
                       [this] { return FConnections.empty(); });
    // Whatever is left is cut off: its blocked reads and writes fail now.
    for (auto& [Id, C] : FConnections)
      if (C->Socket >= 0) TNorvaSocket::ShutdownBoth(C->Socket);
  }
  std::map<std::uint64_t, std::thread> Threads;
  {
    std::lock_guard Lock(FConnLock);
    Threads.swap(FThreads);
    FFinished.clear();
  }
  for (auto& [Id, T] : Threads) {
    if (!T.joinable()) continue;
    if (T.get_id() == std::this_thread::get_id())
      T.detach();  // stopped from one of its own handlers: that thread ends by itself
    else
      T.join();
  }
  TNorvaSocket::Close(FStopSignal);
  FStopSignal = -1;
  if (FDefaultBindingsUsed) {
    FBindings.clear();
    FDefaultBindingsUsed = false;
  }
  FActive = false;
}

void TIdCustomHTTPServer::ReportException(TIdContext* Context, const std::exception& E) {
  if (!OnException) return;
  try {
    OnException(Context, E);
  } catch (...) {
  }
}

void TIdCustomHTTPServer::ReapFinishedThreads() {
  std::vector<std::thread> Done;
  {
    std::lock_guard Lock(FConnLock);
    for (std::uint64_t Id : FFinished) {
      auto It = FThreads.find(Id);
      if (It != FThreads.end()) {
        Done.push_back(std::move(It->second));
        FThreads.erase(It);
      }
    }
    FFinished.clear();
  }
  for (auto& T : Done)
    if (T.joinable()) T.join();
}

void TIdCustomHTTPServer::ListenerLoop(TListener* Listener) {
  // Refused connections are held (not read) for a while before they are
  // closed: a client that reconnects the moment it is closed would otherwise
  // flood the listen queue, and the connections of other clients would wait
  // behind its. Only a descriptor is held; the oldest is closed when too
  // many are.
  std::deque<std::pair<std::int64_t, int>> Refused;  // close time, socket
  auto CloseRefused = [&Refused](std::int64_t Now) {
    while (!Refused.empty() && (Refused.front().first <= Now || Refused.size() > kMaxHeldRefusals)) {
      TNorvaSocket::Close(Refused.front().second);
      Refused.pop_front();
    }
  };
  struct TCloseAll {
    std::deque<std::pair<std::int64_t, int>>& List;
    ~TCloseAll() {
      for (auto& R : List) TNorvaSocket::Close(R.second);
    }
  } CloseAllAtEnd{Refused};
  while (!FStopping) {
    int W;
    try {
      CloseRefused(TickCount64());
      const int Timeout =
          Refused.empty() ? 1000 : ClampTimeout(std::min<std::int64_t>(1000, Remaining(Refused.front().first) + 1));
      W = TNorvaSocket::Wait(Listener->Socket, false, Timeout, FStopSignal);
    } catch (const std::exception& E) {
      if (OnListenException) try {
          OnListenException(Listener->Binding, E);
        } catch (...) {
        }
      break;
    }
    if (W < 0) break;
    if (W > 0) {
      for (;;) {
        std::string PeerIP;
        std::uint16_t PeerPort = 0;
        int S;
        try {
          // Plain connections block (see TConnectionIO); TLS ones do not.
          S = TNorvaSocket::Accept(Listener->Socket, PeerIP, PeerPort, PlainBlocking(Listener->Encrypted));
        } catch (const std::exception& E) {
          if (OnListenException) try {
              OnListenException(Listener->Binding, E);
            } catch (...) {
            }
          // Out of descriptors or memory: the held refusals go first, then
          // back off instead of spinning.
          CloseRefused(std::numeric_limits<std::int64_t>::max());
          TNorvaSocket::Wait(FStopSignal, false, 50, -1);
          break;
        }
        if (S < 0) break;
        bool Admitted;
        {
          std::lock_guard Lock(FConnLock);
          Admitted = AdmitConnection(PeerIP);
        }
        if (!Admitted) {
          if (OnConnectionRefused) OnConnectionRefused();
          Refused.emplace_back(TickCount64() + kRefusedHoldMs, S);
          CloseRefused(0);  // only when too many are held
          continue;
        }
        auto C = std::make_shared<TConnection>();
        C->AcceptTick = TickCount64();
        C->Socket = S;
        C->PeerIP = std::move(PeerIP);
        C->PeerPort = PeerPort;
        C->LocalPort = Listener->Binding.BoundPort;
        C->Encrypted = Listener->Encrypted;
        StartConnection(C, Listener);
      }
    }
    ReapFinishedThreads();
  }
}

bool TIdCustomHTTPServer::AdmitConnection(const std::string& PeerIP) {
  if (FMaxConnectionsPerIP > 0) {
    auto It = FConnectionsPerIP.find(PeerIP);
    if (It != FConnectionsPerIP.end() && It->second >= FMaxConnectionsPerIP) return false;
  }
  if (FMaxConnections <= 0 || FConnectionCount.load() < FMaxConnections) return true;
  // Full: a connection idling between requests gives its place to the new
  // one (the newcomer may be a browser whose page waits; the idle one only
  // reconnects when it needs to). Marking it stopped first means one that
  // has just received a request is left alone (see WaitForRequest). Its
  // place is uncounted when its thread ends, so for a moment the count is
  // one above the limit.
  std::shared_ptr<TConnection> Oldest;
  for (auto& [Id, C] : FConnections)
    if (C->SentRequestLine.load() && C->State.load() == kConnIdle && (!Oldest || C->IdleSince < Oldest->IdleSince))
      Oldest = C;
  if (!Oldest) return false;
  int Expected = kConnIdle;
  if (!Oldest->State.compare_exchange_strong(Expected, kConnStopped) || Oldest->Socket < 0) return false;
  TNorvaSocket::ShutdownBoth(Oldest->Socket);
  return true;
}

void TIdCustomHTTPServer::ForgetConnection(TConnection& C) {
  // Called under the same lock as the close, so that (unless the close
  // lingered) the place is free before the peer can see the close: a client
  // that reconnects at once must not find its old connection still holding
  // a place under MaxConnections.
  FConnectionCount.fetch_sub(1);
  auto It = FConnectionsPerIP.find(C.PeerIP);
  if (It != FConnectionsPerIP.end() && --It->second <= 0) FConnectionsPerIP.erase(It);
}

void TIdCustomHTTPServer::LingerBeforeClose(int Socket) {
  TNorvaSocket::ShutdownWrite(Socket);
  const std::int64_t Deadline = TickCount64() + kLingerMs;
  char Scratch[4096];
  for (std::int64_t Read = 0; Read < kLingerBytes;) {
    // Stopping shuts the socket down, which ends this wait too.
    if (TNorvaSocket::Wait(Socket, false, ClampTimeout(Remaining(Deadline)), -1) <= 0) return;
    long N = TNorvaSocket::Recv(Socket, Scratch, sizeof(Scratch), true);
    if (N <= 0) return;  // the peer's end of stream, or an error: nothing more to wait for
    Read += N;
  }
}

void TIdCustomHTTPServer::StartConnection(std::shared_ptr<TConnection> C, TListener* Listener) {
  if (!FUseNagle) TNorvaSocket::SetNoDelay(C->Socket, true);
  std::lock_guard Lock(FConnLock);
  FConnectionCount.fetch_add(1);
  ++FConnectionsPerIP[C->PeerIP];
  C->Id = FNextId++;
  try {
    FThreads.emplace(C->Id, std::thread([this, C] { ConnectionLoop(C); }));
    FConnections.emplace(C->Id, C);
  } catch (const std::exception& E) {
    // No thread for this connection (the system is out of threads or
    // memory): drop it and tell the listener's error hook.
    ForgetConnection(*C);
    TNorvaSocket::Close(C->Socket);
    FThreads.erase(C->Id);
    if (OnListenException) try {
        OnListenException(Listener->Binding, E);
      } catch (...) {
      }
  }
}

void TIdCustomHTTPServer::ConnectionLoop(std::shared_ptr<TConnection> C) {
  TNorvaSocket::BlockBrokenPipeSignal();
  // Many connection threads, each woken per request: batch scheduling keeps
  // them from preempting one another (and the clients) at every wake-up.
  TNorvaSocket::UseBatchScheduling();
  TIdContext* Ctx = nullptr;
  bool Connected = false;
  try {
    C->IO = std::make_unique<TConnectionIO>(C->Socket, PlainBlocking(C->Encrypted), FWriteTimeout);
    C->Context = FContextFactory ? FContextFactory() : nullptr;
    if (!C->Context) C->Context = std::make_unique<TIdContext>();
    Ctx = C->Context.get();
    Ctx->Attach(this, C->IO.get(), C->PeerIP, C->PeerPort, C->LocalPort, C->Encrypted);
    if (int Idle = Ctx->KeepAliveProbeIdleSecs(); Idle > 0)
      TNorvaSocket::SetKeepAlive(C->Socket, Idle, kKeepAliveProbeIntervalSecs);
    if (OnContextCreated) OnContextCreated(*Ctx);
    if (C->Encrypted) C->IO->StartTLS(FSSLHandler->Context(), FReadTimeout);
    Connected = true;
    if (OnConnect) OnConnect(*Ctx);
    while (!FStopping && HandleRequest(*C)) {
    }
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdSocketError& E) {
    if (!E.IsPeerDisconnect()) ReportException(Ctx, E);
  } catch (const std::exception& E) {
    ReportException(Ctx, E);
  } catch (...) {
  }
  if (Connected && OnDisconnect) {
    try {
      OnDisconnect(*Ctx);
    } catch (const std::exception& E) {
      ReportException(Ctx, E);
    } catch (...) {
    }
  }
  try {
    if (C->IO) C->IO->ShutdownTLS();
  } catch (...) {
  }
  // A close with request bytes unread makes the system send a reset, which
  // can destroy the answer still on its way to the peer (or unread there).
  // The sending half ends first; what the peer still sends is read away for
  // a bounded time, then the socket closes. The connection keeps its place
  // meanwhile, so that peers stalling here cannot pile up past the limits.
  if (!C->Encrypted && C->Socket >= 0 && (C->LingerOnClose || TNorvaSocket::HasPendingInput(C->Socket)))
    LingerBeforeClose(C->Socket);
  {
    std::lock_guard Lock(FConnLock);
    ForgetConnection(*C);
    TNorvaSocket::Close(C->Socket);
    C->Socket = -1;
  }
  C->Context.reset();
  C->IO.reset();
  std::lock_guard Lock(FConnLock);
  FConnections.erase(C->Id);
  FFinished.push_back(C->Id);
  FConnDone.notify_all();
}

bool TIdCustomHTTPServer::HandleRequest(TConnection& C) {
  if (!WaitForRequest(C)) return false;
  // Declared before the records, so it runs once they are freed: a large
  // body leaves its memory in the allocator, which gives it back here.
  struct TTrimAfterLargeBody {
    bool Large = false;
    ~TTrimAfterLargeBody() {
      if (Large) malloc_trim(0);
    }
  } TrimAfter;
  TIdHTTPRequestInfo Req;
  TIdHTTPResponseInfo Resp(&Req, C.IO.get());
  Resp.SetServer(std::string(Trim(FServerSoftware)));
  try {
    ReadHead(C, Req, Resp);
    TrimAfter.Large = Req.ContentLength() >= kLargeBody;
    CheckHead(C, Req);
    ReadBody(C, Req);
    ParseParameters(Req);
  } catch (const EIdHTTPRefusal& R) {
    C.LingerOnClose = true;
    Resp.SetResponseNo(R.ResponseNo());
    if (!R.ResponseText.empty()) Resp.SetResponseText(R.ResponseText);
    Resp.SetContentText(R.ContentText);
    Resp.SetCloseConnection(true);
    if (R.HeaderOnly()) {
      // Content-Length 0 keeps a header-only answer well formed.
      Resp.SetContentLength(0);
      Resp.WriteHeader();
    } else {
      Resp.WriteResponse();
    }
    return false;
  }
  if (!Dispatch(C, Req, Resp)) return false;
  Resp.WriteResponse();
  DoneWithPostStream(C, Req);
  return !Resp.CloseConnection() && !Resp.FramingBroken();
}

std::int64_t TIdCustomHTTPServer::FirstLineDeadline(const TConnection& C) const {
  const int Limit = FRequestLineTimeout > 0 ? std::min(FReadTimeout, FRequestLineTimeout) : FReadTimeout;
  return C.AcceptTick + Limit;
}

// Waits for the first byte of the next request (bounded by the idle time;
// stopping, or the eviction of an idle kept-alive connection, ends the wait
// at once). False when the connection is to end.
bool TIdCustomHTTPServer::WaitForRequest(TConnection& C) {
  // A connection that never sent a request gets only the request-line time.
  const int Idle =
      C.SentRequestLine ? FKeepAliveTimeout : ClampTimeout(std::max<std::int64_t>(1, Remaining(FirstLineDeadline(C))));
  C.IdleSince = TickCount64();
  C.State.store(kConnIdle);
  if (FStopping) return false;
  bool Arrived = C.IO->WaitForData(Idle);
  // Stopping or eviction marked the connection stopped while it waited.
  // A request that arrived just then is dropped unanswered, as with any
  // close of an idle kept-alive connection; the client sends it again.
  int Expected = kConnIdle;
  if (!C.State.compare_exchange_strong(Expected, kConnBusy)) return false;
  return Arrived;
}

void TIdCustomHTTPServer::ReadHead(TConnection& C, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp) {
  TConnectionIO& IO = *C.IO;
  const int MaxLine = C.Context->MaxLineLength();
  // The whole head is due within ReadTimeout from its first byte; the
  // request line of a new connection within RequestLineTimeout of its
  // accept as well.
  const std::int64_t Deadline = TickCount64() + FReadTimeout;
  const std::int64_t LineDeadline = C.SentRequestLine ? Deadline : std::min(Deadline, FirstLineDeadline(C));
  std::string Line = IO.ReadLn(MaxLine, LineDeadline);
  // Tolerate a few empty lines before the request line (left over from a
  // previous body's line end).
  for (int I = 0; I < kEmptyLinesBeforeRequest && Line.empty(); ++I) IO.ReadLn(Line, MaxLine, LineDeadline);
  C.SentRequestLine = true;  // a full request line: from now on a known client

  // Method, target and version, separated by blanks.
  const std::size_t FirstBlank = Line.find(' ');
  if (FirstBlank == std::string::npos) throw EIdHTTPErrorParsingCommand();
  const std::size_t LastBlank = Line.find_last_of(' ');
  // A request line without a version (HTTP/0.9) has no head to wait for:
  // answered at once.
  if (LastBlank == FirstBlank) throw EIdHTTPRefusal(400);
  Req.SetVersion(Line.substr(LastBlank + 1));
  // A view into Line, which lives until the record takes it.
  std::string_view Target = Trim(std::string_view(Line).substr(FirstBlank + 1, LastBlank - FirstBlank - 1));

  // Headers up to the empty line.
  TIdHeaderList& Headers = Req.RawHeaders();
  Headers.Reserve(kUsualHeaderLines);
  int Count = 0;
  std::string& H = C.LineBuffer;
  for (;;) {
    IO.ReadLn(H, MaxLine, Deadline);
    if (H.empty()) break;
    if (++Count > FMaximumHeaderLineCount) throw EIdHTTPHeaderTooLarge();
    if (H[0] == ' ' || H[0] == '\t')
      Headers.AppendToLast(H);
    else
      Headers.AddRawLine(H);
  }
  Req.ProcessHeaders();

  // Keep-alive.
  const std::string& ConnHeader = Req.Connection();
  if (!FKeepAlive)
    Resp.SetCloseConnection(true);
  else if (Req.IsVersionAtLeast(1, 1))
    Resp.SetCloseConnection(HasToken(ConnHeader, "close"));
  else
    Resp.SetCloseConnection(!HasToken(ConnHeader, "keep-alive"));

  // Method, with the override headers for POST.
  std::string Method = UpperCase(std::string_view(Line).substr(0, FirstBlank));
  if (Method == "POST") {
    for (const char* Name : {"X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE"}) {
      std::string V(Trim(Headers.Values(Name)));
      if (!V.empty()) {
        Method = UpperCase(V);
        break;
      }
    }
  }
  Req.SetRemoteIP(C.PeerIP);
  Req.SetCommand(std::move(Method));

  // Target: URI, query, decoded document, host of an absolute target.
  std::size_t Hash = Target.find('#');
  if (Hash != std::string_view::npos) Target = Target.substr(0, Hash);
  std::size_t Q = Target.find('?');
  std::string_view Path = Target.substr(0, Q);
  Req.SetURI(std::string(Path));
  if (Q != std::string_view::npos) Req.SetQueryParams(std::string(Target.substr(Q + 1)));
  if (Target == "*") {
    Req.SetDocument("*");
  } else {
    std::size_t Scheme = Path.find("://");
    if (Scheme != std::string_view::npos && Path.find('/') > Scheme) {
      std::size_t HostStart = Scheme + 3;
      std::size_t PathStart = Path.find('/', HostStart);
      std::string_view Host =
          Path.substr(HostStart, PathStart == std::string_view::npos ? std::string_view::npos : PathStart - HostStart);
      std::size_t At = Host.rfind('@');
      if (At != std::string_view::npos) Host.remove_prefix(At + 1);
      if (Req.Host().empty()) Req.SetHost(std::string(Host));
      Path = PathStart == std::string_view::npos ? std::string_view("/") : Path.substr(PathStart);
    }
    Req.SetDocument(TIdURI::PercentDecodeBytes(Path));
  }
  Req.SetRawHTTPCommand(std::move(Line));
}

// Host, the application's header check, expectations.
void TIdCustomHTTPServer::CheckHead(TConnection& C, TIdHTTPRequestInfo& Req) {
  TIdContext& Ctx = *C.Context;
  const TIdHeaderList& Headers = Req.RawHeaders();
  if (Req.IsVersionAtLeast(1, 1) && !Headers.Has("Host")) throw EIdHTTPRefusal(400, true);
  if (OnHeadersAvailable && !OnHeadersAvailable(Ctx, Req.URI(), Headers)) {
    int Code = 403;
    std::string Text = TIdHTTPResponseInfo::ReasonPhrase(Code), Content;
    if (OnHeadersBlocked) OnHeadersBlocked(Ctx, Headers, Code, Text, Content);
    EIdHTTPRefusal R(Code);
    R.ResponseText = std::move(Text);
    R.ContentText = std::move(Content);
    throw R;
  }
  if (Headers.Has("Expect") && C.IO->Buffered() == 0) {
    std::string Expect(Trim(Headers.Values("Expect")));
    bool Accepted = OnHeaderExpectations ? OnHeaderExpectations(Ctx, Expect) : SameText(Expect, "100-continue");
    if (!Accepted) throw EIdHTTPRefusal(417, true);
    if (SameText(Expect, "100-continue"))
      C.IO->Write(Req.Version() + " 100 " + TIdHTTPResponseInfo::ReasonPhrase(100) + "\r\n\r\n", {});
  }
}

// The body, framed by Content-Length or chunked. A framing that two parsers
// could read differently (the root of request smuggling) is refused, never
// guessed at.
void TIdCustomHTTPServer::ReadBody(TConnection& C, TIdHTTPRequestInfo& Req) {
  const TIdHeaderList& Headers = Req.RawHeaders();
  const std::string TE(Trim(Req.TransferEncoding()));
  const bool Chunked = SameText(TE, "chunked");
  if (!Chunked && !TE.empty() && !SameText(TE, "identity")) throw EIdHTTPRefusal(400);
  const bool HasLength = Headers.Has("Content-Length");
  if (Chunked && HasLength) throw EIdHTTPRefusal(400);
  if (!Chunked && !HasLength) {
    if ((Req.CommandType() == THTTPCommandType::hcPOST || Req.CommandType() == THTTPCommandType::hcPUT) &&
        C.IO->InputPending())
      throw EIdHTTPRefusal(411);
    return;
  }
  std::int64_t Len = 0;
  if (HasLength) {
    // Several differing lengths, or one that is not a number, make the body
    // boundary unknowable.
    std::vector<std::string> All = Headers.AllValues("Content-Length");
    bool Valid = Req.HasContentLength();
    for (const auto& V : All) Valid = Valid && Trim(V) == Trim(All[0]);
    if (!Valid) throw EIdHTTPRefusal(400);
    Len = Req.ContentLength();
    if (Len > FMaximumPostSize) throw EIdHTTPRefusal(413);
  }
  std::unique_ptr<TNorvaStream> S;
  if (OnCreatePostStream) S = OnCreatePostStream(*C.Context, Headers);
  if (!S) {
    auto M = std::make_unique<TNorvaMemoryStream>();
    // The whole length at once: growing by doubling would hold up to twice
    // the body while it arrives.
    if (HasLength) M->Reserve(static_cast<std::size_t>(Len));
    S = std::move(M);
  }
  if (Chunked)
    ReadChunkedBody(C, *S);
  else
    C.IO->ReadBytes(Len, S.get(), FReadTimeout);
  S->Rewind();
  Req.SetPostStream(std::move(S));
}

void TIdCustomHTTPServer::ReadChunkedBody(TConnection& C, TNorvaStream& Sink) {
  TConnectionIO& IO = *C.IO;
  const int MaxLine = C.Context->MaxLineLength();
  std::int64_t Total = 0;
  for (;;) {
    std::string SizeLine = IO.ReadLn(MaxLine, TickCount64() + FReadTimeout);
    std::string_view Hex = Trim(std::string_view(SizeLine).substr(0, SizeLine.find(';')));
    if (Hex.empty()) throw EIdHTTPRefusal(400);
    std::int64_t Size = 0;
    for (char Ch : Hex) {
      int D = (Ch >= '0' && Ch <= '9')   ? Ch - '0'
              : (Ch >= 'a' && Ch <= 'f') ? Ch - 'a' + 10
              : (Ch >= 'A' && Ch <= 'F') ? Ch - 'A' + 10
                                         : -1;
      if (D < 0) throw EIdHTTPRefusal(400);
      // Stop before the next digit could overflow: no chunk is that large.
      if (Size > kMaxChunkSize / 16) throw EIdHTTPRefusal(400);
      Size = Size * 16 + D;
    }
    if (Size == 0) break;
    Total += Size;
    if (Total > FMaximumPostSize) throw EIdHTTPRefusal(413);
    IO.ReadBytes(Size, &Sink, FReadTimeout);
    // The chunk's data ends exactly at a line end; anything else means the
    // size and the data disagree.
    if (!IO.ReadLn(MaxLine, TickCount64() + FReadTimeout).empty()) throw EIdHTTPRefusal(400);
  }
  for (int Trailers = 0;; ++Trailers) {
    std::string T = IO.ReadLn(MaxLine, TickCount64() + FReadTimeout);
    if (T.empty()) break;
    if (Trailers >= FMaximumHeaderLineCount) throw EIdHTTPHeaderTooLarge();
  }
}

// Form parameters, the parameter index and the cookies: parsed once here;
// every later layer reads these.
void TIdCustomHTTPServer::ParseParameters(TIdHTTPRequestInfo& Req) {
  std::string_view Media = Trim(std::string_view(Req.ContentType()).substr(0, Req.ContentType().find(';')));
  std::string Form;
  if (Req.PostStream() && SameText(Media, "application/x-www-form-urlencoded")) {
    auto* M = dynamic_cast<TNorvaMemoryStream*>(Req.PostStream());
    Form = M ? M->TakeData() : Req.PostStream()->ReadToEnd();
    Req.SetPostStream(nullptr);
  }
  const std::size_t MaxPieces = FParseParams && FMaximumParamCount > 0 ? FMaximumParamCount : 0;
  if (!Req.SetParamText(std::move(Form), MaxPieces)) throw EIdHTTPRefusal(413);
  Req.ParseCookies();
}

bool TIdCustomHTTPServer::Dispatch(TConnection& C, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp) {
  TIdContext& Ctx = *C.Context;
  // Answers a failure with 500 unless part of the answer is on the wire
  // already (it cannot be replaced then: the connection ends).
  auto Fail = [&](const std::string& Message) {
    if (Resp.HeaderHasBeenWritten()) return false;
    Resp.ReleaseContentStream();
    Resp.SetContentLength(-1);
    Resp.SetContentEncoding(std::string());
    Resp.SetResponseNo(500);
    Resp.SetContentText(Message);
    return true;
  };
  try {
    std::string Auth(Trim(Req.RawHeaders().Values("Authorization")));
    if (!Auth.empty()) {
      std::size_t Sp = Auth.find(' ');
      std::string Scheme = Auth.substr(0, Sp);
      std::string Data =
          Sp == std::string::npos ? std::string() : std::string(Trim(std::string_view(Auth).substr(Sp + 1)));
      if (SameText(Scheme, "Basic")) {
        std::string Plain = Base64Decode(Data);
        std::size_t Colon = Plain.find(':');
        if (Colon == std::string::npos)
          Req.SetAuth(Plain, std::string());
        else
          Req.SetAuth(Plain.substr(0, Colon), Plain.substr(Colon + 1));
      } else {
        std::string User, Password;
        if (!(OnParseAuthentication && OnParseAuthentication(Ctx, Scheme, Data, User, Password)))
          throw EIdHTTPUnsupportedAuthorisationScheme();
        Req.SetAuth(User, Password);
      }
    }
    switch (Req.CommandType()) {
      case THTTPCommandType::hcHEAD:
      case THTTPCommandType::hcGET:
      case THTTPCommandType::hcPOST:
        if (OnCommandGet) OnCommandGet(Ctx, Req, Resp);
        break;
      default:
        if (OnCommandOther) OnCommandOther(Ctx, Req, Resp);
        break;
    }
  } catch (const EIdConnClosedGracefully&) {
    throw;
  } catch (const EIdSocketError&) {
    throw;
  } catch (const EIdHTTPUnsupportedAuthorisationScheme& E) {
    Resp.SetResponseNo(401);
    Resp.SetContentText(E.what());
    bool HasBasic = false;
    for (const auto& L : Resp.WWWAuthenticate().Lines()) HasBasic = HasBasic || StartsText("Basic", L.second);
    if (!HasBasic) Resp.WWWAuthenticate().AddValue("WWW-Authenticate", "Basic");
  } catch (const std::exception& E) {
    if (!Fail(E.what())) {
      ReportException(&Ctx, E);
      return false;
    }
    if (OnCommandError) {
      try {
        OnCommandError(Ctx, Req, Resp, E);
      } catch (...) {
      }
    }
  } catch (...) {
    // Something that is not an exception object: still a 500, never a hang.
    return Fail("Unknown exception");
  }
  return true;
}

void TIdCustomHTTPServer::DoneWithPostStream(TConnection& C, TIdHTTPRequestInfo& Req) {
  if (Req.PostStream()) {
    bool CanFree = true;
    if (OnDoneWithPostStream) OnDoneWithPostStream(*C.Context, Req, CanFree);
    // A handler that keeps the stream takes it with ReleasePostStream; what
    // is still owned by the request is freed with it.
    (void)CanFree;
    Req.SetPostStream(nullptr);
  }
}

}  // namespace norva
