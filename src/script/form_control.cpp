/*
 * Parses values the browser posts for input fields and applies them to a field, and turns the
 * browser's key, change, focus, blur and input-click events into calls on the field's handlers.
 * SetValueFromClient splits the posted text with ParsePostedValue, keeps its id and display text,
 * hands the value to the subclass through SetClientValue, and always answers with an
 * acknowledgement. ProcessEvent records the key data of an event in the pending key fields, which
 * RunListener later passes to the key handlers. Listeners are attached in the browser only for
 * handlers that are set, and SetOnInputClick keeps that true after rendering.
 */
#include "script/form_control.h"

#include <charconv>

#include "server/exceptions.h"
#include "server/script_marks.h"

namespace norva {

namespace {

// Accepts only text that is one whole hexadecimal number: "1A" gives 26, while "", "1A " and "G"
// fail, as does a value too large for int64_t (from_chars then reports an error).
bool ReadHex(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// With M as the mark, "M1AMFooMbar" gives Id 26, Text "Foo" and Value "bar". Without a leading
// mark, or for a single character, the whole text is the value. Error is 2 when the second mark is
// missing, 0 when the id is not hexadecimal, and 1 when the third mark is missing.
TNorvaPostedValue ParsePostedValue(const std::string& value) {
  TNorvaPostedValue posted;
  // What the user typed becomes control text that later answers quote as
  // script, so it leaves the script marks behind here.
  if (value.size() <= 1 || value[0] != kPostedValueIdMark) {
    posted.Value = WithoutScriptMarks(value);
    return posted;
  }
  const size_t second = value.find(kPostedValueIdMark, 1);
  if (second == std::string::npos) {
    posted.Error = 2;
    return posted;
  }
  if (!ReadHex(value.substr(1, second - 1), posted.Id)) {
    posted.Error = 0;
    return posted;
  }
  const size_t third = value.find(kPostedValueIdMark, second + 1);
  if (third == std::string::npos) {
    posted.Error = 1;
    return posted;
  }
  posted.HasId = true;
  posted.Text = WithoutScriptMarks(value.substr(second + 1, third - second - 1));
  posted.Value = WithoutScriptMarks(value.substr(third + 1));
  return posted;
}

TNorvaFormControl::TNorvaFormControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height)
    : TNorvaControl(owner, extClass, width, height) {}

void TNorvaFormControl::SetReadOnly(bool v) {
  if (v == FReadOnly) return;
  FReadOnly = v;
  if (Rendered()) JSHelper().CallMethod("setReadOnly", {v});
}

// The guard keeps FUpdatingFromClient true for the whole call and clears it even when the call
// throws.
void TNorvaFormControl::SetValueFromClient(int slot, const std::string& value) {
  struct TUpdating {
    bool& flag;
    explicit TUpdating(bool& f) : flag(f) { flag = true; }
    ~TUpdating() { flag = false; }
  } updating(FUpdatingFromClient);
  // The acknowledgement goes out whatever happens below: the browser waits
  // for it before it sends this field again.
  struct TAcknowledge {
    TNorvaFormControl& c;
    int slot;
    // Runs before the update guard is destroyed, so the acknowledgement is sent while
    // FUpdatingFromClient is still true. It carries FValueId, which is the new id only when
    // parsing succeeded and the value had one.
    ~TAcknowledge() {
      if (TExtObject* object = c.ValueObject(slot)) c.JSHelper().CallGlobal("_rsov_", {object, c.FValueId});
    }
  } acknowledge{*this, slot};
  const TNorvaPostedValue posted = ParsePostedValue(value);
  // A malformed prefix throws before any state changes; the acknowledgement still goes out with
  // the previous id.
  if (posted.Error >= 0) throw ENorvaGUIException("Invalid Response Format: " + std::to_string(posted.Error));
  if (posted.HasId) {
    FValueId = posted.Id;
    FPostedText = posted.Text;
  }
  SetClientValue(slot, posted.Value);
}

int TNorvaFormControl::ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params) {
  // Matches by substring, so any event name that contains "keypress" counts. The char parameter
  // keeps only its first byte, and an empty one gives '\0'.
  if (eventName.find("keypress") != std::string::npos) {
    const std::string c = params.GetParam("char").AsString();
    FKeyChar = c.empty() ? '\0' : c[0];
  } else if (eventName.find("keydown") != std::string::npos || eventName.find("keyup") != std::string::npos) {
    FKeyCode = params.GetParam("key").AsInteger(0);
    // Keeps only the low three bits of "ss": 13 becomes 5.
    FShift = params.GetParam("ss").AsInteger(0) & 7;
  }
  return TNorvaControl::ProcessEvent(obj, eventName, params);
}

// Each list pairs a parameter name with the script expression the browser evaluates for it.
TJSValues TNorvaFormControl::ListenerParams(const std::string& event) const {
  if (event == "change") return {"This", "%0.nm", "newValue", "_xl_(%1)", "oldValue", "_xl_(%2)"};
  if (event == "keypress") return {"this", "%0.nm", "char", "_gkp_(%0, %1)"};
  if (event == "keydown" || event == "keyup") return {"this", "%0.nm", "key", "_gkc_(%0, %1)", "ss", "_pss_(%0, %1)"};
  return TNorvaControl::ListenerParams(event);
}

void TNorvaFormControl::RunListener(const std::string& event, const TNorvaStrings& params) {
  // Change runs before OnChange, so a subclass has applied the new value before the handler reads
  // it.
  if (event == "change") {
    Change(params);
    if (FOnChange) FOnChange(this);
  } else if (event == "focus") {
    if (FOnEnter) FOnEnter(this);
  } else if (event == "blur") {
    if (FOnExit) FOnExit(this);
  } else if (event == "keypress") {
    if (FOnKeyPress) FOnKeyPress(this, FKeyChar);
  } else if (event == "keydown") {
    if (FOnKeyDown) FOnKeyDown(this, FKeyCode, FShift);
  } else if (event == "keyup") {
    if (FOnKeyUp) FOnKeyUp(this, FKeyCode, FShift);
  } else {
    TNorvaControl::RunListener(event, params);
  }
}

namespace {
// The input element of a field, as Ext JS names it; also the "el_name" that
// its listeners send back.
constexpr const char* kInputElement = "inputEl";
// Names this handler, so RemoveServerEvent can find it again.
constexpr const char* kInputClickMethod = "inputclick";
}  // namespace

// The browser is only touched when the field is rendered and a handler appears or disappears.
// Swapping one handler for another needs no browser change, because the attached lambda reads
// FOnInputClick at click time. Before rendering, AttachListeners attaches it.
void TNorvaFormControl::SetOnInputClick(TNorvaNotifyEvent h) {
  const bool was = static_cast<bool>(FOnInputClick);
  FOnInputClick = std::move(h);
  const bool now = static_cast<bool>(FOnInputClick);
  if (!Rendered() || was == now) return;
  if (now) {
    AttachInputClick();
  } else {
    TNorvaEventHandler handler{nullptr, this, kInputClickMethod};
    JSHelper().RemoveServerEvent("click", nullptr, &handler);
  }
}

void TNorvaFormControl::AttachInputClick() {
  // Captures this and looks up FOnInputClick on every click, so a cleared handler makes a late
  // click do nothing.
  TNorvaEventHandler handler{[this](TExtObject*, const std::string&, const TNorvaStrings*) {
                               if (FOnInputClick) FOnInputClick(this);
                             },
                             this, kInputClickMethod};
  JSHelper().AddServerEvent("click", {"this", "%0.nm", "el_name", kInputElement}, handler,
                            TServerEventOptions{"", "", nullptr, {}, kInputElement});
}

// Attaches only events that have a handler, so the browser sends nothing the server would ignore.
void TNorvaFormControl::AttachListeners() {
  TNorvaControl::AttachListeners();
  if (FOnEnter) AttachListener("focus");
  if (FOnExit) AttachListener("blur");
  if (FOnChange) AttachListener("change");
  if (FOnKeyPress) AttachListener("keypress");
  if (FOnKeyDown) AttachListener("keydown");
  if (FOnKeyUp) AttachListener("keyup");
  if (FOnInputClick) AttachInputClick();
}

}  // namespace norva
