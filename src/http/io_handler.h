#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace norva {

// The byte transport of one accepted connection (plain TCP or TLS), as the
// response record sees it. Implemented by the server; errors are raised as
// EIdException descendants.
class TIdIOHandler {
public:
  virtual ~TIdIOHandler() = default;
  // Sends all bytes of Head followed by all bytes of Body (either may be
  // empty) in as few system calls as possible.
  virtual void Write(std::string_view Head, std::string_view Body = {}) = 0;
  // Sends Count bytes of Stream from its current position (all remaining
  // when Count < 0) after Head; uses sendfile() for file streams on plain
  // connections. Returns the body bytes sent.
  virtual std::int64_t WriteStream(std::string_view Head, TNorvaStream& Stream, std::int64_t Count) = 0;
  // Whether the transport is encrypted (TLS).
  virtual bool IsEncrypted() const = 0;
};

}  // namespace norva
