/*
 * Sorts a socket error number into peer-side disconnects (abort, reset, shutdown, broken pipe, not
 * connected).
 */
#include "http/id_exception.h"

#include <cerrno>

namespace norva {

bool EIdSocketError::IsPeerDisconnect() const {
  return FErrorCode == ECONNABORTED || FErrorCode == ECONNRESET || FErrorCode == ESHUTDOWN || FErrorCode == EPIPE ||
         FErrorCode == ENOTCONN;
}

}  // namespace norva
