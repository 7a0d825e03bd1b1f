#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/js_value.h"
#include "session/ext_registered_object.h"

namespace norva {

class TExtThread;
class TIdExtSession;
class TExtObjectList;
class TExtFunction;
class TJSObjectList;

// Raises "Attempt to access nil session reference" when the calling thread has
// no current session; returns it otherwise.
TExtThread& CheckSession();

// One process-wide copy of a text that many handles share (Ext JS class
// names): every session would otherwise keep its own copy per object. The
// reference stays valid for the life of the process.
const std::string& InternText(std::string_view text);

// Server-side handle of one browser object. It knows the object's client name
// and turns each operation on it into script text in the current session's
// script buffer.
//
// Handles are made with the factory functions below (never by a bare new),
// because declaring a handle calls virtual operations of its class:
//   auto* b = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");
// Declared handles are owned by the session registry; member objects and lists
// by the handle that created them; value handles destroy themselves when written.
class TExtObject : public TExtRegisteredObject {
public:
  // Handler of the browser events reported for this object.
  using THandleEventIntercept = std::function<void(TExtObject* sender, const std::string& event)>;

  TExtObject();
  ~TExtObject() override;

  // --- construction forms ----------------------------------------------
  // Declares a new client object of the class (ExtClassName + "({});").
  template <class T = TExtObject>
  static T* Create() {
    std::unique_ptr<T> o(new T());
    o->CreateJS();
    return o.release();
  }
  template <class T = TExtObject>
  static T* JSCreate(const std::string& extClassName) {
    std::unique_ptr<T> o(new T());
    o->FExtClassName = &InternText(extClassName);
    o->CreateJS();
    return o.release();
  }
  // Declared as a local variable ("var ", no ".nm" statement).
  template <class T = TExtObject>
  static T* CreateLocal() {
    std::unique_ptr<T> o(new T());
    o->FLocal = true;
    o->CreateJS();
    return o.release();
  }
  // Without an owner as Create; with one, a value handle without a name.
  template <class T = TExtObject>
  static T* CreateOwner(TExtObject* owner) {
    if (!owner) return Create<T>();
    return new T();
  }
  // Member handle: owner name + "." + attribute, marked created, declares nothing.
  // The owner keeps it and frees it with itself.
  template <class T = TExtObject>
  static T* CreateInternal(TExtObject* owner, const std::string& attribute) {
    T* o = new T();
    o->FJSName.reserve(owner->FJSName.size() + 1 + attribute.size());
    o->FJSName.append(owner->FJSName).append(1, '.').append(attribute);
    o->FCreated = true;
    owner->AdoptMember(o);
    return o;
  }
  // Handle of a fixed global client object; name = attribute or the class name.
  template <class T = TExtObject>
  static T* CreateSingleton(const std::string& attribute = std::string()) {
    T* o = new T();
    o->FJSName = attribute.empty() ? o->JSClassName() : attribute;
    o->InitDefaults();
    return o;
  }
  // Declares the handle (when it has no name yet) and appends it to list.
  void AddTo(TExtObjectList* list);
  void JSAddTo(const std::string& extClassName, TExtObjectList* list);
  // Declares the handle as the value of an arbitrary expression.
  void Init(const std::string& command);

  // --- virtual operations ------------------------------------------------
  virtual std::string ExtClassName() const;
  virtual std::string WrapFunction(const std::string& command) const;
  virtual double ParamAsFloat(const std::string& paramName) const;
  virtual void InitDefaults() {}
  virtual void HandleObjectEvent(const std::string& /*event*/) {}
  // Emits the client-side destruction; returns the handle.
  virtual TExtObject* DestroyJS();
  virtual std::string JSClassName() const { return "Object"; }
  // Server class name ("TExtObject"), used by the command bookkeeping.
  virtual const char* ClassName() const { return "TExtObject"; }
  // Whether name is the server class name of this handle or of one of its
  // ancestors that derive from TExtFunction.
  virtual bool IsOwnClassName(std::string_view name) const { return name == ClassName(); }

  // --- emission -------------------------------------------------------------
  // Emits one piece of script for the object, with command bookkeeping.
  void JSCode(const std::string& js, const std::string& pJSName = std::string(),
              const std::string& pOwner = std::string());
  bool IsConfigAvailable() const;
  void DropCommand();
  std::string PopCommand();
  std::string TakeCommand();
  // Chains the member part of js onto the statement last in the buffer
  // (O5.getEl(); + O5.hide(); -> O5.getEl().hide();) and returns the chained
  // command; empty when last is not in the buffer or js has no member part.
  std::string ChainCommand(const std::string& last, const std::string& js);
  const std::string& JSCommand() const { return FJSCommand; }

  // --- server calls -------------------------------------------------------
  // Writes the request statement into the answer; the statement has no
  // object of its own to return (this object is no function).
  void Ajax(const std::string& methodName, const TJSValues& params = {}, bool isEvent = false,
            const std::string& auxParams = std::string());
  // The statement Ajax writes, taken straight back as a command (the text of
  // a listener body): the same text and the same command list afterwards as
  // Ajax followed by PopCommand and the statement's removal from the buffer.
  std::string AjaxCommand(const std::string& methodName, const TJSValues& params, bool isEvent,
                          const std::string& auxParams);
  TExtFunction* RequestDownload(const std::string& method, const TJSValues& params = {});

