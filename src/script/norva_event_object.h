#pragma once

#include <functional>
#include <memory>
#include <string>

#include "script/ext_object.h"

namespace norva {

class TNorvaStrings;

// A server handler of a client event: a callable plus its identity (the
// object and method it stands for), used to recognise the same handler again.
struct TNorvaEventHandler {
  std::function<void(TExtObject* target, const std::string& event, const TNorvaStrings* params)> Call;
  const void* Data = nullptr;
  std::string Method;

  bool Assigned() const { return static_cast<bool>(Call); }
  bool SameAs(const TNorvaEventHandler& other) const { return Data == other.Data && Method == other.Method; }
};

// One registered server handler. The listener function is kept by its client
// name only: detaching needs nothing else, and a handle per listener would
// stay in every idle session.
struct TNorvaEventObject {
  TNorvaEventHandler Handler;
  TExtObject* Owner;
  std::string EventName;
  std::string SubObjectName;
  std::string ListenerName;  // empty when no listener function was declared
};

}  // namespace norva
