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
#include <vector>

#include "script/form.h"
#include "script/form_control.h"
#include "server/stored_resource.h"

namespace norva {

class TNorvaGUISession;

// Handler methods of a form class, by name.
using TNorvaNotifyMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender)>;
using TNorvaAjaxMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, const std::string& eventName,
                                            const TNorvaStrings& params)>;
using TNorvaKeyMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, int& key, int shift)>;
using TNorvaKeyPressMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, char& key)>;
// Button: 0 left, 1 right, 2 middle.
using TNorvaMouseMethod =
    std::function<void(TNorvaForm& form, TNorvaControl* sender, int button, int shift, int x, int y)>;
using TNorvaResizeMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, int oldWidth, int oldHeight)>;
using TNorvaEndDragMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, int left, int top)>;
using TNorvaRemoteQueryMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, const std::string& query,
                                                   std::vector<std::string>& result)>;
using TNorvaTriggerMethod = std::function<void(TNorvaForm& form, TNorvaControl* sender, int buttonId)>;

// The handler methods of a form class, one table per signature: a stored
// event names a method, which must be in the table of the event's signature.
struct TNorvaHandlerTable {
  std::map<std::string, TNorvaNotifyMethod> Notify;
  std::map<std::string, TNorvaAjaxMethod> Ajax;
  std::map<std::string, TNorvaKeyMethod> Key;
  std::map<std::string, TNorvaKeyPressMethod> KeyPress;
  std::map<std::string, TNorvaMouseMethod> Mouse;
  std::map<std::string, TNorvaResizeMethod> Resize;
  std::map<std::string, TNorvaEndDragMethod> EndDrag;
  std::map<std::string, TNorvaRemoteQueryMethod> RemoteQuery;
  std::map<std::string, TNorvaTriggerMethod> Trigger;
  // Whether any table has a method of that name.
  bool Has(const std::string& method) const;
};

// Assigns the method named by a stored event of a signature other than
// TNorvaNotifyEvent; false when the table of that signature has no such method.
using TNorvaEventBinder = std::function<bool(TNorvaForm& form, TNorvaControl& control,
                                             const TNorvaHandlerTable& handlers, const std::string& method)>;
// A binder that looks the method up in one table and hands it to assign
// (control, form, method), which sets the control's handler.
template <class M, class A>
TNorvaEventBinder BindEvent(std::map<std::string, M> TNorvaHandlerTable::*table, A assign) {
  return [table, assign](TNorvaForm& form, TNorvaControl& control, const TNorvaHandlerTable& handlers,
                         const std::string& method) {
    auto it = (handlers.*table).find(method);
    if (it == (handlers.*table).end()) return false;
    assign(control, form, it->second);
    return true;
  };
}

// A control class: how to create one, its published properties and the
// assignment of its events (OnClick, OnChange, ...).
struct TNorvaControlClass {
  std::function<TNorvaControl*(TNorvaGUIBaseComponent* owner)> Create;
  TPublishedProperties<TNorvaControl> Properties;
  std::map<std::string, std::function<void(TNorvaControl&, TNorvaNotifyEvent)>> NotifyEvents;
  // Events with their own signatures (keys, mouse buttons, sizes, ...).
  std::map<std::string, TNorvaEventBinder> Events;
  // A non-visual control (a timer) is owned by the form wherever it is
  // stored and joins no container: it is nothing an Ext JS layout can hold.
  bool NonVisual = false;
};

// A cursor as stored: a number or a cursor name (crHandPoint, ...).
int StoredCursor(const TStoredValue& v);
// A colour as stored: a number or a colour name (clRed, clWindowText, ...).
TColor StoredColor(const TStoredValue& v);
// The items of a font (prefix.Name, prefix.Height, prefix.Size, prefix.Color,
// prefix.Style), each applied to the font that get returns and stored with set.
void AddFontProperties(TNorvaControlClass& cls, const std::string& prefix,
                       std::function<TNorvaFont(TNorvaControl&)> get,
                       std::function<void(TNorvaControl&, const TNorvaFont&)> set);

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

// A non-visual component class (image lists). Stored forms may place such
// objects anywhere; they are created, owned by the form, before any control,
// so that controls can name them in their properties.
struct TNorvaComponentClass {
  std::function<TNorvaGUIBaseComponent*(TNorvaGUIBaseComponent* owner)> Create;
  TPublishedProperties<TNorvaGUIBaseComponent> Properties;
};
void RegisterComponentClass(const std::string& className, TNorvaComponentClass cls);
// The component that the control's owner holds under name (a stored
// reference); raises "Invalid property value <name>" when there is none of type T.
template <class T>
T& StoredReference(TNorvaControl& control, const std::string& name) {
  if (TNorvaGUIBaseComponent* owner = control.Owner())
    for (TNorvaGUIBaseComponent* c : owner->Components())
      if (c->Name() == name)
        if (auto* t = dynamic_cast<T*>(c)) return *t;
  throw EStoredResourceError("Invalid property value " + name);
}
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
