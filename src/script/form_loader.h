#pragma once
// Loading of stored forms: a form class is described by a stored resource
// ("object MainForm: TMainForm ... end") whose nested objects are its
// controls. Loading creates each control by its class name, sets its
// published properties and wires its events to the form class's handler
// methods by name. Unknown classes, properties and handlers stop loading with
// an error that names the form, the object and the item.
#include <functional>
#include <map>
#include <string>

#include "script/form.h"
#include "script/form_control.h"
#include "server/stored_resource.h"

namespace norva {

class TNorvaGUISession;

// Handler methods of a form class, by name.
using TNorvaNotifyMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender)>;
using TNorvaAjaxMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, const std::string& eventName,
                                            const TNorvaStrings& params)>;
struct TNorvaHandlerTable {
  std::map<std::string, TNorvaNotifyMethod> Notify;
  std::map<std::string, TNorvaAjaxMethod> Ajax;
};

// A control class: how to create one, its published properties and the
// assignment of its events (OnClick, OnChange, ...).
struct TNorvaControlClass {
  std::function<TNorvaControl*(TNorvaGUIBaseComponent* owner)> Create;
  TPublishedProperties<TNorvaControl> Properties;
  std::map<std::string, std::function<void(TNorvaControl&, TNorvaNotifyEvent)>> NotifyEvents;
};

// The published properties and events every control has; a class adds its own.
TNorvaControlClass ControlClassBase();
// The same plus those of form controls (ReadOnly, OnChange, OnEnter, OnExit).
TNorvaControlClass FormControlClassBase();
// Published property of a derived class T (the setter receives the T).
template <class T>
void AddProperty(TNorvaControlClass& cls, const std::string& name,
                 std::function<void(T&, const TStoredValue&)> setter) {
  cls.Properties.Add(name, [setter, name](TNorvaControl& c, const TStoredValue& v) {
    auto* t = dynamic_cast<T*>(&c);
    if (!t) throw EStoredResourceError("Property " + name + " does not apply to " + c.ClassName());
    setter(*t, v);
  });
}

void RegisterControlClass(const std::string& className, TNorvaControlClass cls);
const TNorvaControlClass* FindControlClass(const std::string& className);

// A form class: its factory (the class's constructor), its handlers, and
// whether it is the application's main form class.
struct TNorvaFormClass {
  std::string ClassName;
  std::function<TNorvaForm*(const TNorvaFormSettings&)> Create;
  TNorvaHandlerTable Handlers;
  bool MainFormClass = false;
};

// Registers the form class with the session's form registry: a session
// creates it by name, loads its stored resource (named as the class) and
// gets it as its form host.
void RegisterNorvaFormClass(TNorvaFormClass cls);
// Creates a form of a registered class and loads its stored resource;
// raises "Resource %s not found" without one.
std::unique_ptr<TNorvaForm> CreateNorvaForm(const std::string& className, const TNorvaFormSettings& settings);

// Applies a stored form to a form: its own properties and events, then its
// controls (recursively, each placed in the container it is nested in).
void LoadStoredForm(TNorvaForm& form, const TStoredObject& stored, const TNorvaHandlerTable& handlers);

// The form settings a session gives its forms (display mode, colours, idle timeout).
TNorvaFormSettings SessionFormSettings(TNorvaGUISession& session, const std::string& className, bool mainForm);

}  // namespace norva
