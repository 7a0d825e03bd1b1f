#pragma once

namespace norva {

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
};

}  // namespace norva
