#pragma once

#include <cstdint>

#include "http/id_context.h"

namespace norva {

class TIdHTTPResponseInfo;

// Connection context with the keep-alive age rule: a kept-alive connection
// is closed after a response once it is older than MaxAliveSecs, or while more
// than MaxPoolSize connections are open. The server module derives from it (or
// fills it) with its settings when the connection is created.
class TNorvaIdContext : public TIdContext {
public:
  TNorvaIdContext() = default;
  TNorvaIdContext(int MaxAliveSecs, int MaxPoolSize) : FMaxAliveSecs(MaxAliveSecs), FMaxPoolSize(MaxPoolSize) {}

  // Seconds; 0 switches the age rule (and socket keep-alive probing) off.
  int MaxAliveSecs() const { return FMaxAliveSecs; }
  void SetMaxAliveSecs(int Value) { FMaxAliveSecs = Value; }
  int KeepAliveProbeIdleSecs() const override { return FMaxAliveSecs; }
  int MaxPoolSize() const { return FMaxPoolSize; }
  void SetMaxPoolSize(int Value) { FMaxPoolSize = Value; }
  // Monotonic milliseconds of the first request (0 before it).
  std::int64_t StartTick() const { return FStartTick; }

  // The keep-alive age check, run at the start of every request while
  // keep-alive is on. Records the first request's time; when MaxAliveSecs > 0
  // and the connection is older than MaxAliveSecs, or MaxPoolSize > 0 and
  // OpenConnections > MaxPoolSize, sets CloseConnection on Response, restarts
  // the recorded time and returns true.
  bool CheckKeepAlive(int OpenConnections, TIdHTTPResponseInfo& Response);
  // Same check against an explicit monotonic time (for tests).
  bool CheckKeepAliveAt(std::int64_t NowTick, int OpenConnections, TIdHTTPResponseInfo& Response);

private:
  int FMaxAliveSecs = 0;
  int FMaxPoolSize = 0;
  std::int64_t FStartTick = 0;
};

}  // namespace norva
