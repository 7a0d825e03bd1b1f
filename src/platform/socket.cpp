/*
 * Wraps POSIX socket calls in static helpers on plain descriptors. Listen and Accept open server
 * connections, and the Set helpers tune them. Wait, Recv, SendV and SendFile move data and retry
 * EINTR inside. An eventfd serves as the wake-up that Wait watches beside the socket. Setup
 * failures raise std::system_error from errno, while data calls return -1 with errno set.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace norva {

namespace {
// Reads errno at the throw, so nothing that can change errno may run between the failing call and
// this one.
[[noreturn]] void Raise(const char* What) { throw std::system_error(errno, std::generic_category(), What); }

void AddressText(const sockaddr_storage& Addr, std::string& IP, std::uint16_t& Port) {
  char Buf[INET6_ADDRSTRLEN] = {0};
  if (Addr.ss_family == AF_INET6) {
    const auto* A = reinterpret_cast<const sockaddr_in6*>(&Addr);
    // An IPv4 peer on an IPv6 socket arrives as a v4-mapped address; its last four bytes are
    // printed as plain dotted IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&A->sin6_addr)) {
      in_addr V4;
      std::memcpy(&V4, A->sin6_addr.s6_addr + 12, 4);
      inet_ntop(AF_INET, &V4, Buf, sizeof(Buf));
    } else {
      inet_ntop(AF_INET6, &A->sin6_addr, Buf, sizeof(Buf));
    }
    Port = ntohs(A->sin6_port);
  } else {
    const auto* A = reinterpret_cast<const sockaddr_in*>(&Addr);
    inet_ntop(AF_INET, &A->sin_addr, Buf, sizeof(Buf));
    Port = ntohs(A->sin_port);
  }
  IP = Buf;
}
}  // namespace

int TNorvaSocket::Listen(const std::string& IP, std::uint16_t Port, bool IPv6, int Backlog, bool ReuseAddress) {
  int S = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (S < 0) Raise("socket");
  int One = 1;
  if (ReuseAddress) ::setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  int Rc;
  if (IPv6) {
    ::setsockopt(S, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_port = htons(Port);
    A.sin6_addr = in6addr_any;
    // An empty IP keeps the wildcard address; text that inet_pton rejects closes the socket before
    // raising EINVAL.
    if (!IP.empty() && inet_pton(AF_INET6, IP.c_str(), &A.sin6_addr) != 1) {
      ::close(S);
      throw std::system_error(EINVAL, std::generic_category(), "Invalid IPv6 address \"" + IP + "\"");
    }
    Rc = ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof(A));
  } else {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!IP.empty() && inet_pton(AF_INET, IP.c_str(), &A.sin_addr) != 1) {
      ::close(S);
      throw std::system_error(EINVAL, std::generic_category(), "Invalid IPv4 address \"" + IP + "\"");
    }
    Rc = ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof(A));
  }
  // A Backlog of 0 or less asks for SOMAXCONN; errno is saved first because close may overwrite
  // it.
  if (Rc != 0 || ::listen(S, Backlog > 0 ? Backlog : SOMAXCONN) != 0) {
    int E = errno;
    ::close(S);
    throw std::system_error(E, std::generic_category(),
                            "Could not bind socket. Address and port are already in use or not available: " +
                                (IP.empty() ? std::string(IPv6 ? "::" : "0.0.0.0") : IP) + ":" + std::to_string(Port));
  }
  return S;
}

std::uint16_t TNorvaSocket::LocalPort(int Socket) {
  sockaddr_storage A{};
  socklen_t L = sizeof(A);
  if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&A), &L) != 0) Raise("getsockname");
  std::string IP;
  std::uint16_t Port = 0;
  AddressText(A, IP, Port);
  return Port;
}

int TNorvaSocket::Accept(int ListenSocket, std::string& PeerIP, std::uint16_t& PeerPort, bool Blocking) {
  sockaddr_storage A{};
  socklen_t L = sizeof(A);
  int S;
  do {
    // accept4 sets close-on-exec and the blocking mode on the new descriptor in the same call; an
    // interrupted call is retried.
    S = ::accept4(ListenSocket, reinterpret_cast<sockaddr*>(&A), &L, SOCK_CLOEXEC | (Blocking ? 0 : SOCK_NONBLOCK));
  } while (S < 0 && errno == EINTR);
  if (S < 0) {
    // Errors of the connection being accepted (it died before accept) are
    // not errors of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO || errno == ENETDOWN ||
        errno == ENOPROTOOPT || errno == EHOSTDOWN || errno == ENONET || errno == EHOSTUNREACH || errno == EOPNOTSUPP ||
        errno == ENETUNREACH)
      return -1;
    Raise("accept");
  }
  AddressText(A, PeerIP, PeerPort);
  return S;
}

int TNorvaSocket::Connect(const std::string& IP, std::uint16_t Port) {
  // The family is chosen from the text alone: any colon means IPv6.
  bool V6 = IP.find(':') != std::string::npos;
  int S = ::socket(V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S < 0) Raise("socket");
  int Rc;
  if (V6) {
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_port = htons(Port);
    inet_pton(AF_INET6, IP.c_str(), &A.sin6_addr);
    Rc = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof(A));
  } else {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    inet_pton(AF_INET, IP.c_str(), &A.sin_addr);
    Rc = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof(A));
  }
  if (Rc != 0) {
    int E = errno;
    ::close(S);
    throw std::system_error(E, std::generic_category(), "connect");
  }
  return S;
}

void TNorvaSocket::SetNoDelay(int Socket, bool Value) {
  int V = Value ? 1 : 0;
  ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &V, sizeof(V));
}

void TNorvaSocket::SetKeepAlive(int Socket, int IdleSecs, int IntervalSecs) {
  int One = 1;
  ::setsockopt(Socket, SOL_SOCKET, SO_KEEPALIVE, &One, sizeof(One));
  // Zero or negative values leave the system's keep-alive timing in place.
  if (IdleSecs > 0) ::setsockopt(Socket, IPPROTO_TCP, TCP_KEEPIDLE, &IdleSecs, sizeof(IdleSecs));
  if (IntervalSecs > 0) ::setsockopt(Socket, IPPROTO_TCP, TCP_KEEPINTVL, &IntervalSecs, sizeof(IntervalSecs));
}

void TNorvaSocket::SetNonBlocking(int Socket, bool Value) {
  int Flags = ::fcntl(Socket, F_GETFL, 0);
  if (Flags < 0) Raise("fcntl");
  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  Flags = Value ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
  if (::fcntl(Socket, F_SETFL, Flags) != 0) Raise("fcntl");
}

namespace {
void SetTimeout(int Socket, int Option, int TimeoutMs) {
  timeval T{};
  // A zero timeval means no limit, so 0 and negative times both disable it; 2500 ms becomes 2 s
  // and 500000 µs.
  if (TimeoutMs > 0) {
    T.tv_sec = TimeoutMs / 1000;
    T.tv_usec = static_cast<suseconds_t>(TimeoutMs % 1000) * 1000;
  }
  if (::setsockopt(Socket, SOL_SOCKET, Option, &T, sizeof(T)) != 0) Raise("setsockopt");
}
}  // namespace

void TNorvaSocket::SetReceiveTimeout(int Socket, int TimeoutMs) { SetTimeout(Socket, SO_RCVTIMEO, TimeoutMs); }
void TNorvaSocket::SetSendTimeout(int Socket, int TimeoutMs) { SetTimeout(Socket, SO_SNDTIMEO, TimeoutMs); }

int TNorvaSocket::Wait(int Socket, bool ForWrite, int TimeoutMs, int WakeFd) {
  pollfd P[2];
  P[0].fd = Socket;
  P[0].events = static_cast<short>(ForWrite ? POLLOUT : POLLIN);
  P[0].revents = 0;
  P[1].fd = WakeFd;
  P[1].events = POLLIN;
  P[1].revents = 0;
  // With WakeFd below 0, only P[0] is passed to poll.
  int N = WakeFd >= 0 ? 2 : 1;
  for (;;) {
    int Rc = ::poll(P, static_cast<nfds_t>(N), TimeoutMs);
    if (Rc < 0) {
      if (errno == EINTR) continue;
      Raise("poll");
    }
    if (Rc == 0) return 0;
    // The socket wins when both are ready, so -1 is returned only when just the wake descriptor
    // fired.
    if (P[0].revents != 0) return 1;  // ready, or an error/hang-up the next call reports
    return -1;
  }
}

bool TNorvaSocket::HasPendingInput(int Socket) {
  int N = 0;
  // A failed ioctl reads as no input.
  if (::ioctl(Socket, FIONREAD, &N) != 0) return false;
  return N > 0;
}

long TNorvaSocket::Recv(int Socket, void* Buffer, std::size_t Size, bool NoWait) {
  ssize_t N;
  do {
    // MSG_DONTWAIT makes only this call non-blocking, without changing the socket's mode; a return
    // of 0 means the peer closed its side.
    N = ::recv(Socket, Buffer, Size, NoWait ? MSG_DONTWAIT : 0);
  } while (N < 0 && errno == EINTR);
  return static_cast<long>(N);
}

long TNorvaSocket::SendV(int Socket, const struct iovec* Parts, int Count, bool More) {
  msghdr M{};
  M.msg_iov = const_cast<iovec*>(Parts);
  M.msg_iovlen = static_cast<std::size_t>(Count);
  ssize_t N;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE; one call may send
    // fewer bytes than the parts hold.
    N = ::sendmsg(Socket, &M, MSG_NOSIGNAL | (More ? MSG_MORE : 0));
  } while (N < 0 && errno == EINTR);
  return static_cast<long>(N);
}

long TNorvaSocket::SendFile(int Socket, int FileFd, std::int64_t* Offset, std::size_t Count) {
  off_t Off = static_cast<off_t>(*Offset);
  ssize_t N;
  do {
    N = ::sendfile(Socket, FileFd, &Off, Count);
  } while (N < 0 && errno == EINTR);
  // sendfile advances the local copy of the offset, which is written back only when bytes went
  // out, so a failure leaves *Offset unchanged.
  if (N > 0) *Offset = Off;
  return static_cast<long>(N);
}

void TNorvaSocket::ShutdownBoth(int Socket) { ::shutdown(Socket, SHUT_RDWR); }

void TNorvaSocket::ShutdownWrite(int Socket) { ::shutdown(Socket, SHUT_WR); }
void TNorvaSocket::Close(int Socket) {
  // Negative descriptors, such as -1 from Accept, are ignored.
  if (Socket >= 0) ::close(Socket);
}

void TNorvaSocket::BlockBrokenPipeSignal() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

int TNorvaSocket::CreateSignal() {
  // Non-blocking, so ResetSignal on a signal that is not set returns at once.
  int Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Fd < 0) Raise("eventfd");
  return Fd;
}

void TNorvaSocket::SetSignal(int Signal) {
  std::uint64_t One = 1;
  // Adds 1 to the counter; several sets before a reset still make a single readable state.
  ssize_t Rc = ::write(Signal, &One, sizeof(One));
  (void)Rc;
}

void TNorvaSocket::ResetSignal(int Signal) {
  std::uint64_t V;
  // Without EFD_SEMAPHORE one read returns the whole count and sets it to zero, so a single reset
  // clears any number of sets.
  ssize_t Rc = ::read(Signal, &V, sizeof(V));
  (void)Rc;
}

long TNorvaSocket::RaiseDescriptorLimit() {
  rlimit L{};
  if (::getrlimit(RLIMIT_NOFILE, &L) != 0) return -1;
  // The soft limit may rise to the hard limit without privilege; if setrlimit fails, the old soft
  // limit is reported.
  if (L.rlim_cur < L.rlim_max) {
    rlimit Raised = L;
    Raised.rlim_cur = L.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &Raised) == 0) L = Raised;
  }
  // -1 also stands for an unlimited soft limit, not only for a failed getrlimit.
  return L.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(L.rlim_cur);
}

}  // namespace norva
