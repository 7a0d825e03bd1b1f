#include "http/http_server.h"

#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "http/http_record_pool.h"
#include "http/http_text.h"
#include "http/id_exception.h"
#include "http/io_handler.h"
#include "platform/blocking_scope.h"
#include "platform/date_time.h"
#include "platform/memory_stream.h"
#include "platform/shared_buffer_stream.h"
#include "platform/socket.h"

namespace norva {

using namespace httptext;

namespace {

constexpr std::size_t kReadChunk = 16384;      // bytes taken from a socket per read
constexpr int kReadsPerEvent = 64;             // then other connections get their turn
constexpr std::size_t kSmallFileBody = 65536;  // file bodies up to this size go out with the header in one send
constexpr int kKeepAliveProbeIntervalSecs = 30;
constexpr int kLingerMs = 2000;                 // reading away what a closed connection's peer still sends
constexpr std::int64_t kLingerBytes = 1 << 20;  // ... at most this much
constexpr std::int64_t kRefusedHoldMs = 1000;   // a refused connection is closed after this
constexpr std::size_t kMaxHeldRefusals = 4096;  // per I/O thread
constexpr int kAcceptsPerEvent = 64;            // accepts in a row before the thread serves its connections
constexpr int kBalanceSlack = 16;               // connections an accepting thread may own above the least loaded
constexpr std::int64_t kAcceptBackoffMs = 50;   // listening pauses this long when accept fails (out of descriptors)
constexpr int kSweepMs = 50;                    // time limits are checked this often
constexpr int kMaxEvents = 256;
constexpr int kWorkerIdleMs = 10000;         // a worker thread without work ends after this
constexpr std::int64_t kWorkerStallMs = 20;  // a job waiting this long gets a new worker thread
// A handler running this long on a loop thread loses the loop to another
// thread: the same bound as a job waiting for a worker, for the same reason
// (the requests behind it wait that long at most).
constexpr int kHandlerStallMs = static_cast<int>(kWorkerStallMs);
constexpr int kBaseWorkersPerIOThread = 4;  // workers started without waiting
// Bodies at least this large leave freed memory behind in the allocator's
// arenas; it is handed back to the system after such a request.
constexpr std::int64_t kLargeBody = 1 << 20;

// What an epoll event belongs to, in the low bits of its data (the objects
// are at least 8-byte aligned).
enum : std::uint64_t { kTagWake = 0, kTagListener = 1, kTagConnection = 2, kTagMask = 3 };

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

thread_local bool TlsOnWorker = false;  // the calling thread is one of the server's workers
thread_local int TlsInHandler = 0;      // the calling thread runs a handler (depth)

// The state word of a loop: bit 0 is set while its runner is in a handler;
// the rest counts up with every handler's end and every take-over, so that
// two looks at the same value saw the same handler.
constexpr std::uint64_t kInHandler = 1;

class TInHandler {
public:
  TInHandler() { ++TlsInHandler; }
  ~TInHandler() { --TlsInHandler; }
  TInHandler(const TInHandler&) = delete;
  TInHandler& operator=(const TInHandler&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// Transport of one connection, plain or TLS, on a non-blocking socket.
// Nothing here waits: reads return what is there, writes send what the
// socket takes at once and keep the rest in order, and Flush sends more of
// it when the socket is writable again. Used by the owning I/O thread, and
// by a worker while it writes a handler's answer (never both at once).
class TIdCustomHTTPServer::TConnectionIO : public TIdIOHandler {
public:
  explicit TConnectionIO(int Socket) : FSocket(Socket) {}
  ~TConnectionIO() override {
    if (FSSL) SSL_free(FSSL);
    for (auto& P : FOut)
      if (P.FileFd >= 0) ::close(P.FileFd);
  }

  void StartTLS(SSL_CTX* Ctx) {
    FSSL = SSL_new(Ctx);
    if (!FSSL || SSL_set_fd(FSSL, FSocket) != 1) throw EIdOSSLError(SSLErrorText("Could not create the TLS session"));
  }
  // One step of the TLS handshake: true when it is done.
  bool Handshake() {
    FWantWrite = false;
    ERR_clear_error();
    int Rc = SSL_accept(FSSL);
    if (Rc == 1) return true;
    int Err = SSL_get_error(FSSL, Rc);
    if (Err == SSL_ERROR_WANT_READ || Err == SSL_ERROR_WANT_WRITE) {
      FWantWrite = Err == SSL_ERROR_WANT_WRITE;
      return false;
    }
    if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) throw EIdConnClosedGracefully();
    throw EIdOSSLError(SSLErrorText("TLS handshake failed"));
  }

  bool IsEncrypted() const override { return FSSL != nullptr; }
  // The last operation waits for the socket to become writable (TLS may
  // need to write while reading, and the reverse).
  bool WantWrite() const { return FWantWrite; }
  // Whether request bytes are waiting in TLS or on the socket.
  bool InputPending() const { return (FSSL && SSL_pending(FSSL) > 0) || TNorvaSocket::HasPendingInput(FSocket); }

  // Reads what is there, up to Size bytes; 0 when nothing is. The peer's
  // end of stream raises EIdConnClosedGracefully.
  std::size_t Read(char* Dst, std::size_t Size) {
    FWantWrite = false;
    if (FSSL) {
      ERR_clear_error();
      int Rc = SSL_read(FSSL, Dst, static_cast<int>(Size));
      if (Rc > 0) return static_cast<std::size_t>(Rc);
      int Err = SSL_get_error(FSSL, Rc);
      if (Err == SSL_ERROR_WANT_READ) return 0;
      if (Err == SSL_ERROR_WANT_WRITE) {
        FWantWrite = true;
        return 0;
      }
      if (Err == SSL_ERROR_ZERO_RETURN || (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0))
        throw EIdConnClosedGracefully();
      if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) throw SocketError(errno);
      throw EIdOSSLError(SSLErrorText("TLS read failed"));
    }
    long Rc = TNorvaSocket::Recv(FSocket, Dst, Size, true);
    if (Rc > 0) return static_cast<std::size_t>(Rc);
    if (Rc == 0) throw EIdConnClosedGracefully();
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw SocketError(errno);
  }

  void Write(std::string_view Head, std::string_view Body) override {
    SendDirect(Head, Body);
    if (Head.empty() && Body.empty()) return;
    Queue(Head, Body);
    Flush();
  }

  std::int64_t WriteStream(std::string_view Head, TNorvaStream& Stream, std::int64_t Count) override {
    std::int64_t Pos = Stream.Position();
    std::int64_t Avail = Stream.Size() - Pos;
    if (Avail < 0) Avail = 0;
    std::int64_t N = (Count < 0 || Count > Avail) ? Avail : Count;
    if (auto* Shared = dynamic_cast<TNorvaSharedBufferStream*>(&Stream)) {
      // A cached buffer (a compressed file): what the socket does not take
      // at once waits as a reference to it, not as a copy.
      std::string_view Body(Shared->Buffer()->data() + Pos, static_cast<std::size_t>(N));
      SendDirect(Head, Body);
      if (!Head.empty() || !Body.empty()) {
        Queue(Head, {});
        if (!Body.empty()) {
          TPiece P;
          P.Shared = Shared->Buffer();
          P.View = Body;
          FOut.push_back(std::move(P));
        }
        Flush();
      }
      Stream.Seek(N, TSeekOrigin::soCurrent);
      return N;
    }
    if (const char* M = Stream.Memory()) {
      Write(Head, std::string_view(M + Pos, static_cast<std::size_t>(N)));
      Stream.Seek(N, TSeekOrigin::soCurrent);
      return N;
    }
    if (Stream.FileHandle() >= 0 && !FSSL && N > static_cast<std::int64_t>(kSmallFileBody)) {
      // The file goes out by sendfile from a descriptor of its own, which
      // stays valid after the response frees the stream.
      int Fd = ::fcntl(Stream.FileHandle(), F_DUPFD_CLOEXEC, 0);
      if (Fd < 0) throw SocketError(errno);
      Queue(Head, {});
      TPiece F;
      F.FileFd = Fd;
      F.FileOff = Stream.FileOffset() + Pos;
      F.FileLeft = N;
      FOut.push_back(std::move(F));
      Flush();
      Stream.Seek(N, TSeekOrigin::soCurrent);
      return N;
    }
    // A small file or another stream: its bytes go out with the head.
    std::string Body(static_cast<std::size_t>(N), '\0');
    std::int64_t Got = 0;
    while (Got < N) {
      std::int64_t R = Stream.Read(Body.data() + Got, N - Got);
      if (R <= 0) break;
      Got += R;
    }
    Body.resize(static_cast<std::size_t>(Got));
    Write(Head, Body);
    return Got;
  }

