/*
 * Builds a registered server handler from its parts; on destruction, it frees the listener handle
 * with Free(…, false), but only while the listener's alive token still reads true.
 */
#include "script/norva_event_object.h"

namespace norva {

TNorvaEventObject::TNorvaEventObject(TNorvaEventHandler handler, TExtObject* owner, std::string event,
                                     std::string member, TExtObject* listener)
    : Handler(std::move(handler)),
      Owner(owner),
      EventName(std::move(event)),
      SubObjectName(std::move(member)),
      Listener(listener),
      FListenerAlive(listener ? listener->AliveToken() : nullptr) {}

TNorvaEventObject::~TNorvaEventObject() {
  if (FListenerAlive && *FListenerAlive) TExtObject::Free(Listener, false);
}

}  // namespace norva