  // --- lifetime -------------------------------------------------------------
  TExtObject* Delete();
  // Nothing for a null or never created handle; otherwise optionally emits the
  // client destruction and destroys the handle.
  static void Free(TExtObject* object, bool callDestroyJS = false);
  void DeleteFromGarbage(bool keepReference);

  // --- properties -----------------------------------------------------------
  const std::string& JSName() const { return FJSName; }
  // The client name without name marks (as the registry and browser know it).
  std::string PlainName() const;
  uint32_t JSSeq() const;
  bool IsMobile() const { return FIsMobile; }
  void SetIsMobile(bool v) { FIsMobile = v; }
  bool JSAutoDestroy() const { return FJSAutoDestroy; }
  void SetJSAutoDestroy(bool v) { FJSAutoDestroy = v; }
  bool JSForceDestroy() const { return FJSForceDestroy; }
  void SetJSForceDestroy(bool v) { FJSForceDestroy = v; }
  void* AttachedComponent() const { return FAttachedComponent; }
  void SetAttachedComponent(void* c) { FAttachedComponent = c; }
  const THandleEventIntercept& HandleEventIntercept() const { return FHandleEventIntercept; }
  void SetHandleEventIntercept(THandleEventIntercept h) { FHandleEventIntercept = std::move(h); }

  // Fields (named as the data model names them).
  // Shared with every handle of the same class (see InternText).
  const std::string* FExtClassName = nullptr;
  TExtObjectList* FOwnerList = nullptr;
  TJSObjectList* FOwnerJSObjects = nullptr;
  bool FIsMobile = false;
  void* FAttachedComponent = nullptr;
  bool FLocal = false;
  bool FCreated = false;
  bool FJSForceDestroy = false;
  bool FJSAutoDestroy = false;
  bool FHasStatement = false;
  bool FISConfigObject = false;
  bool FAutoDispose = false;
  std::string FJSName;
  std::string FJSCommand;
  bool FAsyncCall = true;
  THandleEventIntercept FHandleEventIntercept;

  // Declaration steps: a fresh client name, registration, the declaration
  // statement with its config mark and (unless local) the ".nm" statement.
  void NewClientName();
  // Client name for a number drawn from Sequence earlier.
  void SetClientName(uint32_t number);
  void DeclareObject(const std::string& className);
  void DeclareVar(const std::string& code);
  // Declares a client variable holding the value of code (a function
  // literal) that no handle stands for, and returns its plain name: the
  // script of DeclareVar on a handle that is freed right away, without the
  // handle, its registration and its command bookkeeping.
  static std::string DeclareValue(const std::string& code);
  // Keeps a member handle or list alive for as long as this handle.
  void AdoptMember(TExtObject* member);

  // A flag that turns false when the handle is destroyed, for holders that
  // may outlive it (the registry frees handles when the session ends).
  std::shared_ptr<const bool> AliveToken();

protected:
  void CreateJS();

private:
  // Chains js, a call on this handle, onto the most recent command when that
  // is a getter of this handle still in the buffer; false when it is not.
  bool ChainOntoGetter(const std::string& js);

  TIdExtSession* FSession = nullptr;
  std::shared_ptr<bool> FAlive;
  std::vector<std::unique_ptr<TExtObject>> FMembers;
};

// --- value handles (temporary: destroyed by the encoder that writes them) -----
// "{" + json + "}" (curlyBracket) or json itself.
TExtObject* JSObject(const std::string& json, const std::string& objectConstructor = std::string(),
                     bool curlyBracket = true);
// "function(" + params + "){" + body + "}".
TExtFunction* JSFunction(const std::string& params, const std::string& body);
TExtFunction* JSFunction(const std::string& body);
// Emits the statement "function " + name + "(" + params + "){" + body + "};".
void JSFunction(const std::string& name, const std::string& params, const std::string& body);

// Expression keys: a negative integer standing for a script expression; the
// finaliser replaces it by the expression where the script layer wrote it as
// a value (IntegerToJS: with the key mark in front), and nowhere else: text
// that merely reads like a key stays. Handles among values
// are replaced by their commands taken out of the buffer; "%s" and "%d" in
// expression take the values in order ("%%" is a percent sign).
int64_t JSExpression(const std::string& expression, const TJSValues& methodsValues = {});
// The same, returning the key as text for script (with its key mark).
std::string JSString(const std::string& expression, const TJSValues& methodsValues = {});

// URL of a named session method, with "?" + URL parameters when params are given.
std::string MethodURI(const std::string& methodName);
std::string MethodURI(const std::string& methodName, const TJSValues& params);
// Script expression for the event URL of object.
std::string EventURL(const TExtObject* object, const std::string& eventName, const std::string& root = std::string());
std::string DataURL(const TExtObject* object, const std::string& root = std::string());
// Moves the whole set-up block of a (declaration up to its block-end mark) in
// front of the declaration of b.
void MoveDeclarationBlock(const std::string& firstName, const std::string& secondName);

}  // namespace norva
