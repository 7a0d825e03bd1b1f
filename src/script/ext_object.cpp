/*
 * Turns operations on server-side handles into script text in the current session's buffer and
 * keeps each handle's command list in step with that buffer. Declaring a handle draws a number
 * from the session Sequence, builds a marked client name and registers the handle. It then writes
 * the declaration and, for non-local handles, a ".nm" statement. JSCode records emitted statements
 * in FJSCommand so that later calls can chain onto a getter or be taken back out of the buffer as
 * text. Free functions build self-disposing value handles, expression keys, URLs and reordered
 * declaration blocks; nearly all of them throw through CheckSession when there is no session.
 */
#include "script/ext_object.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "script/ext_function.h"
#include "script/ext_object_list.h"
#include "script/js_encode.h"
#include "script/js_object_list.h"
#include "server/exceptions.h"
#include "server/script_marks.h"
#include "session/ext_thread.h"

namespace norva {

// Lookup and insertion happen under one process-wide mutex. The reference stays valid because
// std::set never moves its elements, and the transparent comparator finds a string_view without
// building a string first.
const std::string& InternText(std::string_view text) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> texts;
  std::lock_guard<std::mutex> g(lock);
  auto it = texts.find(text);
  if (it == texts.end()) it = texts.emplace(text).first;
  return *it;
}

namespace {

// Uppercase hexadecimal without a prefix: to_chars writes lowercase digits, which are shifted by
// 32, so 2748 gives "abc" and then "ABC".
std::string Hex(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  return s;
}

const std::string kHandleEvent = "HandleEvent";

// A name mark followed by a member access: a call on a marked client name.
constexpr char kNameMarkDot[] = {kNameMark, '.', '\0'};
// A getter call on a marked client name ("O" + mark + digits + mark + ".get").
constexpr char kGetterCall[] = {kNameMark, '.', 'g', 'e', 't', '\0'};

// Whether commands start with a getter call on a marked name: its mark sits
// at the 4th to 9th character ("O" + mark + one to six digits).
bool StartsWithGetter(const std::string& commands) {
  const size_t getter = commands.find(kGetterCall);
  // Positions 3 to 8 are where the getter's mark lands after "O", a mark and one to six digits; a
  // getter found later belongs to a later command and does not count.
  return getter != std::string::npos && getter >= 3 && getter <= 8;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i]) != lowerB[i]) return false;
  return true;
}

}  // namespace

TExtThread& CheckSession() {
  TExtThread* session = TExtThread::Current();
  if (!session) throw ENorvaGUIException("Attempt to access nil session reference");
  return *session;
}

// The session comes from the constructing thread and may be null; the declaration steps fill it in
// then.
TExtObject::TExtObject() : FSession(TExtThread::Current()) {}

// The alive flag is cleared first, so token holders see the handle as gone. Then the owning list,
// the session registry and the owning JS object list drop it, each only if linked.
TExtObject::~TExtObject() {
  if (FAlive) *FAlive = false;
  if (FOwnerList) FOwnerList->Forget(this);
  if (FSession) FSession->DeleteFromGarbage(this, false, FJSName);
  if (FOwnerJSObjects) FOwnerJSObjects->Forget(this);
}

std::shared_ptr<const bool> TExtObject::AliveToken() {
  if (!FAlive) FAlive = std::make_shared<bool>(true);
  return FAlive;
}

void TExtObject::AdoptMember(TExtObject* member) {
  // Wrapper classes create about ten members each: one allocation for all.
  if (FMembers.empty()) FMembers.reserve(16);
  FMembers.emplace_back(member);
}

// --- declaration ---------------------------------------------------------------

void TExtObject::CreateJS() {
  // Declaration comes first, so InitDefaults runs with FJSName already set.
  DeclareObject(ExtClassName());
  InitDefaults();
}

void TExtObject::NewClientName() {
  TExtThread& session = CheckSession();
  // The current Sequence value is used and then incremented, so each declaration draws a fresh
  // number.
  SetClientName(session.Sequence);
  ++session.Sequence;
}