  bool HasOutput() const { return !FOut.empty(); }

  // Sends what is queued as far as the socket takes it; true when all has
  // gone.
  bool Flush() {
    FWantWrite = false;
    while (!FOut.empty()) {
      TPiece& P = FOut.front();
      if (P.FileFd >= 0) {
        while (P.FileLeft > 0) {
          long W = TNorvaSocket::SendFile(FSocket, P.FileFd, &P.FileOff,
                                          static_cast<std::size_t>(std::min<std::int64_t>(P.FileLeft, 1 << 30)));
          if (W > 0) {
            P.FileLeft -= W;
            continue;
          }
          if (W == 0) throw EIdSocketError(EIO, "The file got shorter while it was sent.");
          if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitWritable();
          throw SocketError(errno);
        }
        ::close(P.FileFd);
        FOut.pop_front();
        continue;
      }
      if (FSSL) {
        const std::string_view B = P.Bytes();
        while (P.Off < B.size()) {
          ERR_clear_error();
          int Rc =
              SSL_write(FSSL, B.data() + P.Off, static_cast<int>(std::min<std::size_t>(B.size() - P.Off, 1 << 30)));
          if (Rc > 0) {
            P.Off += static_cast<std::size_t>(Rc);
            continue;
          }
          int Err = SSL_get_error(FSSL, Rc);
          if (Err == SSL_ERROR_WANT_WRITE) return WaitWritable();
          if (Err == SSL_ERROR_WANT_READ) return false;
          if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            throw EIdSocketError(errno ? errno : EPIPE, "Socket Error # " + std::to_string(errno ? errno : EPIPE));
          throw EIdOSSLError(SSLErrorText("TLS write failed"));
        }
        FOut.pop_front();
        continue;
      }
      // Plain bytes: every queued piece up to the next file in one writev.
      iovec V[16];
      int N = 0;
      for (auto It = FOut.begin(); It != FOut.end() && It->FileFd < 0 && N < 16; ++It) {
        const std::string_view B = It->Bytes();
        V[N++] = {const_cast<char*>(B.data()) + It->Off, B.size() - It->Off};
      }
      // A file follows: the head waits in the kernel to leave with its first bytes.
      bool More = static_cast<std::size_t>(N) < FOut.size() && FOut[static_cast<std::size_t>(N)].FileFd >= 0;
      std::size_t Sent = SendNow(V, N, More);
      if (Sent == 0) return WaitWritable();
      while (Sent > 0) {
        TPiece& Q = FOut.front();
        const std::size_t Size = Q.Bytes().size();
        std::size_t Take = std::min(Sent, Size - Q.Off);
        Q.Off += Take;
        Sent -= Take;
        if (Q.Off == Size) FOut.pop_front();
      }
    }
    return true;
  }

  void ShutdownTLS() {
    if (FSSL) {
      ERR_clear_error();
      SSL_shutdown(FSSL);  // one attempt: sends close_notify, does not wait
    }
  }

private:
  // One piece of output: bytes of its own (Data), or a view into a shared
  // buffer it keeps alive, or a file part.
  struct TPiece {
    std::string Data;
    std::shared_ptr<const std::string> Shared;
    std::string_view View;  // the shared bytes, when Shared is set
    std::size_t Off = 0;
    std::string_view Bytes() const { return Shared ? View : std::string_view(Data); }
    int FileFd = -1;  // a file piece: sendfile from this descriptor
    std::int64_t FileOff = 0, FileLeft = 0;
  };

  bool WaitWritable() {
    FWantWrite = true;
    return false;
  }

  // The usual case on a plain connection with nothing queued: the socket
  // takes it all at once, and nothing is copied. Leaves in Head and Body
  // what it did not take.
  void SendDirect(std::string_view& Head, std::string_view& Body) {
    if (!FOut.empty() || FSSL) return;
    iovec V[2];
    int N = 0;
    if (!Head.empty()) V[N++] = {const_cast<char*>(Head.data()), Head.size()};
    if (!Body.empty()) V[N++] = {const_cast<char*>(Body.data()), Body.size()};
    if (N == 0) return;
    std::size_t Sent = SendNow(V, N, false);
    std::size_t FromHead = std::min(Sent, Head.size());
    Head.remove_prefix(FromHead);
    Body.remove_prefix(Sent - FromHead);
  }

  // One writev without waiting: the bytes the socket took (0 when none).
  std::size_t SendNow(iovec* V, int N, bool More) {
    long W = TNorvaSocket::SendV(FSocket, V, N, More);
    if (W >= 0) return static_cast<std::size_t>(W);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw SocketError(errno);
  }

  void Queue(std::string_view Head, std::string_view Body) {
    if (Head.empty() && Body.empty()) return;
    TPiece P;
    P.Data.reserve(Head.size() + Body.size());
    P.Data.append(Head);
    P.Data.append(Body);
    FOut.push_back(std::move(P));
  }

  int FSocket;
  SSL* FSSL = nullptr;
  bool FWantWrite = false;
  std::deque<TPiece> FOut;  // what the socket has not taken yet, in order
};

// ---------------------------------------------------------------------------
// Worker threads for handlers. A handler may block for long (a modal wait
// holds its thread until the browser answers), so a request must never wait
// long for a busy pool: up to a small base, a job that finds no idle thread
// starts one; beyond it, Grow (called from the I/O threads' sweeps) starts
// another thread whenever the oldest waiting job has waited kWorkerStallMs.
// A burst of quick requests is thus served by the base, and blocked handlers
// cost at most that wait to the requests behind them. A thread that found
// no work for a while ends. Threads hold the pool alive by a shared
// pointer, so the pool outlives the last of them.
class TIdCustomHTTPServer::TWorkerPool : public std::enable_shared_from_this<TWorkerPool> {
public:
  explicit TWorkerPool(int BaseThreads) : FBase(BaseThreads) {}

  void Submit(std::function<void()> Job) {
    std::unique_lock Lock(FLock);
    FJobs.emplace_back(TickCount64(), std::move(Job));
    if (FIdle >= static_cast<int>(FJobs.size())) {
      FWork.notify_one();
      return;
    }
    if (FThreads < FBase) StartThread(Lock);
  }

  // Runs Job on an idle thread or on a new one, now: a loop waits for it.
  void Start(std::function<void()> Job) {
    std::unique_lock Lock(FLock);
    FJobs.emplace_front(TickCount64(), std::move(Job));
    if (FIdle >= static_cast<int>(FJobs.size())) {
      FWork.notify_one();
      return;
    }
    StartThread(Lock);
  }

