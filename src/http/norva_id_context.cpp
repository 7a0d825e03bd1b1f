/*
 * Applies the keep-alive age and pool limits after each request using the monotonic tick.
 * CheckKeepAliveAt takes the time as a parameter, so the rule can be run with fixed times.
 */
#include "http/norva_id_context.h"

#include "http/http_response_info.h"
#include "platform/date_time.h"

namespace norva {

bool TNorvaIdContext::CheckKeepAlive(int OpenConnections, TIdHTTPResponseInfo& Response) {
  return CheckKeepAliveAt(TickCount64(), OpenConnections, Response);
}

bool TNorvaIdContext::CheckKeepAliveAt(std::int64_t NowTick, int OpenConnections, TIdHTTPResponseInfo& Response) {
  if (FStartTick == 0) FStartTick = NowTick;
  if (FMaxAliveSecs <= 0) return false;
  // With MaxAliveSecs 30, a start of 1000 and now 31001, the age is 30001 > 30000, so the
  // connection is too old.
  bool TooOld = NowTick - FStartTick > static_cast<std::int64_t>(FMaxAliveSecs) * 1000;
  bool TooMany = FMaxPoolSize > 0 && OpenConnections > FMaxPoolSize;
  if (!TooOld && !TooMany) return false;
  Response.SetCloseConnection(true);
  FStartTick = NowTick;
  return true;
}

}  // namespace norva
