#pragma once

namespace norva {

class TIdExtSession;
class TNorvaEventTarget;

// Anything a session can hold in its object registry. The registry owns what is
// registered in it when the session ends, so the destructor must be virtual.
// Higher layers (the script object layer) derive their handles from this type;
// the session itself never needs to know what they are.
class TExtRegisteredObject {
public:
  TExtRegisteredObject() = default;
  TExtRegisteredObject(const TExtRegisteredObject&) = delete;
  TExtRegisteredObject& operator=(const TExtRegisteredObject&) = delete;
  virtual ~TExtRegisteredObject();
  // The object's event entry, or nullptr when it receives no browser events.
  // Found by a cross-cast; the controls' client objects, which receive nearly
  // every event, answer without one.
  virtual TNorvaEventTarget* EventTarget();

private:
  friend class TIdExtSession;
  // Set while a session's registry holds this object, so that unregistering
  // an object that was never registered costs no search.
  bool FRegistered = false;
};

}  // namespace norva