  // The calling thread (a loop thread whose loop went elsewhere) joins the
  // pool as a worker until it idles out or the pool stops.
  void Serve() {
    {
      std::lock_guard Lock(FLock);
      if (FQuit) return;
      ++FThreads;
    }
    Run();
  }

  // Starts a thread when the oldest job has waited too long.
  void Grow(std::int64_t Now) {
    std::unique_lock Lock(FLock);
    if (!FQuit && !FJobs.empty() && FIdle == 0 && Now - FJobs.front().first >= kWorkerStallMs) StartThread(Lock);
  }

  // Lets the threads finish their jobs and end; waits for them (all but
  // the calling thread, when a handler stops the server).
  void Stop() {
    std::unique_lock Lock(FLock);
    FQuit = true;
    FWork.notify_all();
    const int Own = TlsOnWorker ? 1 : 0;
    FGone.wait(Lock, [&] { return FThreads <= Own; });
  }

private:
  void StartThread(std::unique_lock<std::mutex>& Lock) {
    ++FThreads;
    Lock.unlock();
    try {
      std::thread([Self = shared_from_this()] { Self->Run(); }).detach();
    } catch (...) {
      // No thread to be had: a running one takes the job when it is free.
      Lock.lock();
      --FThreads;
      FGone.notify_all();
      return;
    }
    Lock.lock();
  }

  void Run() {
    TlsOnWorker = true;
    struct TRestore {
      ~TRestore() { TlsOnWorker = false; }
    } Restore;
    TNorvaSocket::BlockBrokenPipeSignal();
    std::unique_lock Lock(FLock);
    for (;;) {
      if (FJobs.empty()) {
        if (FQuit) break;
        ++FIdle;
        bool Woken =
            FWork.wait_for(Lock, std::chrono::milliseconds(kWorkerIdleMs), [&] { return !FJobs.empty() || FQuit; });
        --FIdle;
        if (!Woken) break;
        continue;
      }
      std::function<void()> Job = std::move(FJobs.front().second);
      FJobs.pop_front();
      Lock.unlock();
      Job();
      Job = nullptr;
      Lock.lock();
    }
    --FThreads;
    FGone.notify_all();
  }

  const int FBase;
  std::mutex FLock;
  std::condition_variable FWork, FGone;
  std::deque<std::pair<std::int64_t, std::function<void()>>> FJobs;  // queued at, job
  int FThreads = 0, FIdle = 0;
  bool FQuit = false;
};

// ---------------------------------------------------------------------------

struct alignas(8) TIdCustomHTTPServer::TListener {
  TIdSocketHandle Binding;
  int Socket = -1;
  bool Encrypted = false;
};

// One event loop. The thread it was started on runs it first; when a handler
// on it waits, another thread goes on with it (see TRunner). Exactly one
// thread runs it at any time: it is handed over only by a successful
// compare-and-swap of RunState from "in this handler" to the next
// generation, and the handler's own end is the same swap, so a handler that
// ends while it is taken over either keeps the loop or loses it, never both.
struct alignas(8) TIdCustomHTTPServer::TIOThread {
  int Epoll = -1;
  int Wake = -1;  // eventfd: posted tasks are waiting
  std::thread Thread;
  std::mutex Lock;
  std::deque<std::function<void()>> Posted;  // guarded by Lock
  bool Stopped = false;                      // the loop ended on Quit; guarded by Lock
  std::condition_variable StoppedCv;
  std::atomic<std::uint64_t> RunState{0};  // generation, and kInHandler
  std::uint64_t WatchSeen = 0;             // RunState at the watchdog's last look (watchdog only)
  // Owned by the thread that runs the loop.
  bool Quit = false;
  std::unordered_map<std::uint64_t, TConnectionPtr> Conns;
  std::vector<TConnectionPtr> Closed;                // freed after the batch of events that closed them
  std::deque<std::pair<std::int64_t, int>> Refused;  // close time, socket
  bool Listening = false;
  std::int64_t ListenAgainAt = 0;  // accept failed: listening resumes then
  // No connection's deadline comes before this: the sweep walks the
  // connections only then, not every time (thousands of idle connections
  // would make every sweep long, and a new client would wait behind it).
  std::int64_t NextDue = 0;
  // Connections this thread owns; read by the accepting threads to deal
  // new connections evenly.
  std::atomic<int> Load{0};
  char Scratch[kReadChunk];
};

// Where a connection is, as far as stopping and eviction care: handling a
// request (left alone until it finishes), waiting for the next request
// (closed at once), or told to stop while it waited.
enum : int { kConnBusy = 0, kConnIdle = 1, kConnStopped = 2 };

// The phases of a connection on its I/O thread.
enum class TPhase { Handshake, Reading, Handling, Writing, Lingering, Closed };

struct alignas(8) TIdCustomHTTPServer::TConnection : std::enable_shared_from_this<TConnection> {
  std::uint64_t Id = 0;
  int Socket = -1;  // guarded by FConnLock (other threads shut it down for eviction and stopping)
  std::atomic<int> State{kConnBusy};
  std::atomic<std::int64_t> IdleSince{0};  // tick the connection went idle (read for eviction)
  std::int64_t AcceptTick = 0;
  // Sent a full request line: from then on the connection is a kept-alive
  // one (its idle time is KeepAliveTimeout, and it may be evicted).
  std::atomic<bool> SentRequestLine{false};
  std::string PeerIP;
  std::uint16_t PeerPort = 0, LocalPort = 0;
  bool Encrypted = false;
  bool Connected = false;      // OnConnect was called
  bool LingerOnClose = false;  // a request was refused with its body unread

  // Owned by the thread running the loop (and by the handler's thread while
  // Phase is Handling).
  std::atomic<TIOThread*> Owner{nullptr};  // cleared when the threads stop (a late completion is dropped)
  TPhase Phase = TPhase::Reading;
  std::uint32_t Interest = 0;  // events asked of epoll (0 = not registered)
  std::int64_t Deadline = 0;   // 0 = none; set it with SetDeadline
  std::int64_t HeadDeadline = 0;
  std::string In;  // received bytes the parser has not taken yet
  TIdHTTPRequestParser Parser;
  std::unique_ptr<TIdHTTPRequestInfo> Req;
  std::unique_ptr<TIdHTTPResponseInfo> Resp;
  bool KeepAfterWrite = false;
  bool CloseWhenDone = false;  // cut off while a worker had it
  bool YieldTurn = false;      // a handler answered on the loop: other connections go next
  std::int64_t Lingered = 0;   // bytes read away while lingering
  std::unique_ptr<TConnectionIO> IO;
  std::unique_ptr<TIdContext> Context;

  // On the owning I/O thread only.
  void SetDeadline(std::int64_t Value) {
    Deadline = Value;
    if (TIOThread* T = Owner.load(std::memory_order_relaxed); T && Value && Value < T->NextDue) T->NextDue = Value;
  }
};

// The calling thread's turn at a loop. Lost is set when the loop went to
// another thread while this one ran a handler: from then on this thread
// touches nothing of the loop (the rest of its batch of events is dropped;
// epoll reports level-triggered readiness again to the new runner) and
// unwinds out of IOLoop.
struct TIdCustomHTTPServer::TRunner {
  TIdCustomHTTPServer& Server;
  TIOThread& Slot;
  std::uint64_t State;  // RunState as this runner last set it
  bool Lost = false;
};

thread_local TIdCustomHTTPServer::TRunner* TIdCustomHTTPServer::TlsRunner = nullptr;

TIdCustomHTTPServer::TIdCustomHTTPServer() : FHandlerStallMs(kHandlerStallMs) {}

TIdHandlerFigures TIdCustomHTTPServer::HandlerFigures() const {
  TIdHandlerFigures F;
  F.HandedOff = FHandedOff.load(std::memory_order_relaxed);
  F.TakenOver = FTakenOver.load(std::memory_order_relaxed);
  F.WorkerJobs = FWorkerJobs.load(std::memory_order_relaxed);
  return F;
}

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

