#pragma once

#include <string>
#include <vector>

#include "script/ext_object.h"

namespace norva {

// What a script helper needs from the control that owns it.
class INorvaJSController {
public:
  virtual ~INorvaJSController() = default;
  // The control's main client object (nullptr when it has none).
  virtual TExtObject* DefaultObject() = 0;
  // Name and class name of the owning component ("" when there is none).
  virtual std::string ComponentName() const = 0;
  virtual std::string ComponentClassName() const = 0;
  // The owning component, stored in attached handles.
  virtual void* OwnerComponent() = 0;
  virtual TExtObject::THandleEventIntercept EventIntercept() = 0;
  virtual bool HelperEnabled() const = 0;
  // Extra URL-parameter expression and listener prologue of a server event.
  virtual std::string ExtraEventParams(const std::string& event, TExtObject* target) = 0;
  virtual std::string ListenerPrologue(const std::string& event, TExtObject* target) = 0;
  // Names of the control and its owners up to (not including) the session
  // application, outermost first, skipping forms' script objects; unnamed
  // components are given their generated unique name first.
  virtual std::vector<std::string> StableIdNames() = 0;
  // The server module's AsyncRequest option.
  virtual bool AsyncRequest() const { return true; }
};

}  // namespace norva
