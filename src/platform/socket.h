#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace norva {

// Thin POSIX TCP socket helpers (descriptors are plain ints). Failures raise
// std::system_error unless stated otherwise.
class TNorvaSocket {
public:
  // Opens a listening socket. IP empty = all addresses; IPv6 selects the
  // family (an IPv6 socket on all addresses accepts IPv6 only). Returns the
  // descriptor (non-blocking, close-on-exec).
  static int Listen(const std::string& IP, std::uint16_t Port, bool IPv6, int Backlog, bool ReuseAddress);
  // Port a socket is bound to.
  static std::uint16_t LocalPort(int Socket);
  // Accepts one connection (close-on-exec; non-blocking unless Blocking);
  // returns -1 when none is waiting (EAGAIN) and raises on other errors.
  // PeerIP and PeerPort receive the peer's address.
  static int Accept(int ListenSocket, std::string& PeerIP, std::uint16_t& PeerPort, bool Blocking = false);
  // Opens a blocking client connection (tests and tools).
  static int Connect(const std::string& IP, std::uint16_t Port);

  static void SetNoDelay(int Socket, bool Value);
  // TCP keep-alive probing after IdleSecs of silence, every IntervalSecs.
  static void SetKeepAlive(int Socket, int IdleSecs, int IntervalSecs);
  static void SetNonBlocking(int Socket, bool Value);
  // Time limits of blocking receives and sends (SO_RCVTIMEO, SO_SNDTIMEO):
  // a call that waits longer fails with EAGAIN. 0 = no limit.
  static void SetReceiveTimeout(int Socket, int TimeoutMs);
  static void SetSendTimeout(int Socket, int TimeoutMs);

  // Waits until Socket is readable (or writable with ForWrite) or WakeFd (if
  // >= 0) is readable. Returns 1 when the socket is ready, 0 on time-out, -1
  // when woken by WakeFd. TimeoutMs < 0 waits without limit.
  static int Wait(int Socket, bool ForWrite, int TimeoutMs, int WakeFd);
  // Whether bytes are waiting to be read right now.
  static bool HasPendingInput(int Socket);

  // recv/send wrappers: return bytes moved, or -1 with errno set (EINTR is
  // retried inside). NoWait: never block, even on a blocking socket
  // (MSG_DONTWAIT; EAGAIN when nothing is there).
  static long Recv(int Socket, void* Buffer, std::size_t Size, bool NoWait = false);
  // More: more data follows at once (MSG_MORE), so the kernel may hold a
  // partial segment to merge it with what comes next.
  static long SendV(int Socket, const struct iovec* Parts, int Count, bool More = false);
  // sendfile(2) from FileFd at *Offset; returns bytes sent or -1 (errno set).
  static long SendFile(int Socket, int FileFd, std::int64_t* Offset, std::size_t Count);

  static void ShutdownBoth(int Socket);
  // Ends the sending half only: the peer sees the end of the stream, and
  // what it still sends can be read.
  static void ShutdownWrite(int Socket);
  static void Close(int Socket);

  // Blocks SIGPIPE for the calling thread, so that writing to a connection
  // the peer closed fails with EPIPE instead of ending the process (TLS
  // writes go through the library's plain send without MSG_NOSIGNAL).
  static void BlockBrokenPipeSignal();

  // Raises the process's soft limit of open descriptors to its hard limit
  // (each connection takes one). Returns the limit now in force.
  static long RaiseDescriptorLimit();

  // A pollable one-shot signal (eventfd): readable once Set was called.
  static int CreateSignal();
  static void SetSignal(int Signal);
  static void ResetSignal(int Signal);
};

}  // namespace norva
