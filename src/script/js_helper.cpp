/*
 * Turns a control's requests into client script text and routes it to a target object or to the
 * session. Calls, property sets and configuration entries are written with a target-name mark, and
 * EmitCode replaces that mark with the resolved target's name before handing the text to the
 * object. Without a target, Resolve falls back to the controller's default object or throws.
 * Object and array configuration entries, and ids requested with deferral, are kept per helper
 * until FlushPending writes them. Server events are kept as entries that record the client
 * listener's name, so they can be detached and dispatched. Several builders share thread-local
 * buffers, and each buffer is used up before anything else emits.
 */
#include "script/js_helper.h"

#include <algorithm>
#include <cstring>

#include "script/ext_abstract_component.h"
#include "script/ext_function.h"
#include "script/js_encode.h"
#include "server/exceptions.h"
#include "server/script_marks.h"
#include "session/ext_thread.h"

namespace norva {

namespace {

std::string Lower(std::string s) {
  // Casts through unsigned char so that bytes above 127 never reach std::tolower as negative
  // values, which it does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares as unsigned, so bytes above 127 are never blank, while every control character and the
// space are.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The argument list of values, in a buffer of the thread that keeps its
// capacity; valid until the next call. Only the call builders below use it,
// and they are done with it before anything emits.
const std::string& ArgumentText(const TJSValues& values) {
  static thread_local std::string text;
  text.clear();
  AppendParams(text, values);
  return text;
}

}  // namespace

// Joins the names with "_", lower-cases the result and adds the index. Example: names
// {"Grid","Col"} and index 3 give "grid_col_"; the trailing "_" is removed to give "grid_col", and
// the result is "grid_col_3". No names gives "_0" for index 0.
std::string StableId(const std::vector<std::string>& names, int index) {
  std::string id;
  for (const std::string& name : names) id += name + "_";
  if (!id.empty() && id.back() == '_') id.pop_back();
  return Lower(id) + "_" + std::to_string(index);
}

// FEnabled is read once from the controller here. A helper without a controller stays disabled,
// and the builders that check the flag then emit nothing or return nullptr.
TNorvaJSHelper::TNorvaJSHelper(INorvaJSController* controller)
    : FController(controller), FEnabled(controller ? controller->HelperEnabled() : false) {}

TNorvaJSHelper::~TNorvaJSHelper() {
  // Tells a DispatchServerEvent still running on this helper that the helper is gone, so it stops
  // calling handlers and does not touch members again.
  if (FDestroyedFlag) *FDestroyedFlag = true;
}

TExtObject* TNorvaJSHelper::Resolve(TExtObject* target) const {
  // An explicit target always wins. Otherwise the controller's default object is used, and when
  // there is none an ENorvaGUIException is thrown that names the controller's component, if it has
  // a name.
  if (target) return target;
  TExtObject* object = FController ? FController->DefaultObject() : nullptr;
  if (!object) {
    std::string text = "There is no Default JavaScript Object. ";
    if (FController && !FController->ComponentName().empty())
      text += "[" + FController->ComponentName() + " : " + FController->ComponentClassName() + "]";
    throw ENorvaGUIException(text);
  }
  return object;
}

// --- code and calls ------------------------------------------------------------

void TNorvaJSHelper::EmitCode(const std::string& code, TExtObject* target) {
  // A disabled helper drops code before Resolve, so a missing default object throws only when
  // something would be emitted.
  if (!FEnabled) return;
  TExtObject* object = Resolve(target);
  // Most code (every configuration entry) has neither mark: it goes out as it is.
  if (!std::memchr(code.data(), kTargetNameMark, code.size()) && !std::memchr(code.data(), kNameMark, code.size())) {
    object->JSCode(code);
    object->DropCommand();
    return;
  }
  // The target's name may itself carry name marks; these are skipped when the name is spliced in,
  // so only the bare name appears. Example: a target mark followed by ".hide();" with target name
  // "win1" gives "win1.hide();".
  const std::string& markedName = object->JSName();
  // Built in a buffer of the thread that keeps its capacity between calls (a
  // buffer per helper would keep that capacity for the life of every control).
  // Nothing below emits through another helper, so the buffer is not reused
  // while it is in use.
  static thread_local std::string buffer;
  std::string& text = buffer;
  text.clear();
  // Copies code in runs between chr(1) and chr(4): chr(1) becomes the
  // target's name (without its marks), chr(4) is dropped.
  const char* p = code.data();
  const char* const end = p + code.size();
  while (p != end) {
    const char* run = p;
    while (p != end && *p != kTargetNameMark && *p != kNameMark) ++p;
    text.append(run, p);
    if (p == end) break;
    // A name mark found in code is passed over by the ++p below, with nothing appended.
    if (*p == kTargetNameMark)
      for (char c : markedName)
        if (c != kNameMark) text += c;
    ++p;
  }
  object->JSCode(text);
  object->DropCommand();
}

void TNorvaJSHelper::Call(const std::string& method, const std::string& args, TExtObject* target,
                          const std::string& variable, int delayMs, bool global) {
  if (!FEnabled) return;
  // EmitCode copies the text into a buffer of its own, so this one is free
  // again before anything else can build a call.
  static thread_local std::string buffer;
  std::string& call = buffer;
  call.clear();
  // Example: method setValue, args 5, variable v, delay 200, not global gives
  // Ext.defer(function(){v=<target>.setValue(5);},200,<target>); where the second mark passes the
  // target as scope. A negative delay gives only v=<target>.setValue(5);, and global leaves out
  // the target prefix.
  if (delayMs >= 0) call.append("Ext.defer(function(){");
  if (!variable.empty()) call.append(variable).append("=");
  if (!global) call.append(1, kTargetNameMark).append(".");
  call.append(method).append("(").append(args).append(");");
  if (delayMs >= 0)
    call.append("},").append(std::to_string(delayMs)).append(",").append(1, kTargetNameMark).append(");");
  EmitCode(call, target);
}

void TNorvaJSHelper::CallMethod(const std::string& method, const TJSValues& values, TExtObject* target) {
  if (!FEnabled) return;
  // The ArgumentText result is copied into Call's buffer before EmitCode runs, so the shared
  // thread buffer is free again afterwards.
  Call(method, ArgumentText(values), target, std::string(), -1, false);
}

void TNorvaJSHelper::CallMethodText(const std::string& method, const std::string& argumentText, TExtObject* target) {
  // Takes ready-made argument text; the FEnabled check happens inside Call.
  Call(method, argumentText, target, std::string(), -1, false);
}

void TNorvaJSHelper::CallMethodAssign(const std::string& method, const TJSValues& values, const std::string& variable,
                                      TExtObject* target) {
  if (!FEnabled) return;
  Call(method, ArgumentText(values), target, variable, -1, false);
}

void TNorvaJSHelper::CallMethodDelayed(const std::string& method, const TJSValues& values, int delayMs,
                                       TExtObject* target) {
  if (!FEnabled) return;
  // A negative delay is raised to 0, so the call is still wrapped in Ext.defer; only the -1 that
  // other builders pass gives an immediate call.
  Call(method, ArgumentText(values), target, std::string(), std::max(delayMs, 0), false);
}

void TNorvaJSHelper::CallFunctionObject(TExtObject* function, const TJSValues& values, const std::string& variable,
                                        TExtObject* target) {
  if (!FEnabled || !function) return;
  // The function's own name in parentheses is called with global set, so no target prefix is
  // added; the result may be assigned to variable.
  const std::string text = "(" + function->JSName() + ")";
  // The auto-dispose flag is read before the call, and the temporary function is deleted only
  // after its name has been written into the call text.
  const bool temporary = function->FAutoDispose;
  Call(text, ArgumentText(values), target, variable, -1, true);
  if (temporary) delete function;
}

void TNorvaJSHelper::CallFunctionObject(TExtObject* function, const TJSValues& values, TExtObject* target) {
  CallFunctionObject(function, values, std::string(), target);
}

void TNorvaJSHelper::CallGlobal(const std::string& function, const TJSValues& values, TExtObject* target) {
  if (!FEnabled) return;
  Call(function, ArgumentText(values), target, std::string(), -1, true);
}

void TNorvaJSHelper::CallGlobalAssign(const std::string& function, const TJSValues& values, const std::string& variable,
                                      TExtObject* target) {
  if (!FEnabled) return;
  Call(function, ArgumentText(values), target, variable, -1, true);
}

void TNorvaJSHelper::CallGlobalDelayed(const std::string& function, const TJSValues& values, int delayMs,
                                       TExtObject* target) {
  if (!FEnabled) return;
  Call(function, ArgumentText(values), target, std::string(), std::max(delayMs, 0), true);
}

void TNorvaJSHelper::DeferFunction(TExtObject* function, int delayMs, TExtObject* target) {
  if (!FEnabled || !function) return;
  // The function handle is encoded by ParamsToString. The delay is used as given, unlike the
  // Call*Delayed builders, which raise negative delays to 0.
  EmitCode("Ext.defer(" + ParamsToString({function}) + "," + std::to_string(delayMs) + ");", target);
}

void TNorvaJSHelper::TryCallMethod(const std::string& method, const std::string& argumentText, TExtObject* target) {
  // The try/catch swallows a client-side error in the call so the rest of the response still runs;
  // FEnabled is checked inside EmitCode.
  EmitCode("try{" + std::string(1, kTargetNameMark) + "." + method + "(" + argumentText + ")}catch(e){};", target);
}

void TNorvaJSHelper::TryCallGlobal(const std::string& function, const std::string& argumentText, TExtObject* target) {
  EmitCode("try{" + function + "(" + argumentText + ")}catch(e){};", target);
}

void TNorvaJSHelper::SetProperty(const std::string& name, const TJSValues& values, TExtObject* target) {
  if (!FEnabled) return;
  // maxParams 1 makes ParamsToString encode a single value, so the right-hand side is one
  // expression.
  EmitCode(std::string(1, kTargetNameMark) + "." + name + "=" + ParamsToString(values, false, 1) + ";", target);
}

void TNorvaJSHelper::SetPropertyRaw(const std::string& name, const std::string& text, TExtObject* target) {
  EmitCode(std::string(1, kTargetNameMark) + "." + name + "=" + text + ";", target);
}

void TNorvaJSHelper::AppendToResponse(const std::string& text) {
  if (!FEnabled) return;
  // Trims blanks at both ends, then ends the statement. Example: "  a=1 \n" becomes "a=1;". Text
  // that is entirely blank adds nothing.
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  if (b == e) return;
  std::string s = text.substr(b, e - b);
  // A trailing ';' or '/' is kept as it is; anything else gets ';' so the next appended statement
  // stays separate.
  if (s.back() != ';' && s.back() != '/') s += ';';
  CheckSession().Response += s;
}

void TNorvaJSHelper::DeclareClientVar(const std::string& name, const TJSValues& values) {
  if (!FEnabled) return;
  TExtThread& session = CheckSession();
  // The declaration is written on the session itself rather than on a target, so no Resolve and no
  // default object are needed. No values gives a bare declaration.
  if (values.empty())
    session.JSCode("var " + name + ";");
  else
    session.JSCode("var " + name + "=" + ParamsToString(values, false, 1) + ";");
}

void TNorvaJSHelper::DeleteClientVar(const std::string& name) {
  if (!FEnabled) return;
  CheckSession().JSCode("delete " + name + ";");
}

// --- configuration ------------------------------------------------------------------

// Configuration entries are built in a buffer of the thread (EmitCode copies
// them into its own before anything else can build an entry).
static std::string& EntryBuffer() {
  static thread_local std::string entry;
  // The buffer is cleared on every call, so a caller must emit its entry before asking for the
  // buffer again.
  entry.clear();
  return entry;
}

void TNorvaJSHelper::SetConfigPairs(const TJSValues& pairs, TExtObject* target) {
  if (!FEnabled) return;
  std::string& text = EntryBuffer();
  AppendParams(text, pairs, true);
  // An empty pair list emits nothing rather than an empty entry.
  if (!text.empty()) EmitCode(text, target);
}

void TNorvaJSHelper::SetConfig(const std::string& name, const TJSValues& values, TExtObject* target) {
  if (!FEnabled) return;
  std::string& entry = EntryBuffer();
  // Example: name width and value 300 give the configuration entry width:300 for the target.
  entry.append(name).append(1, ':');
  AppendParams(entry, values, false, 1);
  EmitCode(entry, target);
}

void TNorvaJSHelper::SetConfigRaw(const std::string& name, const std::string& text, TExtObject* target) {
  std::string& entry = EntryBuffer();
  entry.append(name).append(1, ':').append(text);
  EmitCode(entry, target);
}

void TNorvaJSHelper::SetConfigOrCall(const std::string& name, const TJSValues& values, const std::string& setter,
                                     TExtObject* target) {
  if (!FEnabled) return;
  TExtObject* object = Resolve(target);
  // While the object still accepts configuration, the value goes in as a config entry; after that
  // the setter method is called instead, and with no setter nothing is written.
  if (object->IsConfigAvailable())
    SetConfig(name, values, object);
  else if (!setter.empty())
    CallMethod(setter, values, object);
}

void TNorvaJSHelper::SetConfigOrCallText(const std::string& name, const std::string& plainText,
                                         const std::string& setter, TExtObject* target) {
  if (!FEnabled) return;
  TExtObject* object = Resolve(target);
  if (object->IsConfigAvailable())
    SetConfigRaw(name, plainText, object);
  else if (!setter.empty())
    CallMethodText(setter, plainText, object);
}

void TNorvaJSHelper::Accumulate(std::vector<TAccumulation>& table, TExtObject* target, const std::string& key,
                                const std::string& entries) {
  // Collects entries per target and key so that FlushPending writes each key once. The first call
  // with "a:1" gives ",a:1", which is trimmed to "a:1"; a second call with "b:2" gives "a:1,b:2".
  // New keys are appended, so keys stay in first-seen order.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const TAccumulation& a) { return a.Target == target && a.Key == key; });
  if (it == table.end()) {
    table.push_back(TAccumulation{target, key, std::string()});
    it = std::prev(table.end());
  }
  it->Text += "," + entries;
  if (!it->Text.empty() && it->Text[0] == ',') it->Text.erase(0, 1);
}

void TNorvaJSHelper::AddConfigObjectEntry(const std::string& name, const std::string& key, const TJSValues& values,
                                          TExtObject* target) {
  if (!FEnabled) return;
  // Each call adds one key:value pair to the object literal collected under name, which
  // FlushPending writes as name:{...}.
  Accumulate(FObjectConfigs, Resolve(target), name, key + ":" + ParamsToString(values, false, 1));
}

void TNorvaJSHelper::AddConfigObjectEntry(const std::string& name, const TJSValues& pairs, TExtObject* target) {
  if (!FEnabled) return;
  Accumulate(FObjectConfigs, Resolve(target), name, ParamsToString(pairs, true));
}

void TNorvaJSHelper::AddConfigArrayItems(const std::string& name, const TJSValues& values, TExtObject* target) {
  if (!FEnabled) return;
  // The items join the array that FlushPending writes as name:[...].
  Accumulate(FArrayConfigs, Resolve(target), name, ParamsToString(values));
}

void TNorvaJSHelper::AddPlugin(const std::string& pluginType, const TJSValues& pairs, TExtObject* target) {
  if (!FEnabled) return;
  const std::string body = ParamsToString(pairs, true);
  // An empty plugin type gives a plain object literal; otherwise the plugin is created on the
  // client with Ext.create, using the pairs as its config. Either way it joins the plugins array.
  const std::string literal =
      pluginType.empty() ? "{" + body + "}" : "Ext.create(" + QuoteJS(pluginType) + ",{" + body + "})";
  Accumulate(FArrayConfigs, Resolve(target), "plugins", literal);
}

// --- client listeners -------------------------------------------------------------------

void TNorvaJSHelper::AddClientListener(const std::string& event, TExtObject* function, TExtObject* target) {
  if (!FEnabled) return;
  // Attaches the client function to the target's event directly. Nothing is recorded, so
  // RemoveServerEvent and HasServerEvent do not see these listeners.
  EmitCode(std::string(1, kTargetNameMark) + ".on(" + ParamsToString({event, function}) + ");", target);
}

void TNorvaJSHelper::AddClientListenerCode(const std::string& event, const std::string& code, TExtObject* target) {
  // The code is wrapped as a raw object, which then serves as the listener function.
  AddClientListener(event, MakeRawObject(code), target);
}

void TNorvaJSHelper::AddClientListener(const std::string& member, const std::string& event, TExtObject* function,
                                       TExtObject* target) {
  if (!FEnabled) return;
  // member names a property of the target, such as el for AddElementListener, and that property's
  // own on() is used.
  EmitCode(std::string(1, kTargetNameMark) + "." + member + ".on(" + ParamsToString({event, function}) + ");", target);
}

void TNorvaJSHelper::AddElementListener(const std::string& event, TExtObject* function, TExtObject* target) {
  AddClientListener("el", event, function, target);
}

// --- server events ----------------------------------------------------------------------

void TNorvaJSHelper::AddServerEvent(const std::string& event, const TJSValues& params,
                                    const TNorvaEventHandler& handler, const TServerEventOptions& options) {
  if (!FEnabled) return;
  TExtObject* target = Resolve(options.Target);
  // If an entry for the same event, target and handler already exists, nothing is added, so
  // repeated calls attach only one listener.
  if (HasServerEvent(event, target, &handler)) return;
  // 1-2. The server call, taken back out of the buffer as a listener function.
  const std::string extra = FController ? FController->ExtraEventParams(event, target) : std::string();
  // The AJAX command for the event, including the controller's extra parameters, becomes the body
  // of a client function.
  std::string function = MakeJSFunction(target->AjaxCommand(event, params, true, extra));
  // 3. Prologue right after the first "{".
  std::string prologue =
      options.Prologue ? *options.Prologue : (FController ? FController->ListenerPrologue(event, target) : "");
  if (!prologue.empty()) {
    if (prologue.back() != ';') prologue += ';';
    const size_t brace = function.find('{');
    // The prologue goes right after the first brace, so it runs before the server call; ';' is
    // added when missing so it does not run into the body.
    if (brace != std::string::npos) function.insert(brace + 1, prologue);
  }
  // 4. The listener function, declared without a handle of its own: the
  // entry keeps the name, which is enough to detach it.
  std::string listenerName = TExtObject::DeclareValue("(" + function + ");");
  // 5. Attach it.
  std::string args = QuoteJS(event) + "," + listenerName;
  if (!options.Element.empty())
    args += "," + target->PlainName() + ",{element:" + QuoteJS(options.Element) + "}";
  else if (!options.Data.empty())
    args += "," + target->PlainName() + "," + options.Data;
  // Call adds the target-name mark, so this becomes <target>.on(...) or <target>.<member>.on(...).
  Call(options.Member.empty() ? std::string("on") : options.Member + ".on", args, target, std::string(), -1, false);
  // 6. The entry.
  FEvents.push_back(std::make_unique<TNorvaEventObject>(TNorvaEventObject{
      handler, target, event, options.Element.empty() ? options.Member : options.Element, std::move(listenerName)}));
}

void TNorvaJSHelper::RemoveServerEvent(const std::string& event, TExtObject* target,
                                       const TNorvaEventHandler* handler) {
  if (!FEnabled) return;
  TExtObject* object = Resolve(target);
  // Event names match case-insensitively. Only the first matching entry is removed, and a null
  // handler matches any handler.
  const std::string wanted = Lower(event);
  for (auto it = FEvents.begin(); it != FEvents.end(); ++it) {
    TNorvaEventObject& entry = **it;
    if (Lower(entry.EventName) != wanted || entry.Owner != object) continue;
    if (handler && !entry.Handler.SameAs(*handler)) continue;
    // The client listener is detached with un() only when its name is known.
    if (!entry.ListenerName.empty())
      CheckSession().JSCode(object->PlainName() + ".un(" + QuoteJS(entry.EventName) + "," + entry.ListenerName + ");");
    FEvents.erase(it);
    return;
  }
}

void TNorvaJSHelper::RemoveAllServerEvents(TExtObject* target, bool silent) {
  if (!FEnabled) return;
  TExtObject* object = Resolve(target);
  // Uses an index loop because erase shifts later entries down; i advances only past entries that
  // are kept.
  for (size_t i = 0; i < FEvents.size();) {
    TNorvaEventObject& entry = *FEvents[i];
    if (entry.Owner != object) {
      ++i;
      continue;
    }
    // With silent set, entries are dropped without sending un() to the client.
    if (!silent && !entry.ListenerName.empty())
      CheckSession().JSCode(object->PlainName() + ".un(" + QuoteJS(entry.EventName) + "," + entry.ListenerName + ");");
    FEvents.erase(FEvents.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool TNorvaJSHelper::HasServerEvent(const std::string& event, TExtObject* target,
                                    const TNorvaEventHandler* handler) const {
  // Each filter is skipped when its argument is empty or null, so HasServerEvent("", nullptr,
  // nullptr) tells whether any entry exists at all.
  const std::string wanted = Lower(event);
  for (const auto& e : FEvents) {
    if (!event.empty() && Lower(e->EventName) != wanted) continue;
    if (target && e->Owner != target) continue;
    if (handler && !e->Handler.SameAs(*handler)) continue;
    return true;
  }
  return false;
}

bool TNorvaJSHelper::DispatchServerEvent(const std::string& event, TExtObject* target, const TNorvaStrings* params) {
  const std::string wanted = Lower(event);
  // The current request's el_name selects which sub-object's listeners apply; without a request,
  // or with an empty value, every member matches.
  const std::string member = TExtThread::Current() ? TExtThread::Current()->GetQuery("el_name") : std::string();
  // Handlers are copied out first because a handler may add or remove FEvents entries while they
  // are being run.
  std::vector<TNorvaEventHandler> handlers;
  for (const auto& e : FEvents) {
    if (Lower(e->EventName) != wanted) continue;
    if (!member.empty() && e->SubObjectName != member) continue;
    if (!e->Handler.Assigned()) continue;
    // An entry without an owner matches any target.
    if (e->Owner && e->Owner != target) continue;
    handlers.push_back(e->Handler);
  }
  bool destroyed = false;
  bool* previous = FDestroyedFlag;
  // The destructor writes through FDestroyedFlag, so destroyed turns true if a handler deletes
  // this helper. The previous flag is kept so that a dispatch nested inside another still works.
  FDestroyedFlag = &destroyed;
  try {
    for (const TNorvaEventHandler& h : handlers) {
      h.Call(target, event, params);
      // Stops at once after destruction, because later handlers would run against a deleted
      // helper.
      if (destroyed) break;
    }
  } catch (...) {
    // When the helper is gone, its members are not touched; an outer dispatch, if any, is told
    // through previous instead.
    if (!destroyed) FDestroyedFlag = previous;
    if (previous && destroyed) *previous = true;
    throw;
  }
  if (destroyed) {
    if (previous) *previous = true;
    // false tells the caller that the helper no longer exists.
    return false;
  }
  FDestroyedFlag = previous;
  return true;
}

// --- classes -------------------------------------------------------------------------------

bool TNorvaJSHelper::IsExtClass(const std::string& className, TExtObject* target) {
  // Compares the resolved target's Ext class name case-insensitively and requires an exact match;
  // ExtClassContains accepts a substring instead.
  return Lower(Resolve(target)->ExtClassName()) == Lower(className);
}

bool TNorvaJSHelper::ExtClassContains(const std::string& className, TExtObject* target) {
  return Lower(Resolve(target)->ExtClassName()).find(Lower(className)) != std::string::npos;
}

// --- value builders -----------------------------------------------------------------------

TExtFunction* TNorvaJSHelper::MakeFunction(const std::string& params, const std::string& body) {
  return FEnabled ? JSFunction(params, body) : nullptr;
}

TExtFunction* TNorvaJSHelper::MakeFunctionFromExpression(const std::string& body) {
  if (!FEnabled) return nullptr;
  // FunctionParams turns %N placeholders into parameters P0..Pk and inserts return, so an
  // expression becomes a function that returns it.
  auto [params, text] = FunctionParams(body, true);
  return JSFunction(params, text);
}

TExtObject* TNorvaJSHelper::MakeObject(const std::string& text) { return FEnabled ? JSObject(text) : nullptr; }

TExtObject* TNorvaJSHelper::MakeObjectOf(const TJSValues& pairs) {
  if (!FEnabled) return nullptr;
  TExtObject* o = JSObject(ParamsToString(pairs, true));
  // Marked as a configuration object, since its text is made of key:value pairs.
  o->FISConfigObject = true;
  return o;
}

TExtObject* TNorvaJSHelper::MakeArray(const std::string& text) {
  return FEnabled ? JSObject("[" + text + "]", std::string(), false) : nullptr;
}

TExtObject* TNorvaJSHelper::MakeArrayOf(const TJSValues& values) {
  return FEnabled ? JSObject("[" + ParamsToString(values) + "]", std::string(), false) : nullptr;
}

TExtObject* TNorvaJSHelper::MakeRawObject(const std::string& expression) {
  if (!FEnabled) return nullptr;
  TExtObject* o = JSObject(expression, std::string(), false);
  o->FHasStatement = true;
  return o;
}

// --- ids and flushing ---------------------------------------------------------------------

void TNorvaJSHelper::AttachObject(TExtObject* handle, const std::string& id) {
  // A null handle is ignored.
  if (!handle) return;
  if (FController) handle->FAttachedComponent = FController->OwnerComponent();
  // Only components get ids. An explicit id is set only when ids are enabled; without one, the
  // handle is queued for FlushPending when ids are deferred, or otherwise named JSName + "_id"
  // when ids are enabled.
  if (auto* component = dynamic_cast<TExtAbstractComponent*>(handle)) {
    if (!id.empty()) {
      if (FIdsEnabled) component->SetId(id);
    } else if (FDeferIds) {
      FDeferredIds.push_back(handle);
    } else if (FIdsEnabled) {
      component->SetId(handle->JSName() + "_id");
    }
  }
  if (FController) {
    handle->FHandleEventIntercept = FController->EventIntercept();
    handle->FAsyncCall = FController->AsyncRequest();
  }
  // Written through the session so that the attach mark is indexed: controls
  // look it up to place statements right after the object's set-up block.
  TExtThread& session = CheckSession();
  std::string marks;
  marks.reserve(kBlockEndMark.size() + kAttachMarkOpen.size() + handle->JSName().size() + kAttachMarkClose.size());
  marks.append(kBlockEndMark).append(kAttachMarkOpen).append(handle->JSName()).append(kAttachMarkClose);
  // Inserted at the current end of the response, so the marks follow the set-up code written so
  // far.
  session.InsertScript(session.Response.size(), marks);
}

std::string TNorvaJSHelper::StableId(int index) {
  // A helper without a controller passes no names, which gives ids such as "_0".
  return norva::StableId(FController ? FController->StableIdNames() : std::vector<std::string>(), index);
}

void TNorvaJSHelper::FlushPending() {
  std::vector<TExtObject*> deferred;
  // Swapped out so that anything queued while flushing goes to a fresh list, and a second
  // FlushPending does not write the same ids or entries again.
  deferred.swap(FDeferredIds);
  for (size_t i = 0; i < deferred.size(); ++i) {
    TExtObject* handle = deferred[i];
    // A deferred handle's position in the queue becomes its id index, so ids follow attach order.
    std::string id = StableId(static_cast<int>(i));
    if (id.empty()) id = handle->JSName() + "_id";
    if (auto* component = dynamic_cast<TExtAbstractComponent*>(handle))
      component->SetId(id);
    else
      handle->JSCode("id:" + QuoteJS(id));
  }
  std::vector<TAccumulation> objects, arrays;
  objects.swap(FObjectConfigs);
  arrays.swap(FArrayConfigs);
  // Each accumulated key is written once: objects as key:{...} and arrays as key:[...].
  for (const TAccumulation& a : objects) a.Target->JSCode(a.Key + ":{" + a.Text + "}");
  for (const TAccumulation& a : arrays) a.Target->JSCode(a.Key + ":[" + a.Text + "]");
}

}  // namespace norva
