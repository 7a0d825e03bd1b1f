/*
 * Provides the shared machinery behind the wrapper setters and call emitters declared by the
 * header macros. Each setter records its value by property name in FValues and writes one script
 * fragment: a configuration entry, an assignment statement, or a setter call. ConfigValue reads
 * the value back, falling back to the class default once InitDefaults has enabled members. Member
 * objects and list members are made lazily on first use. A list's client name is drawn from the
 * session's Sequence ahead of time, so numbering follows the order of declaration rather than the
 * order of use.
 */
#include "script/ext_util_observable.h"

#include "script/js_encode.h"
#include "session/ext_thread.h"

namespace norva {

namespace {

std::string LowerFirst(const char* name) {
  std::string s(name);
  // Only an ASCII capital is lowered, by adding 32, so "AddEvents" becomes "addEvents". An empty
  // name or any other first byte passes unchanged.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace

// This is what switches on lazy members and class defaults: before it, Member returns null and
// ConfigValue ignores ClassDefault.
void TExtUtilObservable::InitDefaults() { FMembersEnabled = true; }

void TExtUtilObservable::DrawListName(TListMember& member) {
  TExtThread& session = CheckSession();
  // The post-increment hands out the current Sequence value and advances it, so two lists declared
  // in turn get consecutive numbers, such as 7 and 8.
  member.Number = session.Sequence++;
  member.Drawn = true;
}

TExtObjectList* TExtUtilObservable::ListMember(TListMember& member, const char* attribute) {
  // Stays null until DrawListName has run. After that, the list is built on the first call with
  // the drawn number and reused on later calls.
  if (!member.List && member.Drawn) member.List = TExtObjectList::CreateNumbered(this, attribute, member.Number);
  return member.List;
}

TExtObject* TExtUtilObservable::Member(TExtObject*& slot, const char* attribute) {
  if (!slot && FMembersEnabled) slot = CreateInternal<TExtObject>(this, attribute);
  return slot;
}

TJSValue TExtUtilObservable::ConfigValue(const std::string& propertyName) const {
  // Linear search in setter order; the first match wins.
  for (const auto& [name, value] : FValues)
    if (name == propertyName) return value;
  if (FMembersEnabled)
    if (const TJSValue* value = ClassDefault(propertyName)) return *value;
  return TJSValue();
}

const TJSValue* TExtUtilObservable::ClassDefault(std::string_view /*property*/) const { return nullptr; }

TJSValue& TExtUtilObservable::ValueSlot(std::string_view property) {
  for (auto& [name, value] : FValues)
    if (name == property) return value;
  // A missing property is appended with Null. The key is stored as a view, so property has to
  // outlive the handle, as the setters' string literals do.
  return FValues.emplace_back(property, TJSValue()).second;
}

void TExtUtilObservable::StoreValue(const char* property, const TJSValue& value) {
  // Handles are not kept: a temporary one is destroyed when it is written.
  ValueSlot(property) = value.IsHandle() ? TJSValue() : value;
}

void TExtUtilObservable::SetConfigValue(const char* property, const char* key, const TJSValue& value) {
  // A handle is recorded as Null and leaves the garbage registry before its name is written.
  // SetConfigValue("Listeners", nullptr, v) writes "listeners:" followed by the encoded v.
  StoreValue(property, value);
  if (value.IsHandle() && value.AsHandle()) value.AsHandle()->DeleteFromGarbage(true);
  std::string text;
  text.reserve(48);
  if (key)
    text += key;
  else
    text += LowerFirst(property);
  text += ':';
  AppendEncodedValue(text, value);
  JSCode(text);
}

void TExtUtilObservable::SetEnumValue(const char* property, const char* key, std::string_view enumValueName) {
  // The enum name itself is stored, while the client gets the string from EnumToJSValue under key.
  ValueSlot(property) = TJSValue(enumValueName);
  JSCode(std::string(key) + ":\"" + EnumToJSValue(enumValueName) + "\"");
}

void TExtUtilObservable::SetAssignValue(const char* property, const char* key, const TJSValue& value) {
  StoreValue(property, value);
  // Written as a statement on the object's name, not as a configuration entry, so it works after
  // the object exists.
  JSCode(JSName() + "." + key + "=" + EncodeValues({value}) + ";");
}

void TExtUtilObservable::SetSizeValue(const char* property, const char* key, const char* setter,
                                      const TJSValue& value) {
  StoreValue(property, value);
  // While the configuration is open the size is written as an entry, for example "width:" plus the
  // value. Afterwards it becomes a setter call on the object's name.
  if (IsConfigAvailable())
    JSCode(std::string(key) + ":" + EncodeValues({value}));
  else
    JSCode(JSName() + "." + setter + "(" + EncodeValues({value}) + ");");
}

TExtFunction* TExtUtilObservable::CallWrapperMethod(const char* className, const char* wrapperName,
                                                    const TJSValues& args) {
  // The wrapper name is lowered ("AddListener" becomes "addListener") and the class name goes
  // along with the code. Returning this allows the calls to be chained.
  JSCode(JSName() + "." + LowerFirst(wrapperName) + "(" + EncodeValues(args) + ");", className);
  return this;
}

}  // namespace norva