  FStopping = false;
  FCutting = false;
  FTrimmedSoftware = std::string(Trim(FServerSoftware));
  FListeners = std::move(Listeners);
  int Count = FIOThreads > 0 ? FIOThreads : static_cast<int>(std::thread::hardware_concurrency());
  if (Count <= 0) Count = 1;
  FWorkers = std::make_shared<TWorkerPool>(Count * kBaseWorkersPerIOThread);
  for (int I = 0; I < Count; ++I) {
    auto T = std::make_unique<TIOThread>();
    T->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (T->Epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    T->Wake = TNorvaSocket::CreateSignal();
    epoll_event E{};
    E.events = EPOLLIN;
    E.data.u64 = reinterpret_cast<std::uintptr_t>(T.get()) | kTagWake;
    ::epoll_ctl(T->Epoll, EPOLL_CTL_ADD, T->Wake, &E);
    SetListening(*T, true);
    FThreads.push_back(std::move(T));
  }
  {
    std::lock_guard Lock(FWatchLock);
    FWatchQuit = false;
  }
  FWatchThread = std::thread([this] { Watch(); });
  for (auto& T : FThreads) {
    TIOThread* P = T.get();
    // A thread whose loop went elsewhere joins the pool once its handler is
    // done (the pool is held here: the server may be gone by then).
    T->Thread = std::thread([this, P, Pool = FWorkers] {
      if (!IOLoop(*P)) Pool->Serve();
    });
  }
  FActive = true;
}

void TIdCustomHTTPServer::Deactivate() {
  // A handler that stops its own server lets its loop go on elsewhere first:
  // the loops have to run for the stop to finish.
  TNorvaBlockingScope Blocking;
  FStopping = true;
  // Stop accepting.
  RunOnAllThreads([this](TIOThread& T) { SetListening(T, false); });
  for (auto& L : FListeners) TNorvaSocket::Close(L->Socket);
  FListeners.clear();
  {
    std::unique_lock Lock(FConnLock);
    // Idle connections leave at once: a connection waiting for its next
    // request is marked stopped and its socket shut down, and its thread
    // closes it on the end of stream. One handling a request is left alone;
    // it sees FStopping when it next goes idle (it marks itself idle before
    // reading FStopping, and this reads its mark after setting FStopping, so
    // one of the two always notices).
    for (auto& [Id, C] : FConnections) {
      int Expected = kConnIdle;
      if (C->State.compare_exchange_strong(Expected, kConnStopped) && C->Socket >= 0)
        TNorvaSocket::ShutdownBoth(C->Socket);
    }
    // Requests in progress finish.
    FConnDone.wait_for(Lock, std::chrono::milliseconds(FTerminateWaitTime > 0 ? FTerminateWaitTime : 0),
                       [this] { return FConnections.empty(); });
    // Whatever is left is cut off: its reads and writes fail now, and a
    // handler still running finds its answer undeliverable.
    FCutting = true;
    for (auto& [Id, C] : FConnections)
      if (C->Socket >= 0) TNorvaSocket::ShutdownBoth(C->Socket);
    // A handler that stopped the server holds its own connection until it
    // returns: do not wait for that one.
    const std::size_t Own = TlsInHandler > 0 ? 1 : 0;
    FConnDone.wait(Lock, [&] { return FConnections.size() <= Own; });
  }
  for (auto& T : FThreads) Post(*T, [P = T.get()] { P->Quit = true; });
  // Whichever thread runs a loop now ends it; threads whose loops went
  // elsewhere are workers by now (or the caller), waited for with the pool.
  for (auto& T : FThreads) {
    std::unique_lock Lock(T->Lock);
    T->StoppedCv.wait(Lock, [&] { return T->Stopped; });
  }
  StopWatchdog();
  FWorkers->Stop();
  for (auto& T : FThreads) {
    if (!T->Thread.joinable()) continue;
    if (T->Thread.get_id() == std::this_thread::get_id())
      T->Thread.detach();  // the caller: its handler returns after this, touching nothing here
    else
      T->Thread.join();
  }
  for (auto& T : FThreads) {
    for (auto& [Id, C] : T->Conns) C->Owner = nullptr;  // a late completion finds no thread
    T->Conns.clear();
    TNorvaSocket::Close(T->Wake);
    ::close(T->Epoll);
  }
  FThreads.clear();
  FWorkers.reset();
  if (FDefaultBindingsUsed) {
    FBindings.clear();
    FDefaultBindingsUsed = false;
  }
  FActive = false;
}

void TIdCustomHTTPServer::Post(TIOThread& T, std::function<void()> Task) {
  bool First;
  {
    std::lock_guard G(T.Lock);
    First = T.Posted.empty();
    T.Posted.push_back(std::move(Task));
  }
  // Only the task that finds the list empty signals: the ones behind it
  // ride on that wake-up. RunPosted resets the signal before it takes the
  // list, so a task added after the take finds the list empty again and
  // signals anew; none is left waiting without a signal on its way.
  if (First) TNorvaSocket::SetSignal(T.Wake);
}

void TIdCustomHTTPServer::RunOnAllThreads(const std::function<void(TIOThread&)>& Task) {
  std::mutex Lock;
  std::condition_variable Done;
  std::size_t Left = FThreads.size();
  for (auto& T : FThreads)
    Post(*T, [&, P = T.get()] {
      Task(*P);
      std::lock_guard G(Lock);
      if (--Left == 0) Done.notify_all();
    });
  std::unique_lock G(Lock);
  Done.wait(G, [&] { return Left == 0; });
}

void TIdCustomHTTPServer::ReportException(TIdContext* Context, const std::exception& E) {
  if (!OnException) return;
  try {
    OnException(Context, E);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// The I/O thread.

bool TIdCustomHTTPServer::IOLoop(TIOThread& T) {
  TNorvaSocket::BlockBrokenPipeSignal();
  TRunner R{*this, T, T.RunState.load()};
  TRunner* const Outer = std::exchange(TlsRunner, &R);
  struct TRestore {
    TRunner* Outer;
    ~TRestore() { TlsRunner = Outer; }
  } Restore{Outer};
  // A runner taking over may find tasks its predecessor left after it had
  // reset the signal.
  RunPosted(T);
  if (R.Lost) return false;
  epoll_event Events[kMaxEvents];
  std::int64_t NextSweep = 0;
  while (!T.Quit) {
    int N = ::epoll_wait(T.Epoll, Events, kMaxEvents, kSweepMs);
    for (int I = 0; I < N; ++I) {
      const std::uint64_t Data = Events[I].data.u64;
      void* Ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(Data & ~kTagMask));
      switch (Data & kTagMask) {
        case kTagWake:
          RunPosted(T);
          break;
        case kTagListener:
          if (T.Listening) AcceptAll(T, *static_cast<TListener*>(Ptr));
          break;
        case kTagConnection: {
          auto* C = static_cast<TConnection*>(Ptr);
          if (C->Phase != TPhase::Closed) OnEvents(T, *C, Events[I].events);
          break;
        }
      }
      if (R.Lost) return false;
    }
    const std::int64_t Now = TickCount64();
    if (Now >= NextSweep) {
      Sweep(T, Now);
      NextSweep = Now + kSweepMs;
    }
    T.Closed.clear();
  }
  // Stopped: whatever is still here is closed (the server waited for the
  // connections already, so these are only ones a late handler holds).
  for (auto& Ref : T.Refused) TNorvaSocket::Close(Ref.second);
  T.Refused.clear();
  std::vector<TConnectionPtr> Left;
  for (auto& [Id, C] : T.Conns)
    if (C->Phase != TPhase::Handling) Left.push_back(C);
  for (auto& C : Left) FinalClose(T, *C);
  T.Closed.clear();
  // Notified under the lock: the server frees T once it sees Stopped.
  std::lock_guard Lock(T.Lock);
  T.Stopped = true;
  T.StoppedCv.notify_all();
  return true;
}

// Tasks are taken one at a time, so that a runner that loses the loop in
// one of them leaves the rest in the list for the next runner.
void TIdCustomHTTPServer::RunPosted(TIOThread& T) {
  TNorvaSocket::ResetSignal(T.Wake);
  for (;;) {
    std::function<void()> Task;
    {
      std::lock_guard G(T.Lock);
      if (T.Posted.empty()) return;
      Task = std::move(T.Posted.front());
      T.Posted.pop_front();
    }
    Task();
    if (TlsRunner->Lost) return;
  }
}

void TIdCustomHTTPServer::StartRunner(TIOThread& T) {
  FWorkers->Start([this, &T] { IOLoop(T); });
}

void TIdCustomHTTPServer::HandOff(void* Runner) {
  TRunner& R = *static_cast<TRunner*>(Runner);
  R.Lost = true;
  std::uint64_t S = R.State;
  // Fails only when the watchdog took the loop over a moment ago (and
  // started its next runner itself).
  if (R.Slot.RunState.compare_exchange_strong(S, S + 1)) {
    R.Server.FHandedOff.fetch_add(1, std::memory_order_relaxed);
    R.Server.StartRunner(R.Slot);
  }
}

// Looks at the loops every half stall time while one of them may be in a
// handler: a loop seen in the same handler at two looks in a row has run it
// for at least that long, and is taken over. With every loop idle it sleeps
// until ArmWatchdog wakes it.
void TIdCustomHTTPServer::Watch() {
  std::unique_lock Lock(FWatchLock);
  while (!FWatchQuit) {
    if (!FWatchArmed.load()) {
      FWatchWake.wait(Lock, [&] { return FWatchQuit || FWatchArmed.load(); });
      continue;
    }
    const auto Interval = std::chrono::milliseconds(std::max(1, FHandlerStallMs / 2));
    if (FWatchWake.wait_for(Lock, Interval, [&] { return FWatchQuit; })) break;
    bool Busy = false;
    for (auto& T : FThreads) {
      std::uint64_t S = T->RunState.load();
      if (!(S & kInHandler)) continue;
      if (S != T->WatchSeen) {
        T->WatchSeen = S;
        Busy = true;
      } else if (T->RunState.compare_exchange_strong(S, S + 1)) {
        FTakenOver.fetch_add(1, std::memory_order_relaxed);
        StartRunner(*T);
      }
    }
    if (Busy) continue;
    // Disarmed, then one more look: a handler that began before the store
    // may have read the flag still set and not woken us (both sides use
    // sequentially consistent operations, so one of them sees the other).
    FWatchArmed.store(false);
    for (auto& T : FThreads)
      if (T->RunState.load() & kInHandler) FWatchArmed.store(true);
  }
}

void TIdCustomHTTPServer::ArmWatchdog() {
  std::lock_guard Lock(FWatchLock);
  FWatchArmed.store(true);
  FWatchWake.notify_one();
}

void TIdCustomHTTPServer::StopWatchdog() {
  {
    std::lock_guard Lock(FWatchLock);
    FWatchQuit = true;
  }
  FWatchWake.notify_one();
  if (FWatchThread.joinable()) FWatchThread.join();
}

void TIdCustomHTTPServer::SetListening(TIOThread& T, bool Value) {
  if (T.Listening == Value) return;
  T.Listening = Value;
  for (auto& L : FListeners) {
    epoll_event E{};
    // One thread is woken per waiting connection, not all of them.
    E.events = EPOLLIN | EPOLLEXCLUSIVE;
    E.data.u64 = reinterpret_cast<std::uintptr_t>(L.get()) | kTagListener;
    ::epoll_ctl(T.Epoll, Value ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, L->Socket, &E);
  }
}

void TIdCustomHTTPServer::CloseRefused(TIOThread& T, std::int64_t Now) {
  while (!T.Refused.empty() && (T.Refused.front().first <= Now || T.Refused.size() > kMaxHeldRefusals)) {
    TNorvaSocket::Close(T.Refused.front().second);
    T.Refused.pop_front();
  }
}

void TIdCustomHTTPServer::AcceptAll(TIOThread& T, TListener& L) {
  for (int I = 0; I < kAcceptsPerEvent && !FStopping; ++I) {
    std::string PeerIP;
    std::uint16_t PeerPort = 0;
    int S;
    try {
      S = TNorvaSocket::Accept(L.Socket, PeerIP, PeerPort, false);
    } catch (const std::exception& E) {
      if (OnListenException) try {
          OnListenException(L.Binding, E);
        } catch (...) {
        }
      // Out of descriptors or memory: the held refusals go first, then
      // this thread stops listening for a moment instead of spinning.
      CloseRefused(T, std::numeric_limits<std::int64_t>::max());
      SetListening(T, false);
      T.ListenAgainAt = TickCount64() + kAcceptBackoffMs;
      return;
    }
    if (S < 0) return;
    bool Admitted;
    {
      // Counted at once, under the lock of the check, so that a burst of
      // accepts cannot pass the limits before the connections start.
      std::lock_guard Lock(FConnLock);
      Admitted = AdmitConnection(PeerIP);
      if (Admitted) {
        FConnectionCount.fetch_add(1);
        ++FConnectionsPerIP[PeerIP];
      }
    }
    if (!Admitted) {
      if (OnConnectionRefused) OnConnectionRefused();
      // Refused connections are held (not read) for a while before they
      // are closed: a client that reconnects the moment it is closed would
      // otherwise flood the listen queue, and the connections of other
      // clients would wait behind its. Only a descriptor is held; the
      // oldest is closed when too many are.
      T.Refused.emplace_back(TickCount64() + kRefusedHoldMs, S);
      CloseRefused(T, 0);
      continue;
    }
    TIOThread& Target = PickThread(T);
    Target.Load.fetch_add(1, std::memory_order_relaxed);
    if (&Target == &T) {
      StartConnection(T, S, std::move(PeerIP), PeerPort, L.Binding.BoundPort, L.Encrypted);
      if (TlsRunner->Lost) return;  // a TLS handshake came with a request whose handler waits
    } else {
      // Runs even while stopping: a thread runs what is posted to it until
      // it quits, which is after every connection has closed.
      Post(Target, [this, &Target, S, PeerIP = std::move(PeerIP), PeerPort, LocalPort = L.Binding.BoundPort,
                    Encrypted = L.Encrypted]() mutable {
        StartConnection(Target, S, std::move(PeerIP), PeerPort, LocalPort, Encrypted);
      });
    }
  }
}

// The accepting thread keeps the connection unless it owns clearly more
// than the least loaded thread: a hand-over costs a wake-up of another
// thread, which on a busy machine may first wait to be scheduled, and the
// new client with it. (One thread tends to be the one woken for every
// accept; without the balance it would own them all.)
TIdCustomHTTPServer::TIOThread& TIdCustomHTTPServer::PickThread(TIOThread& Accepting) {
  TIOThread* Least = &Accepting;
  for (auto& T : FThreads)
    if (T->Load.load(std::memory_order_relaxed) < Least->Load.load(std::memory_order_relaxed)) Least = T.get();
  const int Excess = Accepting.Load.load(std::memory_order_relaxed) - Least->Load.load(std::memory_order_relaxed);
  return Excess <= kBalanceSlack ? Accepting : *Least;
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
  // has just received a request is left alone (see ClaimForRequest). Its
  // place is uncounted when its thread closes it, so for a moment the count is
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

void TIdCustomHTTPServer::StartConnection(TIOThread& T, int S, std::string PeerIP, std::uint16_t PeerPort,
                                          std::uint16_t LocalPort, bool Encrypted) {
  if (!FUseNagle) TNorvaSocket::SetNoDelay(S, true);
  auto C = std::make_shared<TConnection>();
  C->AcceptTick = TickCount64();
  C->Socket = S;
  C->PeerIP = std::move(PeerIP);
  C->PeerPort = PeerPort;
  C->LocalPort = LocalPort;
  C->Encrypted = Encrypted;
  C->Owner = &T;
  {
    std::lock_guard Lock(FConnLock);  // counted when it was admitted
    C->Id = FNextId++;
    FConnections.emplace(C->Id, C);
  }
  T.Conns.emplace(C->Id, C);
  Guarded(T, *C, [&] {
    C->IO = std::make_unique<TConnectionIO>(S);
    C->Context = FContextFactory ? FContextFactory() : nullptr;
    if (!C->Context) C->Context = std::make_unique<TIdContext>();
    TIdContext& Ctx = *C->Context;
    Ctx.Attach(this, C->IO.get(), C->PeerIP, C->PeerPort, C->LocalPort, C->Encrypted);
    if (int Idle = Ctx.KeepAliveProbeIdleSecs(); Idle > 0)
      TNorvaSocket::SetKeepAlive(S, Idle, kKeepAliveProbeIntervalSecs);
    if (OnContextCreated) OnContextCreated(Ctx);
    if (C->Encrypted) {
      C->IO->StartTLS(FSSLHandler->Context());
      C->Phase = TPhase::Handshake;
      C->SetDeadline(C->AcceptTick + FReadTimeout);
      Handshake(T, *C);
      return;
    }
    C->Connected = true;
    if (OnConnect) OnConnect(Ctx);
    C->Phase = TPhase::Reading;
    WaitForInput(T, *C);
  });
}

void TIdCustomHTTPServer::SetInterest(TIOThread& T, TConnection& C, std::uint32_t Mask) {
  if (Mask == C.Interest) return;
  epoll_event E{};
  E.events = Mask;
  E.data.u64 = reinterpret_cast<std::uintptr_t>(&C) | kTagConnection;
  int Op = C.Interest == 0 ? EPOLL_CTL_ADD : Mask == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  if (::epoll_ctl(T.Epoll, Op, C.Socket, &E) != 0) throw SocketError(errno);
  C.Interest = Mask;
}

void TIdCustomHTTPServer::ReportConnectionFailure(TConnection& C) {
  try {
    throw;
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdSocketError& E) {
    if (!E.IsPeerDisconnect()) ReportException(C.Context.get(), E);
  } catch (const std::exception& E) {
    ReportException(C.Context.get(), E);
  } catch (...) {
  }
}

template <class TStep>
void TIdCustomHTTPServer::Guarded(TIOThread& T, TConnection& C, TStep Step) {
  try {
    try {
      Step();
    } catch (const EIdHTTPRefusal& R) {
      Refuse(T, C, R);
    }
    return;
  } catch (...) {
    ReportConnectionFailure(C);
  }
  try {
    Close(T, C);
  } catch (...) {
    FinalClose(T, C);
  }
}

void TIdCustomHTTPServer::OnEvents(TIOThread& T, TConnection& C, std::uint32_t Events) {
  Guarded(T, C, [&] {
    switch (C.Phase) {
      case TPhase::Handshake:
        Handshake(T, C);
        break;
      case TPhase::Reading:
        // A "100 Continue" may still be on its way out.
        if ((Events & EPOLLOUT) && C.IO->HasOutput()) C.IO->Flush();
        Advance(T, C);
        break;
      case TPhase::Writing:
        if (ContinueWriting(T, C)) Advance(T, C);
        break;
      case TPhase::Lingering:
        DrainLinger(T, C);
        break;
      case TPhase::Handling:
        // Its handler runs on a thread that lost this loop: bytes and closes
        // wait for the handler's end, which asks for them again.
        SetInterest(T, C, 0);
        break;
      case TPhase::Closed:
        break;
    }
  });
}

void TIdCustomHTTPServer::Handshake(TIOThread& T, TConnection& C) {
  if (!C.IO->Handshake()) {
    SetInterest(T, C, C.IO->WantWrite() ? EPOLLOUT : EPOLLIN);
    return;
  }
  C.Phase = TPhase::Reading;
  C.Connected = true;
  if (OnConnect) OnConnect(*C.Context);
  // Request bytes may have come with the end of the handshake.
  Advance(T, C);
}

std::int64_t TIdCustomHTTPServer::FirstLineDeadline(const TConnection& C) const {
  const int Limit = FRequestLineTimeout > 0 ? std::min(FReadTimeout, FRequestLineTimeout) : FReadTimeout;
  return C.AcceptTick + Limit;
}

// Reads and parses as far as the bytes there allow, answering each request
// that is complete (pipelined ones in order). Returns when the connection
// waits for bytes, for a worker, for the socket to take an answer, or is
// closed.
void TIdCustomHTTPServer::Advance(TIOThread& T, TConnection& C) {
  for (int Reads = 0; C.Phase == TPhase::Reading;) {
    if (!C.In.empty()) {
      if (!C.Req && !ClaimForRequest(T, C)) return;
      C.In.erase(0, C.Parser.Feed(C.In.data(), C.In.size()));
      if (!AfterFeed(T, C)) return;
      C.YieldTurn = false;  // pipelined requests already read are answered in this turn
      continue;
    }
    if (++Reads > kReadsPerEvent) {
      // Enough for one turn: the socket is still readable, epoll comes back.
      SetInterest(T, C, EPOLLIN);
      return;
    }
    const std::size_t N = C.IO->Read(T.Scratch, kReadChunk);
    if (N == 0) {
      WaitForInput(T, C);
      return;
    }
    if (!C.Req && !ClaimForRequest(T, C)) return;
    // Fed straight from the thread's buffer; only what the parser leaves
    // (a body after its head, a pipelined request) is kept.
    const std::size_t Took = C.Parser.Feed(T.Scratch, N);
    if (Took < N) C.In.append(T.Scratch + Took, N - Took);
    if (!AfterFeed(T, C)) return;
    if (std::exchange(C.YieldTurn, false) && C.In.empty() && !C.Encrypted) {
      // One application answer per turn: a quick client has its next
      // request on the socket by now, and reading on would serve it again
      // and again while the loop's other connections wait behind handlers
      // that take far longer than a file's answer. Epoll reports the socket
      // again if it is readable; TLS may hold decrypted bytes that epoll
      // cannot see, so it reads on.
      WaitForInput(T, C);
      return;
    }
  }
}

// The first bytes of a request arrived: the connection stops being idle,
// unless stopping or eviction marked it stopped meanwhile (then the request
// is dropped unanswered, as with any close of an idle kept-alive
// connection; the client sends it again).
bool TIdCustomHTTPServer::ClaimForRequest(TIOThread& T, TConnection& C) {
  int Expected = kConnIdle;
  if (!C.State.compare_exchange_strong(Expected, kConnBusy) && Expected == kConnStopped) {
    Close(T, C);
    return false;
  }
  BeginRequest(C);
  return true;
}

void TIdCustomHTTPServer::BeginRequest(TConnection& C) {
  TIdHTTPRecordPool::Take(C.Req, C.Resp, C.IO.get());
  C.Resp->SetServer(FTrimmedSoftware);
  C.Parser.SetLimits(C.Context->MaxLineLength(), FMaximumHeaderLineCount, FMaximumPostSize);
  C.Parser.Begin(*C.Req);
  // The whole head is due within ReadTimeout from its first byte; the
  // request line of a new connection within RequestLineTimeout of its
  // accept as well.
  C.HeadDeadline = TickCount64() + FReadTimeout;
  C.SetDeadline(C.SentRequestLine ? C.HeadDeadline : std::min(C.HeadDeadline, FirstLineDeadline(C)));
}

// After the parser took bytes: the steps its progress allows. False when the
// connection left the reading phase.
bool TIdCustomHTTPServer::AfterFeed(TIOThread& T, TConnection& C) {
  using TState = TIdHTTPRequestParser::TState;
  TIdHTTPRequestParser& P = C.Parser;
  if (!C.SentRequestLine && P.HasRequestLine()) {
    C.SentRequestLine = true;  // a full request line: from now on a known client
    C.SetDeadline(C.HeadDeadline);
  }
  if (P.HeadComplete()) {
    OnHead(C);
    CheckHead(C, *C.Req);
    StartBody(C, *C.Req);
  }
  // Each wait for more body bytes may last up to ReadTimeout (a stalled
  // sender times out, a slow steady one does not).
  if (P.State() >= TState::Body && P.State() < TState::Complete) C.SetDeadline(TickCount64() + FReadTimeout);
  if (!P.Complete()) return true;
  ParseParameters(*C.Req);
  return StartHandler(T, C);
}

// Nothing more to read now: wait for the socket, with the time limit of
// where the connection is.
void TIdCustomHTTPServer::WaitForInput(TIOThread& T, TConnection& C) {
  if (!C.Req) {
    // Between requests. A connection that never sent a request gets only
    // the request-line time.
    const std::int64_t Now = TickCount64();
    C.SetDeadline(C.SentRequestLine ? Now + FKeepAliveTimeout : std::max(FirstLineDeadline(C), Now + 1));
    C.IdleSince = Now;
    C.State.store(kConnIdle);
    if (FStopping) {
      Close(T, C);
      return;
    }
    // An idle connection keeps no buffers.
    std::string().swap(C.In);
  }
  std::uint32_t Mask = C.IO->WantWrite() ? EPOLLOUT : EPOLLIN;
  if (C.IO->HasOutput()) Mask |= EPOLLOUT;
  SetInterest(T, C, Mask);
}

void TIdCustomHTTPServer::OnHead(TConnection& C) {
  TIdHTTPRequestInfo& Req = *C.Req;
  // Keep-alive.
  const std::string& ConnHeader = Req.Connection();
  if (!FKeepAlive)
    C.Resp->SetCloseConnection(true);
  else if (Req.IsVersionAtLeast(1, 1))
    C.Resp->SetCloseConnection(HasToken(ConnHeader, "close"));
  else
    C.Resp->SetCloseConnection(!HasToken(ConnHeader, "keep-alive"));
  Req.SetRemoteIP(C.PeerIP);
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
  if (Headers.Has("Expect") && C.In.empty()) {
    std::string Expect(Trim(Headers.Values("Expect")));
    bool Accepted = OnHeaderExpectations ? OnHeaderExpectations(Ctx, Expect) : SameText(Expect, "100-continue");
    if (!Accepted) throw EIdHTTPRefusal(417, true);
    if (SameText(Expect, "100-continue"))
      C.IO->Write(Req.Version() + " 100 " + TIdHTTPResponseInfo::ReasonPhrase(100) + "\r\n\r\n", {});
  }
}

// The body's framing (the parser refuses framings that could be read two
// ways) and where it goes.
void TIdCustomHTTPServer::StartBody(TConnection& C, TIdHTTPRequestInfo& Req) {
  using TFraming = TIdHTTPRequestParser::TBodyFraming;
  const TFraming Framing = C.Parser.PrepareBody();
  std::unique_ptr<TNorvaStream> S;
  if (Framing == TFraming::None) {
    if ((Req.CommandType() == THTTPCommandType::hcPOST || Req.CommandType() == THTTPCommandType::hcPUT) &&
        (!C.In.empty() || C.IO->InputPending()))
      throw EIdHTTPRefusal(411);
  } else {
    if (OnCreatePostStream) S = OnCreatePostStream(*C.Context, Req.RawHeaders());
    if (!S) {
      auto M = std::make_unique<TNorvaMemoryStream>();
      // The whole length at once: growing by doubling would hold up to twice
      // the body while it arrives.
      if (Framing == TFraming::Length) M->Reserve(static_cast<std::size_t>(Req.ContentLength()));
      S = std::move(M);
    }
  }
  C.Parser.StartBody(Framing, std::move(S));
}

// The request is complete: its handler runs here, or on a worker when the
// server's policy says it is long. True when the connection is reading
// again.
bool TIdCustomHTTPServer::StartHandler(TIOThread& T, TConnection& C) {
  C.Deadline = 0;
  const TIdHandlerPlace Place = OnQueryHandlerPlace ? OnQueryHandlerPlace(*C.Context, *C.Req) : TIdHandlerPlace::Inline;
  if (Place == TIdHandlerPlace::AtOnce) {
    RunHandler(C);
    return FinishResponse(T, C);
  }
  if (Place == TIdHandlerPlace::Inline) return RunInline(T, C);
  C.Phase = TPhase::Handling;
  SetInterest(T, C, 0);  // nothing to hear from the socket until the answer is out
  FWorkerJobs.fetch_add(1, std::memory_order_relaxed);
  FWorkers->Submit([this, Self = C.shared_from_this()]() mutable {
    RunHandler(*Self);
    Complete(std::move(Self));
  });
  return false;
}

// The handler runs on this loop's thread, marked in RunState so that the
// watchdog can see it run too long; a blocking scope in it hands the loop on
// at once (HandOff). The connection's interest stays as it is: no epoll
// call unless an event for it reaches another runner meanwhile.
bool TIdCustomHTTPServer::RunInline(TIOThread& T, TConnection& C) {
  TRunner& R = *TlsRunner;
  C.Phase = TPhase::Handling;
  R.State |= kInHandler;
  T.RunState.store(R.State);
  if (!FWatchArmed.load()) ArmWatchdog();
  TNorvaBlockingScope::SetHook(&HandOff, &R);
  RunHandler(C);
  TNorvaBlockingScope::SetHook(nullptr, nullptr);
  if (!R.Lost) {
    std::uint64_t S = R.State;
    if (T.RunState.compare_exchange_strong(S, S + 1)) {
      R.State = S + 1;
      C.YieldTurn = true;
      return FinishResponse(T, C);
    }
    R.Lost = true;  // the watchdog took the loop over
  }
  // Finished like a worker's handler: the loop's runner sends the rest.
  Complete(C.shared_from_this());
  return false;
}

void TIdCustomHTTPServer::Complete(TConnectionPtr Self) {
  // The answer is written as far as the socket took it; the owning loop
  // sends the rest and goes on with the connection.
  TIOThread* Owner = Self->Owner;
  if (!Owner) return;
  Post(*Owner, [this, Self, Owner] {
    TConnection& C = *Self;
    if (C.Phase != TPhase::Handling) return;
    Guarded(*Owner, C, [&] {
      if (FinishResponse(*Owner, C)) Advance(*Owner, C);
    });
  });
}

void TIdCustomHTTPServer::RunHandler(TConnection& C) {
  const TInHandler InHandler;
  TIdHTTPRequestInfo& Req = *C.Req;
  TIdHTTPResponseInfo& Resp = *C.Resp;
  bool Ok = false;
  try {
    if (Dispatch(C, Req, Resp)) {
      Resp.WriteResponse();
      DoneWithPostStream(C, Req);
      Ok = true;
    }
  } catch (...) {
    ReportConnectionFailure(C);
  }
  C.KeepAfterWrite = Ok && !Resp.CloseConnection() && !Resp.FramingBroken();
}

// The handler is done: the records go, and what is left of the answer is
// sent. True when the connection is reading again.
bool TIdCustomHTTPServer::FinishResponse(TIOThread& T, TConnection& C) {
  const bool Large = C.Req && C.Req->ContentLength() >= kLargeBody;
  TIdHTTPRecordPool::Give(C.Req, C.Resp);
  // A large body leaves its memory in the allocator, which gives it back here.
  if (Large) malloc_trim(0);
  if (C.CloseWhenDone || FStopping) C.KeepAfterWrite = false;
  C.Phase = TPhase::Writing;
  return ContinueWriting(T, C);
}

bool TIdCustomHTTPServer::ContinueWriting(TIOThread& T, TConnection& C) {
  if (C.CloseWhenDone) {
    FinalClose(T, C);
    return false;
  }
  if (!C.IO->Flush()) {
    // Each wait for the socket to take more may last up to WriteTimeout.
    C.SetDeadline(TickCount64() + FWriteTimeout);
    SetInterest(T, C, C.IO->WantWrite() ? EPOLLOUT : EPOLLIN);
    return false;
  }
  if (!C.KeepAfterWrite) {
    Close(T, C);
    return false;
  }
  C.Phase = TPhase::Reading;
  C.Deadline = 0;
  return true;
}

void TIdCustomHTTPServer::Refuse(TIOThread& T, TConnection& C, const EIdHTTPRefusal& R) {
  C.LingerOnClose = true;
  TIdHTTPResponseInfo& Resp = *C.Resp;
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
  C.KeepAfterWrite = false;
  FinishResponse(T, C);
}

// Ends a connection. A close with request bytes unread makes the system send
// a reset, which can destroy the answer still on its way to the peer (or
// unread there): then the sending half ends first, what the peer still
// sends is read away for a bounded time, and only then the socket closes.
// The connection keeps its place meanwhile, so that peers stalling here
// cannot pile up past the limits.
void TIdCustomHTTPServer::Close(TIOThread& T, TConnection& C) {
  if (C.Phase == TPhase::Closed || C.Phase == TPhase::Lingering) return;
  if (C.Phase == TPhase::Handling) {
    // A worker has it: the answer fails on the shut socket, and the
    // completion closes it.
    C.CloseWhenDone = true;
    std::lock_guard Lock(FConnLock);
    if (C.Socket >= 0) TNorvaSocket::ShutdownBoth(C.Socket);
    return;
  }
  if (C.Connected && OnDisconnect) {
    C.Connected = false;
    try {
      OnDisconnect(*C.Context);
    } catch (const std::exception& E) {
      ReportException(C.Context.get(), E);
    } catch (...) {
    }
  }
  try {
    if (C.IO) C.IO->ShutdownTLS();
  } catch (...) {
  }
  if (!C.Encrypted && !FCutting && C.Socket >= 0 &&
      (C.LingerOnClose || !C.In.empty() || TNorvaSocket::HasPendingInput(C.Socket))) {
    TNorvaSocket::ShutdownWrite(C.Socket);
    C.Phase = TPhase::Lingering;
    C.SetDeadline(TickCount64() + kLingerMs);
    SetInterest(T, C, EPOLLIN);
    return;
  }
  FinalClose(T, C);
}

void TIdCustomHTTPServer::DrainLinger(TIOThread& T, TConnection& C) {
  for (;;) {
    long N = TNorvaSocket::Recv(C.Socket, T.Scratch, kReadChunk, true);
    if (N > 0) {
      C.Lingered += N;
      if (C.Lingered < kLingerBytes) continue;
    } else if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    // The peer's end of stream, an error, or enough read away.
    FinalClose(T, C);
    return;
  }
}

void TIdCustomHTTPServer::FinalClose(TIOThread& T, TConnection& C) {
  if (C.Phase == TPhase::Closed) return;
  if (C.Connected && OnDisconnect) {
    C.Connected = false;
    try {
      OnDisconnect(*C.Context);
    } catch (...) {
    }
  }
  C.Phase = TPhase::Closed;
  C.Deadline = 0;
  {
    // Uncounted under the same lock as the close, so that the place is free
    // before the peer can see the close: a client that reconnects at once
    // must not find its old connection still holding a place.
    std::lock_guard Lock(FConnLock);
    ForgetConnection(C);
    TNorvaSocket::Close(C.Socket);  // also leaves the epoll set
    C.Socket = -1;
    C.Interest = 0;
    auto It = FConnections.find(C.Id);
    if (It != FConnections.end()) FConnections.erase(It);
    FConnDone.notify_all();
  }
  auto It = T.Conns.find(C.Id);
  if (It != T.Conns.end()) {
    // Freed after the current batch of events, which may still name it.
    T.Closed.push_back(std::move(It->second));
    T.Conns.erase(It);
    T.Load.fetch_sub(1, std::memory_order_relaxed);
  }
}

void TIdCustomHTTPServer::Sweep(TIOThread& T, std::int64_t Now) {
  CloseRefused(T, Now);
  FWorkers->Grow(Now);
  if (!T.Listening && T.ListenAgainAt && Now >= T.ListenAgainAt && !FStopping) {
    T.ListenAgainAt = 0;
    SetListening(T, true);
  }
  if (Now < T.NextDue) return;
  // What is not due now sets the next walk; what the handling below sets
  // lowers it further.
  T.NextDue = std::numeric_limits<std::int64_t>::max();
  std::vector<TConnection*> Due;
  for (auto& [Id, C] : T.Conns) {
    if (!C->Deadline) continue;
    if (Now >= C->Deadline)
      Due.push_back(C.get());
    else
      T.NextDue = std::min(T.NextDue, C->Deadline);
  }
  for (TConnection* C : Due) {
    if (C->Phase == TPhase::Closed) continue;
    C->Deadline = 0;
    switch (C->Phase) {
      case TPhase::Handshake:
        ReportException(C->Context.get(), EIdReadTimeout());
        break;
      case TPhase::Reading:
        // A request under way timed out; an idle connection just ends.
        if (C->Req) ReportException(C->Context.get(), EIdReadTimeout());
        break;
      case TPhase::Writing:
        ReportException(C->Context.get(), EIdSocketError(ETIMEDOUT, "Write timed out."));
        break;
      case TPhase::Lingering:
        FinalClose(T, *C);
        continue;
      default:
        continue;
    }
    try {
      Close(T, *C);
    } catch (...) {
      FinalClose(T, *C);
    }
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