namespace {

// "O" + name mark + uppercase hexadecimal of number + name mark.
std::string MarkedClientName(uint32_t number) {
  // For 255 this gives the two start characters, "FF" and the closing mark. The to_chars limit
  // keeps one byte free for that mark; a uint32_t needs at most eight digits.
  char name[16] = {kMarkedNameStart[0], kMarkedNameStart[1]};
  const auto r = std::to_chars(name + 2, name + sizeof name - 1, number, 16);
  for (char* c = name + 2; c != r.ptr; ++c)
    if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 32);
  *r.ptr = kNameMark;
  return std::string(name, r.ptr + 1);
}

// The declaration statement of name for code: the config mark goes before
// the last three characters of code when it contains "});", else before the
// last two.
std::string DeclarationText(const std::string& name, const std::string& code, bool local) {
  const size_t tail = code.find("});") != std::string::npos ? 3 : 2;
  const size_t split = code.size() >= tail ? code.size() - tail : 0;
  std::string text;
  text.reserve(code.size() + 2 * name.size() + 24);
  text.append(1, kDeclarationStart).append(kDeclarationTag);
  if (local) text.append("var ");
  text.append(name);
  text.append(!code.empty() && code[0] == '(' ? "=" : "=new ");
  text.append(code, 0, split);
  text.append("/*").append(name).append("*/");
  text.append(code, split, std::string::npos);
  return text;
}

// The statement that tells the browser object its own client name.
std::string NameStatement(const std::string& name) {
  std::string text;
  text.reserve(2 * name.size() + 8);
  // JSCode recognises this statement by its .nm=" part and only trims the command list for it.
  text.append(name).append(".nm=\"").append(name).append("\";");
  return text;
}

}  // namespace

void TExtObject::SetClientName(uint32_t number) { FJSName = MarkedClientName(number); }

void TExtObject::DeclareObject(const std::string& className) {
  std::string code;
  code.reserve(className.size() + 5);
  // The code ends in "});", so DeclarationText puts the config mark inside the empty braces.
  code.append(className).append("({});");
  DeclareVar(code);
}

void TExtObject::DeclareVar(const std::string& code) {
  TExtThread& session = CheckSession();
  NewClientName();
  // Only a handle constructed without a session adopts the declaring one.
  if (!FSession) FSession = &session;
  session.AddToGarbage(FJSName, this);
  FCreated = true;
  JSCode(DeclarationText(FJSName, code, FLocal));
  if (!FLocal) JSCode(NameStatement(FJSName));
}

std::string TExtObject::DeclareValue(const std::string& code) {
  TExtThread& session = CheckSession();
  const std::string name = MarkedClientName(session.Sequence++);
  // Both statements go to the end of the buffer, where a handle's JSCode
  // would put them; the name statement's declared-object check would pass
  // while such a handle was registered.
  session.InsertScript(session.Response.size(), DeclarationText(name, code, false));
  session.InsertScript(session.Response.size(), NameStatement(name));
  return WithoutMarks(name);
}

void TExtObject::AddTo(TExtObjectList* list) {
  // A handle that already has a name is not declared again; a nameless one is declared with an
  // empty config and then given its defaults.
  if (FJSName.empty()) {
    DeclareVar(ExtClassName() + "({});");
    InitDefaults();
  }
  if (list) list->Add(this, -1);
}

void TExtObject::JSAddTo(const std::string& extClassName, TExtObjectList* list) {
  FExtClassName = &InternText(extClassName);
  AddTo(list);
}

void TExtObject::Init(const std::string& command) {
  TExtThread& session = CheckSession();
  NewClientName();
  if (!FSession) FSession = &session;
  session.AddToGarbage(FJSName, this);
  FCreated = true;
  // Unlike DeclareVar, this writes no config mark and no ".nm" statement. Command "X.getEl()"
  // gives start, tag, name, "=X.getEl();". With the tag at index 1, JSCode drops the command list
  // for it.
  JSCode(std::string(1, kDeclarationStart).append(kDeclarationTag) + FJSName + "=" + command + ";");
}

