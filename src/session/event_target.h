#pragma once
// A registered script object that receives browser events (the controls'
// event entry). The session dispatches an event request to the object named
// by its "Obj" parameter through this interface.
#include <string>

namespace norva {

class TNorvaGUISession;

class TNorvaEventTarget {
public:
  virtual ~TNorvaEventTarget() = default;
  virtual void HandleExtEvent(TNorvaGUISession& session, const std::string& eventName) = 0;
};

}  // namespace norva
