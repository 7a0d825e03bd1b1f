#pragma once
// What the session application asks of a form. Forms live in the script layer,
// above the session layer, so the application holds them through this
// interface and creates them by class name from a registry that the forms
// layer (and the hosted application) fill at start-up.
#include <functional>
#include <memory>
#include <string>

namespace norva {

class TNorvaGUISession;

class TNorvaFormHost {
public:
  virtual ~TNorvaFormHost() = default;
  // The form's class name ("TMainForm").
  virtual const std::string& FormClassName() const = 0;
  // Renders the form into the session's answer and shows it.
  virtual void ShowForm() = 0;
  // Walks of every live form before and after an event is dispatched
  // (the update walk emits the client calls for changed properties).
  virtual void BeforeEvent() {}
  virtual void AfterEvent() {}
  // A blocking call of the form (ShowModal, a message box) is still on the
  // stack of a thread: the form must not be freed yet.
  virtual bool Waiting() const { return false; }
};

using TNorvaFormFactory = std::function<std::unique_ptr<TNorvaFormHost>(TNorvaGUISession&)>;

// Registers (or replaces) the factory of a form class.
void RegisterFormClass(const std::string& className, TNorvaFormFactory factory);
// The factory of a registered form class, nullptr when there is none.
const TNorvaFormFactory* FindFormClass(const std::string& className);

}  // namespace norva
