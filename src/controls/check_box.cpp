/*
 * Maps the check box's Checked and Caption onto an Ext JS checkbox field. The new state can arrive
 * both as a posted value through SetClientValue and as "newValue" in the change event;
 * FValuePosted, set by SetClientValue and cleared at each UpdateStep, makes RunListener skip
 * "newValue" when the posted value was already applied. OnClick and OnChange share one "change"
 * listener, attached only while at least one of them is set.
 */
#include "controls/check_box.h"

#include "controls/button.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 97;
constexpr int kDefaultHeight = 17;

// An empty box label is sent as one blank.
std::string BoxLabel(const std::string& caption) {
  const std::string text = ConvertAccelerators(caption);
  return text.empty() ? std::string(" ") : text;
}

}  // namespace

TNorvaCheckBox::TNorvaCheckBox(TNorvaGUIBaseComponent* owner)
    : TNorvaFieldControl(owner, "Ext.form.field.Checkbox", kDefaultWidth, kDefaultHeight) {
  SetClassColor(clBtnFace);
}

void TNorvaCheckBox::SetChecked(bool v) {
  if (v == FChecked) return;
  FChecked = v;
  ChangeValue();
  // Before rendering nothing is sent; BuildConfig's "checked" config carries the value.
  if (Rendered()) JSHelper().CallGlobal("_sfv_", {MainObject(), ValueId(), v});
}

void TNorvaCheckBox::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  if (Rendered()) JSHelper().SetConfigOrCall("boxLabel", {BoxLabel(v)}, "setBoxLabel");
}

void TNorvaCheckBox::SetOnClick(TNorvaNotifyEvent h) {
  // The listener state covers both handlers, so assigning one while the other exists changes
  // nothing in the browser.
  const bool before = FOnClickBox || FOnChangeBox;
  FOnClickBox = std::move(h);
  UpdateChangeListener(before);
}

void TNorvaCheckBox::SetOnChange(TNorvaNotifyEvent h) {
  const bool before = FOnClickBox || FOnChangeBox;
  FOnChangeBox = std::move(h);
  UpdateChangeListener(before);
}

void TNorvaCheckBox::UpdateChangeListener(bool before) {
  const bool now = FOnClickBox || FOnChangeBox;
  // Attaches or detaches only when the state of having any handler changes.
  if (!Rendered() || before == now) return;
  if (now)
    AttachListener("change");
  else
    DetachListener("change");
}

void TNorvaCheckBox::BuildConfig() {
  JSHelper().SetConfig("boxLabel", {BoxLabel(FCaption)});
  JSHelper().SetConfig("checked", {FChecked});
  TNorvaFieldControl::BuildConfig();
}

void TNorvaCheckBox::ApplyFont(const TNorvaFont& font, bool /*configuring*/) {
  JSHelper().CallMethodText("setElProp", font.CSSObject() + ",null,1,\".x-form-cb-label\"");
}

void TNorvaCheckBox::UpdateStep() {
  TNorvaFieldControl::UpdateStep();
  // Cleared after the base step, so a later change event is not taken as already applied.
  FValuePosted = false;
}

void TNorvaCheckBox::AttachListeners() {
  TNorvaFieldControl::AttachListeners();
  if (FOnClickBox || FOnChangeBox) AttachListener("change");
}

void TNorvaCheckBox::SetClientValue(int /*slot*/, const std::string& value) {
  FValuePosted = true;
  // Only the exact text "true" checks the box.
  const bool v = value == "true";
  // An unchanged state does not call ChangeValue.
  if (v == FChecked) return;
  FChecked = v;
  ChangeValue();
}

void TNorvaCheckBox::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "change") {
    TNorvaFieldControl::RunListener(event, params);
    return;
  }
  // A value that came in "_fp_" with this request is already applied.
  if (!FValuePosted && AcceptsInput()) SetValueFromClient(0, params.Values("newValue"));
  // OnClick runs before OnChange; both fire for the same browser event.
  if (FOnClickBox) FOnClickBox(this);
  if (FOnChangeBox) FOnChangeBox(this);
}

}  // namespace norva
