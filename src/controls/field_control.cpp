/*
 * Implements the settings shared by input fields. Each setter stores the value and, once rendered,
 * calls the browser method, using the touch toolkit's names (setLabel, setPlaceholder) in mobile
 * sessions. The label font is only marked and goes in UpdateStep. BuildConfig names each value
 * slot's input and enables its key events before the form control's config. AttachListeners writes
 * only non-default items, right before the base listeners. MobileSession also picks the label
 * width default and makes it a percentage.
 */
#include "controls/field_control.h"

namespace norva {

namespace {

// laLeft and any other value give "left".
const char* LabelAlignName(TNorvaLabelAlign a) {
  switch (a) {
    case TNorvaLabelAlign::laTop:
      return "top";
    case TNorvaLabelAlign::laRight:
      return "right";
    default:
      return "left";
  }
}

}  // namespace

TNorvaFieldControl::TNorvaFieldControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width,
                                       int height)
    : TNorvaFormControl(owner, extClass, width, height) {
  // Mobile sessions start at 30 (percent), so AttachListeners treats 30, not 100, as the default
  // there.
  if (MobileSession()) FFieldLabelWidth = kDefaultMobileFieldLabelWidth;
}

void TNorvaFieldControl::SetFieldLabel(const std::string& v) {
  if (v == FFieldLabel) return;
  FFieldLabel = v;
  if (Rendered()) JSHelper().CallMethod(MobileSession() ? "setLabel" : "setFieldLabel", {v});
}

// Only mobile sessions get a live update, and only for 0 to 100, sent as a percentage (40 becomes
// "40%"). On desktop a change after rendering is stored but not sent.
void TNorvaFieldControl::SetFieldLabelWidth(int v) {
  if (v == FFieldLabelWidth) return;
  FFieldLabelWidth = v;
  if (Rendered() && MobileSession() && v >= 0 && v <= 100)
    JSHelper().CallMethod("setLabelWidth", {std::to_string(v) + "%"});
}

// A duplicate is skipped only when a font is already set; the control keeps its own copy.
void TNorvaFieldControl::SetFieldLabelFont(const TNorvaFont& font) {
  if (FFieldLabelFont && *FFieldLabelFont == font) return;
  FFieldLabelFont = std::make_unique<TNorvaFont>(font);
  if (Rendered()) FLabelFontChanged = true;
}

void TNorvaFieldControl::UpdateStep() {
  TNorvaFormControl::UpdateStep();
  if (!FLabelFontChanged) return;
  FLabelFontChanged = false;
  // The font exists here, because the mark is set only after SetFieldLabelFont creates it; a font
  // of size 0 is not sent.
  if (FFieldLabelFont->Size != 0)
    JSHelper().CallMethodText("setElProp", FFieldLabelFont->CSSObject() + ",null,1,\"labelEl\"");
}

void TNorvaFieldControl::SetFieldLabelAlign(TNorvaLabelAlign v) {
  if (v == FFieldLabelAlign) return;
  FFieldLabelAlign = v;
  if (Rendered()) JSHelper().CallMethod("setLabelAlign", {LabelAlignName(v)});
}

void TNorvaFieldControl::SetEmptyText(const std::string& v) {
  if (v == FEmptyText) return;
  FEmptyText = v;
  if (Rendered()) JSHelper().CallMethod(MobileSession() ? "setPlaceholder" : "setEmptyText", {v});
}

void TNorvaFieldControl::BuildConfig() {
  // Slots without a value object are skipped.
  for (int slot = 0; slot < ValueSlotCount(); ++slot) {
    TExtObject* input = ValueObject(slot);
    if (!input) continue;
    JSHelper().SetConfig("name", {input->PlainName()}, input);
    JSHelper().SetConfig("enableKeyEvents", {true}, input);
  }
  TNorvaFormControl::BuildConfig();
}

void TNorvaFieldControl::AttachListeners() {
  TNorvaJSHelper& h = JSHelper();
  // A direction is sent only when it differs from the control's RTL; for example, an RTL input on
  // a left-to-right control gets "rtl".
  if (FInputRTL != RTL())
    h.CallMethod("setElProp", {"direction", FInputRTL ? "rtl" : "ltr", 3, TJSValue::Null(), false, "inputEl"});
  if (FBodyRTL != RTL())
    h.CallMethod("setElProp", {"direction", FBodyRTL ? "rtl" : "ltr", 3, TJSValue::Null(), false, "bodyEl"});
  const bool mobile = MobileSession();
  if (!FEmptyText.empty()) h.SetConfig(mobile ? "placeholder" : "emptyText", {FEmptyText});
  if (ReadOnly()) h.SetConfig("readOnly", {true});
  if (FAllowTextDrop) h.SetConfig("allowTextDrop", {true});
  if (FSelectOnFocus) h.SetConfig("selectOnFocus", {true});
  if (FCheckChangeDelay != kDefaultCheckChangeDelay) h.SetConfig("checkChangeBuffer", {FCheckChangeDelay});
  if (!FFieldLabel.empty()) h.SetConfig(mobile ? "label" : "fieldLabel", {FFieldLabel});
  if (FFieldLabelAlign != TNorvaLabelAlign::laLeft) h.SetConfig("labelAlign", {LabelAlignName(FFieldLabelAlign)});
  if (!mobile && FFieldLabelWidth != kDefaultFieldLabelWidth) h.SetConfig("labelWidth", {FFieldLabelWidth});
  // A mobile width outside 0 to 100 is never sent.
  if (mobile && FFieldLabelWidth != kDefaultMobileFieldLabelWidth && FFieldLabelWidth >= 0 && FFieldLabelWidth <= 100)
    h.SetConfig("labelWidth", {std::to_string(FFieldLabelWidth) + "%"});
  if (FFieldLabelSeparator != ":") h.SetConfig("labelSeparator", {FFieldLabelSeparator});
  // labelStyle below already carries the font, so a pending mark is dropped.
  FLabelFontChanged = false;
  if (FFieldLabelFont && FFieldLabelFont->Size != 0) h.SetConfig("labelStyle", {FFieldLabelFont->CSSText()});
  // The clear-button plugin is added on desktop only.
  if (FClearButton && !mobile) h.AddPlugin("Ext.ux.field.plugin.Clearable", {});
  TNorvaFormControl::AttachListeners();
}

}  // namespace norva