// --- virtual operations --------------------------------------------------------

std::string TExtObject::ExtClassName() const {
  return !FExtClassName || FExtClassName->empty() ? JSClassName() : *FExtClassName;
}

std::string TExtObject::WrapFunction(const std::string& command) const { return MakeJSFunction(command); }

double TExtObject::ParamAsFloat(const std::string& paramName) const {
  const std::string text = CheckSession().GetQuery(paramName);
  if (text.empty()) return 0;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Empty, malformed or partly numeric text yields 0, so "12px" gives 0, not 12.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  return v;
}

TExtObject* TExtObject::DestroyJS() {
  JSCode("norvaDelete(" + FJSName + ");");
  return this;
}

// --- emission --------------------------------------------------------------------

void TExtObject::JSCode(const std::string& js, const std::string& pJSName, const std::string& pOwner) {
  if (js.empty()) return;
  TExtThread& session = CheckSession();
  const size_t tag = js.find(kDeclarationTag);
  // Name statements, declarations (the tag sits at index 1, right after kDeclarationStart) and
  // anything not ending in ";" are not recorded; they only trim the list through DropCommand.
  if (js.find(".nm=\"") != std::string::npos) {
    DropCommand();
  } else if (js.back() == ';' && (tag == std::string::npos || tag >= 2)) {
    // A call of another client class (a wrapper of the getter's result) goes
    // onto the getter; anything else is a statement of its own.
    if (!FJSCommand.empty() && !pJSName.empty() && !IsOwnClassName(pJSName) && ChainOntoGetter(js)) return;
    // A list headed by a getter keeps growing; any other list restarts with this statement.
    if (!StartsWithGetter(FJSCommand)) FJSCommand.clear();
    // Statements on a marked client name are appended after kCommandSeparator; all others replace
    // the list.
    if (js.find(kNameMarkDot) != std::string::npos && !FJSCommand.empty())
      FJSCommand.append(1, kCommandSeparator).append(js);
    else
      FJSCommand = js;
  } else {
    DropCommand();
  }
  // A pJSName starting with 'T', as the server class names here do, is not a client name, so the
  // handle's own name is passed instead.
  const std::string& name = (!pJSName.empty() && pJSName[0] != 'T') ? pJSName : FJSName;
  session.JSCode(js, pJSName, name, pOwner);
}

bool TExtObject::IsConfigAvailable() const {
  TExtThread* session = TExtThread::Current();
  if (!session || FJSName.empty()) return false;
  std::string mark;
  mark.reserve(FJSName.size() + 4);
  mark.append("/*").append(FJSName).append("*/");
  return session->HasMark(mark);
}

void TExtObject::DropCommand() {
  const size_t last = FJSCommand.rfind(kCommandSeparator);
  if (last != std::string::npos) {
    const size_t getter = FJSCommand.find(kGetterCall);
    // With a getter at or before the last separator, only the last command is cut, so getter, a, b
    // becomes getter, a and the getter head stays available for chaining.
    if (getter != std::string::npos && getter <= last) {
      FJSCommand.erase(last);
      return;
    }
  }
  // Released, not just emptied: most handles emit nothing more after their
  // configuration, and every idle session would keep these buffers.
  std::string().swap(FJSCommand);
}

std::string TExtObject::PopCommand() {
  // Returns the first command and keeps the rest; with no separator, the whole list is moved out
  // and left empty.
  const size_t sep = FJSCommand.find(kCommandSeparator);
  std::string first;
  if (sep == std::string::npos) {
    first.swap(FJSCommand);
  } else {
    first = FJSCommand.substr(0, sep);
    FJSCommand.erase(0, sep + 1);
  }
  return first;
}

