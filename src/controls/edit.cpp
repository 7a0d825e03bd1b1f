/*
 * Implements the single-line text field. SetText case-converts and stores the text, and once the
 * field is rendered it marks it changed, so UpdateStep sends it with one `_sfv_` call however
 * often it was set in a request. Text posted by the browser arrives through SetClientValue, which
 * stores it without that mark. Text() reads the stored text through the input mask rules.
 * BuildConfig writes the initial items (input type, max length, password, char case, mask, value)
 * and clears the change mark before the field control's own config.
 */
#include "controls/edit.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "script/js_encode.h"

namespace norva {

namespace {

// Default size handed to TNorvaFieldControl by the constructor.
constexpr int kDefaultWidth = 121;
constexpr int kDefaultHeight = 22;
// Characters of a mask that stand for typed input; all others are literal.
constexpr const char* kMaskDefinitions = "9a*A";

}  // namespace

// For ecNormal the text comes back unchanged; otherwise each byte below 0x80 goes through toupper
// or tolower, and bytes of 0x80 and above are kept as they are.
std::string ApplyCharCase(TNorvaEditCharCase charCase, const std::string& text) {
  if (charCase == TNorvaEditCharCase::ecNormal) return text;
  std::string out = text;
  for (char& c : out) {
    // Casting to unsigned char keeps a negative char from reaching toupper/tolower, where it is
    // undefined.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;  // leave multi-byte characters intact
    c = static_cast<char>(charCase == TNorvaEditCharCase::ecUpperCase ? std::toupper(u) : std::tolower(u));
  }
  return out;
}

// The steps run in this order, so spaces made from placeholders are removed too. Take mask "(999)
// 999" and text "(12_) 345" with all three flags set: the literals "() " are dropped, giving
// "12_345"; "_" becomes a space, giving "12 345"; then the spaces go, giving "12345".
std::string TNorvaInputMask::Read(const std::string& text) const {
  if (!Enabled()) return text;
  std::string out = text;
  if (UnmaskText) {
    // Each mask character that is not one of the definition characters is collected once as a
    // literal.
    std::string literals;
    for (char c : Mask)
      if (std::string_view(kMaskDefinitions).find(c) == std::string_view::npos && literals.find(c) == std::string::npos)
        literals += c;
    std::string kept;
    for (char c : out)
      if (literals.find(c) == std::string::npos) kept += c;
    out = kept;
  }
  if (RemoveMaskChar)
    for (char& c : out)
      if (c == MaskChar) c = ' ';
  if (RemoveWhiteSpace) {
    std::string kept;
    for (char c : out)
      if (c != ' ') kept += c;
    out = kept;
  }
  return out;
}

TNorvaEdit::TNorvaEdit(TNorvaGUIBaseComponent* owner)
    : TNorvaFieldControl(owner, "Ext.form.field.Text", kDefaultWidth, kDefaultHeight) {}

// The stored FText stays raw; only this reading applies the mask rules.
std::string TNorvaEdit::Text() const { return FInputMask.Read(FText); }

void TNorvaEdit::SetText(const std::string& v) {
  // Case is applied before the comparison, so setting "abc" on an upper-case edit that holds "ABC"
  // counts as no change.
  const std::string t = ApplyCharCase(FCharCase, v);
  if (t == FText) return;
  FText = t;
  // Before rendering, BuildConfig carries the text instead, so no mark is needed.
  if (Rendered()) FTextChanged = true;
  ChangeValue();
}

void TNorvaEdit::SetClientValue(int /*slot*/, const std::string& value) {
  // Stored without the text-changed mark: the browser already shows it.
  const std::string t = ApplyCharCase(FCharCase, value);
  if (t == FText) return;
  FText = t;
  ChangeValue();
}

// Resetting the text converts the stored text to the new case. Switching back to ecNormal leaves
// it in its converted case, since ApplyCharCase returns normal text unchanged.
void TNorvaEdit::SetCharCase(TNorvaEditCharCase v) {
  if (v == FCharCase) return;
  FCharCase = v;
  if (Rendered()) SendCharCase();
  SetText(FText);
}

// Sets both the CSS text-transform used for display and the norvaCase property; the default branch
// covers ecNormal and clears both.
void TNorvaEdit::SendCharCase() {
  switch (FCharCase) {
    case TNorvaEditCharCase::ecUpperCase:
      JSHelper().CallMethod("setFieldStyle", {"textTransform:uppercase"});
      JSHelper().SetProperty("norvaCase", {"up"});
      break;
    case TNorvaEditCharCase::ecLowerCase:
      JSHelper().CallMethod("setFieldStyle", {"textTransform:lowercase"});
      JSHelper().SetProperty("norvaCase", {"low"});
      break;
    default:
      JSHelper().CallMethod("setFieldStyle", {"textTransform:none"});
      JSHelper().SetProperty("norvaCase", {""});
      break;
  }
}

// Any nonzero character turns the input into a password input; the character itself is not sent.
void TNorvaEdit::SetPasswordChar(char v) {
  if (v == FPasswordChar) return;
  FPasswordChar = v;
  if (Rendered()) JSHelper().SetProperty("inputEl.dom.type", {v ? "password" : "text"});
}

void TNorvaEdit::SetMaxLength(int v) {
  if (v == FMaxLength) return;
  FMaxLength = v;
  if (Rendered())
    JSHelper().CallMethod("setElProp", {"maxLength", std::to_string(v), 2, TJSValue::Null(), false, "inputEl"});
}

void TNorvaEdit::SetInputType(const std::string& v) {
  if (v == FInputType) return;
  FInputType = v;
  if (Rendered()) JSHelper().CallMethod("setInputType", {v});
}

// The key event is chosen by FCharEOLEventType. With CharEOL 13 the prologue is
// "if(P1.getCharCode()!=0x000D)return;", which fits in the 48-byte buffer.
std::string TNorvaEdit::ListenerPrologue(const std::string& event, TExtObject* target) {
  const char* keyEvent = FCharEOLEventType == TNorvaCharEOLEventType::ceKeyDown ? "keydown" : "keypress";
  if (FCharEOL == 0 || event != keyEvent) return TNorvaFieldControl::ListenerPrologue(event, target);
  // Only the end-of-line character reaches the server.
  char code[48];
  std::snprintf(code, sizeof code, "if(P1.getCharCode()!=0x%04X)return;", static_cast<unsigned char>(FCharEOL));
  return code;
}

void TNorvaEdit::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  if (!FInputType.empty()) h.SetConfig("inputType", {FInputType});
  if (FMaxLength > 0) {
    h.SetConfig("maxLength", {FMaxLength});
    h.SetConfig("enforceMaxLength", {true});
  }
  if (FPasswordChar != 0) h.SetConfig("inputType", {"password"});
  if (FCharCase != TNorvaEditCharCase::ecNormal) {
    const bool upper = FCharCase == TNorvaEditCharCase::ecUpperCase;
    AddStyle("text-transform", upper ? "uppercase" : "lowercase");
    h.SetConfig("norvaCase", {upper ? "up" : "low"});
  }
  if (FInputMask.Enabled()) {
    std::string mask = "{mask:" + QuoteJS(FInputMask.Mask);
    // A placeholder is configured only when it differs from the default '_'.
    if (FInputMask.MaskChar != '_') mask += ",placeholder:" + QuoteJS(std::string(1, FInputMask.MaskChar));
    h.SetConfigRaw("norvaInpMaskObj", mask + "}");
  }
  if (!FText.empty()) {
    // With an input mask the value goes through the mask in the browser.
    if (FInputMask.Enabled())
      h.CallGlobal("_sfv_", {MainObject(), ValueId(), Text()});
    else
      h.SetConfig("value", {FText});
  }
  // The config already carries the text, so UpdateStep must not send it again in the same request.
  FTextChanged = false;
  TNorvaFieldControl::BuildConfig();
}

// The base update runs first; then the text goes once per request, as read through the mask.
void TNorvaEdit::UpdateStep() {
  TNorvaFieldControl::UpdateStep();
  if (!FTextChanged) return;
  FTextChanged = false;
  JSHelper().CallGlobal("_sfv_", {MainObject(), ValueId(), Text()});
}

}  // namespace norva
