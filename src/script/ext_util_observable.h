#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/ext_function.h"
#include "script/ext_object_list.h"

// The wrapper classes are built from one rule, stated once here:
// - a configuration setter Set<Name>(value) stores the value and emits the entry
//   key + ":" + EncodeValues(value), the key being Name with its first letter in
//   lower case (a handle value is first dropped from the registry, its name kept);
// - a call emitter <Name>(args) emits name + "." + <name>(args) + ";" with the
//   class's own server name and returns the handle for chaining or reuse.
// The exceptions (other keys, Width/Height, X/Y, enumerations, assignments)
// have their own macros below.
#define NORVA_EXT_CONFIG(Name) \
  void Set##Name(const ::norva::TJSValue& v) { SetConfigValue(#Name, nullptr, v); }
#define NORVA_EXT_CONFIG_KEY(Name, Key) \
  void Set##Name(const ::norva::TJSValue& v) { SetConfigValue(#Name, Key, v); }
#define NORVA_EXT_CONFIG_ENUM(Name, Key) \
  void Set##Name(std::string_view enumValueName) { SetEnumValue(#Name, Key, enumValueName); }
#define NORVA_EXT_CONFIG_SIZE(Name, Key, Setter) \
  void Set##Name(const ::norva::TJSValue& v) { SetSizeValue(#Name, Key, Setter, v); }
#define NORVA_EXT_CONFIG_ASSIGN(Name, Key) \
  void Set##Name(const ::norva::TJSValue& v) { SetAssignValue(#Name, Key, v); }
#define NORVA_EXT_METHOD(Name)                                       \
  ::norva::TExtFunction* Name(const ::norva::TJSValues& args = {}) { \
    return CallWrapperMethod(kWrapperClassName, #Name, args);        \
  }

namespace norva {

// Client class Ext.util.Observable: listeners and event methods; root of the
// wrapper family with the shared setter and call rules.
class TExtUtilObservable : public TExtFunction {
public:
  static constexpr const char* kWrapperClassName = "TExtUtilObservable";

  std::string JSClassName() const override { return "Ext.util.Observable"; }
  const char* ClassName() const override { return kWrapperClassName; }
  bool IsOwnClassName(std::string_view name) const override { return name == kWrapperClassName || name == ClassName(); }
  void InitDefaults() override;

  // Last value given to a setter (by property name); else the class's field
  // default once InitDefaults ran; else Null.
  TJSValue ConfigValue(const std::string& propertyName) const;

  NORVA_EXT_CONFIG(Listeners)

  NORVA_EXT_METHOD(AddEvents)
  NORVA_EXT_METHOD(AddListener)
  NORVA_EXT_METHOD(EnableBubble)
  NORVA_EXT_METHOD(FireEvent)
  NORVA_EXT_METHOD(HasListener)
  NORVA_EXT_METHOD(On)
  NORVA_EXT_METHOD(PurgeListeners)
  NORVA_EXT_METHOD(RelayEvents)
  NORVA_EXT_METHOD(RemoveListener)
  NORVA_EXT_METHOD(ResumeEvents)
  NORVA_EXT_METHOD(SuspendEvents)
  NORVA_EXT_METHOD(Un)
  NORVA_EXT_METHOD(ObservableCapture)
  NORVA_EXT_METHOD(ObservableObserveClass)
  NORVA_EXT_METHOD(ObservableReleaseCapture)

  // Member objects (owner name + "." + attribute). They write no script, so
  // each is made when first asked for; nullptr before InitDefaults ran.
  TExtObject* Listeners() { return Member(FListeners, "listeners"); }

protected:
  TExtObject* Member(TExtObject*& slot, const char* attribute);
  // A list member. Its client name is drawn from Sequence when the wrapper
  // is declared (so names follow the declaration order); the list itself is
  // made when first used.
  struct TListMember {
    TExtObjectList* List = nullptr;
    uint32_t Number = 0;
    bool Drawn = false;
  };
  void DrawListName(TListMember& member);
  TExtObjectList* ListMember(TListMember& member, const char* attribute);

  // key == nullptr: the property name with its first letter in lower case.
  void SetConfigValue(const char* property, const char* key, const TJSValue& value);
  void SetEnumValue(const char* property, const char* key, std::string_view enumValueName);
  void SetAssignValue(const char* property, const char* key, const TJSValue& value);
  // Width and Height: entry while the config mark is in the buffer, else the setter call.
  void SetSizeValue(const char* property, const char* key, const char* setter, const TJSValue& value);
  TExtFunction* CallWrapperMethod(const char* className, const char* wrapperName, const TJSValues& args);
  void StoreValue(const char* property, const TJSValue& value);
  // The stored value of property, added (Null) when missing.
  TJSValue& ValueSlot(std::string_view property);
  // Field defaults of the class (InitDefaults sets them, no script is
  // written). They are class data: every handle of a session would otherwise
  // carry its own copies. nullptr: no default for property.
  virtual const TJSValue* ClassDefault(std::string_view property) const;

  // Last value given to each setter, by property name. The names are the
  // setters' string literals; few per handle (most get none), so a list is
  // searched and grows only as needed.
  std::vector<std::pair<std::string_view, TJSValue>> FValues;

private:
  bool FMembersEnabled = false;
  TExtObject* FListeners = nullptr;
};

}  // namespace norva