std::string TExtObject::TakeCommand() {
  std::string command = PopCommand();
  if (command.empty()) return command;
  TExtThread& session = CheckSession();
  session.FlushConfigEntries();
  // The most recent occurrence is erased; text no longer in the buffer is only returned.
  const size_t at = session.Response.rfind(command);
  if (at != std::string::npos) session.EraseScript(at, command.size());
  // Drops the last character, the ';' that stored statements end with, so "O5.getEl();" returns
  // "O5.getEl()" for use as an expression.
  command.pop_back();
  return command;
}

std::string TExtObject::ChainCommand(const std::string& last, const std::string& js) {
  TExtThread& session = CheckSession();
  const size_t dot = js.find('.');
  if (last.empty() || dot == std::string::npos) return std::string();
  session.FlushConfigEntries();
  const size_t at = session.Response.rfind(last);
  if (at == std::string::npos) return std::string();
  const std::string_view part = std::string_view(js).substr(dot);
  // If last "O5.getEl();" sits at 100, the ';' at 110 is replaced by ".hide();", leaving
  // "O5.getEl().hide();" in the buffer.
  const size_t semicolon = at + last.size() - 1;
  session.EraseScript(semicolon, 1);
  session.InsertScript(semicolon, part);
  std::string chained(last, 0, last.size() - 1);
  chained.append(part);
  return chained;
}

bool TExtObject::ChainOntoGetter(const std::string& js) {
  // The call must address this handle (which stands for the getter's result),
  // and the most recent command must be a getter of it: after O5.getEl();
  // O5.hide(); an element call is not chained onto hide(), and a list item
  // added by its owner (O1.add(O5);) is never chained onto O5's last call.
  if (js.compare(0, FJSName.size(), FJSName) != 0 || js.compare(FJSName.size(), 1, ".") != 0) return false;
  const size_t separator = FJSCommand.rfind(kCommandSeparator);
  // Only the list's last command is checked; lastAt is 0 when the list holds a single command.
  const size_t lastAt = separator == std::string::npos ? 0 : separator + 1;
  const std::string last = FJSCommand.substr(lastAt);
  if (last.compare(0, FJSName.size(), FJSName) != 0 || last.compare(FJSName.size(), 4, ".get") != 0) return false;
  std::string chained = ChainCommand(last, js);
  if (chained.empty()) return false;  // the getter went out with an earlier response
  // The chained text still starts with a getter of this handle, so a further call can chain onto
  // it again.
  FJSCommand.replace(lastAt, std::string::npos, chained);
  return true;
}

// --- server calls ------------------------------------------------------------------

namespace {

std::string AjaxText(TExtThread& session, const std::string& jsName, bool asyncCall, const std::string& urlParams,
                     const std::string& methodName, bool isEvent, const std::string& auxParams) {
  const std::string& target = isEvent ? kHandleEvent : methodName;
  std::string text;
  text.reserve(64 + urlParams.size() + methodName.size() + auxParams.size());
  // HandleEvent, in any letter case, uses the short form without a URI. For "Save" with "a=1",
  // asynchronous, the result is Ext.xReq("<URI of Save>","a=1",name,"Save");. auxParams is
  // appended to the quoted parameters after "+", and a synchronous call adds ",false".
  if (EqualsIgnoringCase(target, "handleevent")) {
    text.append("Ext.xR(");
  } else {
    text.append("Ext.xReq(\"").append(session.MethodURI(target)).append("\",");
  }
  text += '"';
  text.append(urlParams);
  text += '"';
  if (!auxParams.empty()) text.append("+").append(auxParams);
  text.append(",").append(jsName).append(",\"").append(methodName).append("\"");
  if (!asyncCall) text.append(",false");
  text.append(");");
  return text;
}

}  // namespace

void TExtObject::Ajax(const std::string& methodName, const TJSValues& params, bool isEvent,
                      const std::string& auxParams) {
  TExtThread& session = CheckSession();
  const std::string urlParams = UrlParams(params, this, methodName);
  JSCode(AjaxText(session, FJSName, FAsyncCall, urlParams, methodName, isEvent, auxParams));
}

