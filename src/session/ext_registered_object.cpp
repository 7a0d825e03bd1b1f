/*
 * Gives registered objects an out-of-line virtual destructor and finds their event entry by a
 * dynamic cross-cast, which yields nullptr when the object does not derive from TNorvaEventTarget.
 */
#include "session/ext_registered_object.h"

#include "session/event_target.h"

namespace norva {

TExtRegisteredObject::~TExtRegisteredObject() = default;

TNorvaEventTarget* TExtRegisteredObject::EventTarget() { return dynamic_cast<TNorvaEventTarget*>(this); }

}  // namespace norva