std::string TExtObject::AjaxCommand(const std::string& methodName, const TJSValues& params, bool isEvent,
                                    const std::string& auxParams) {
  TExtThread& session = CheckSession();
  const std::string urlParams = UrlParams(params, this, methodName);
  if (!StartsWithGetter(FJSCommand)) {
    // The statement would become the whole command list and be popped and
    // erased again at once: nothing of the round trip would remain.
    std::string().swap(FJSCommand);
    return AjaxText(session, FJSName, FAsyncCall, urlParams, methodName, isEvent, auxParams);
  }
  // A getter kept at the head of the list is what a pop takes first.
  JSCode(AjaxText(session, FJSName, FAsyncCall, urlParams, methodName, isEvent, auxParams));
  const std::string command = PopCommand();
  session.FlushConfigEntries();
  const size_t at = session.Response.rfind(command);
  if (!command.empty() && at != std::string::npos) session.EraseScript(at, command.size());
  return command;
}

TExtFunction* TExtObject::RequestDownload(const std::string& method, const TJSValues& params) {
  // Returns a function value handle whose body points Download.src at the method URI and its URL
  // parameters.
  return JSFunction("Download.src=\"" + CheckSession().MethodURI(method) + "?" + UrlParams(params, this, method) +
                    "\";");
}

// --- lifetime -------------------------------------------------------------------------

TExtObject* TExtObject::Delete() {
  JSCode("norvaDelete(" + FJSName + ");");
  return this;
}

void TExtObject::Free(TExtObject* object, bool callDestroyJS) {
  // A null handle, or one never marked created, is left untouched.
  if (!object || !object->FCreated) return;
  if (callDestroyJS) object->DestroyJS();
  object->FCreated = false;
  delete object;
}

void TExtObject::DeleteFromGarbage(bool keepReference) {
  if (FSession) FSession->DeleteFromGarbage(this, keepReference, FJSName);
}

std::string TExtObject::PlainName() const { return WithoutMarks(FJSName); }

uint32_t TExtObject::JSSeq() const {
  std::string rest;
  // Removes every mark and every 'O', then reads the rest as hexadecimal, so a name made from 255
  // gives 255. A member name, with ".attribute" left over, gives 0.
  for (char c : FJSName)
    if (c != kNameMark && c != 'O') rest += c;
  if (rest.empty()) return 0;
  uint32_t v = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v, 16);
  if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) return 0;
  return v;
}

// --- value handles and free functions --------------------------------------------

TExtObject* JSObject(const std::string& json, const std::string& objectConstructor, bool curlyBracket) {
  // Called only for its check: without a session it throws before anything is allocated.
  CheckSession();
  auto* o = new TExtObject();
  // The name is the literal itself: json "a:1" gives "{a:1}", and constructor "C" makes it "new
  // C({a:1})". Nothing is declared or registered.
  o->FJSName = curlyBracket ? "{" + json + "}" : json;
  if (!objectConstructor.empty()) o->FJSName = "new " + objectConstructor + "(" + o->FJSName + ")";
  o->FAutoDispose = true;
  return o;
}

TExtFunction* JSFunction(const std::string& params, const std::string& body) {
  CheckSession();
  auto* f = new TExtFunction();
  f->FJSName = "function(" + params + "){" + body + "}";
  f->FAutoDispose = true;
  return f;
}

TExtFunction* JSFunction(const std::string& body) { return JSFunction(std::string(), body); }

void JSFunction(const std::string& name, const std::string& params, const std::string& body) {
  CheckSession().JSCode("function " + name + "(" + params + "){" + body + "};");
}

namespace {

std::string ValueText(const TJSValue& v) {
  // Text goes out unquoted as raw script, Date values go through FormatDateStamp of their float,
  // and any other kind yields empty text.
  switch (v.Kind()) {
    case TJSValue::TKind::Integer:
      return IntegerToJS(v.AsInteger());
    case TJSValue::TKind::Float:
      return FloatToJS(v.AsFloat());
    case TJSValue::TKind::Boolean:
      return v.AsBoolean() ? "true" : "false";
    case TJSValue::TKind::Text:
      return v.AsText();
    case TJSValue::TKind::Date:
      return FormatDateStamp(v.AsFloat());
    default:
      return std::string();
  }
}

}  // namespace

int64_t JSExpression(const std::string& expression, const TJSValues& methodsValues) {
  TExtThread& session = CheckSession();
  // Sequence 10 gives "7A7", read as hex 1959, so the key is -1959 and the next call draws 11.
  const std::string hex = "7" + Hex(session.Sequence) + "7";
  ++session.Sequence;
  const int64_t key = -static_cast<int64_t>(std::strtoull(hex.c_str(), nullptr, 16));
  std::vector<std::string> args;
  args.reserve(methodsValues.size());
  for (const TJSValue& v : methodsValues) {
    if (v.IsHandle()) {
      TExtObject* h = v.AsHandle();
      // Handle values are taken back out of the buffer as commands; a null handle becomes "null".
      args.push_back(h ? h->TakeCommand() : std::string("null"));
    } else {
      args.push_back(ValueText(v));
    }
  }
  std::string text;
  size_t next = 0;
  // "%s+%d%%" with values X and 2 gives "X+2%". Placeholders beyond the values add nothing, any
  // other "%" pair is copied unchanged, and a trailing lone "%" stays.
  for (size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '%' && i + 1 < expression.size()) {
      const char f = expression[i + 1];
      if (f == '%') {
        text += '%';
        ++i;
        continue;
      }
      if (f == 's' || f == 'd') {
        if (next < args.size()) text += args[next++];
        ++i;
        continue;
      }
    }
    text += c;
  }
  session.JSReturns.emplace_back(std::to_string(key), text);
  return key;
}

std::string JSString(const std::string& expression, const TJSValues& methodsValues) {
  // The key is written as a value: with its mark, like IntegerToJS does.
  return kExpressionKeyMark + std::to_string(JSExpression(expression, methodsValues));
}

std::string MethodURI(const std::string& methodName) { return CheckSession().MethodURI(methodName); }

std::string MethodURI(const std::string& methodName, const TJSValues& params) {
  std::string uri = MethodURI(methodName);
  if (!params.empty()) uri += "?" + UrlParams(params, nullptr, methodName);
  return uri;
}

std::string EventURL(const TExtObject* object, const std::string& eventName, const std::string& root) {
  // The result is a script expression: a quoted URL followed by +_S_ID, such as
  // "<URI>?IsEvent=1&Obj=N&Evt=click&"+_S_ID. A null object leaves Obj empty.
  std::string url = "\"" + MethodURI("HandleEvent") + "?IsEvent=1&Obj=" + (object ? object->JSName() : "");
  if (!root.empty()) url += "&Root=" + root;
  url += "&Evt=" + eventName + "&\"+_S_ID";
  return url;
}

std::string DataURL(const TExtObject* object, const std::string& root) { return EventURL(object, "data", root); }

void MoveDeclarationBlock(const std::string& firstName, const std::string& secondName) {
  TExtThread& session = CheckSession();
  session.FlushConfigEntries();
  const std::string& response = session.Response;
  // For A and B: find B's declaration, then A's config mark after it, then A's declaration, which
  // must lie between the two, and the block-end mark after A's mark. If any piece is missing or
  // out of place, the buffer is left as it is.
  const size_t i = response.find(std::string(kDeclarationTag) + secondName + "=new");
  if (i == std::string::npos) return;
  const size_t mark = response.find("/*" + firstName + "*/", i);
  if (mark == std::string::npos) return;
  const size_t start = response.find(std::string(kDeclarationTag) + firstName + "=new");
  const size_t end = response.find(kBlockEndMark, mark);
  if (start == std::string::npos || end == std::string::npos || start < i || start > mark) return;
  session.MoveScript(i, start, end);
}

}  // namespace norva
