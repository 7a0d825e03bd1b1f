#include "controls/field_control.h"

namespace norva {

namespace {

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
    : TNorvaFormControl(owner, extClass, width, height) {}

void TNorvaFieldControl::SetFieldLabel(const std::string& v) {
  if (v == FFieldLabel) return;
  FFieldLabel = v;
  if (Rendered()) JSHelper().CallMethod("setFieldLabel", {v});
}

void TNorvaFieldControl::SetFieldLabelWidth(int v) { FFieldLabelWidth = v; }

void TNorvaFieldControl::SetFieldLabelAlign(TNorvaLabelAlign v) {
  if (v == FFieldLabelAlign) return;
  FFieldLabelAlign = v;
  if (Rendered()) JSHelper().CallMethod("setLabelAlign", {LabelAlignName(v)});
}

void TNorvaFieldControl::SetEmptyText(const std::string& v) {
  if (v == FEmptyText) return;
  FEmptyText = v;
  if (Rendered()) JSHelper().CallMethod("setEmptyText", {v});
}

void TNorvaFieldControl::BuildConfig() {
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
  if (FInputRTL != RTL())
    h.CallMethod("setElProp", {"direction", FInputRTL ? "rtl" : "ltr", 3, TJSValue::Null(), false, "inputEl"});
  if (FBodyRTL != RTL())
    h.CallMethod("setElProp", {"direction", FBodyRTL ? "rtl" : "ltr", 3, TJSValue::Null(), false, "bodyEl"});
  if (!FEmptyText.empty()) h.SetConfig("emptyText", {FEmptyText});
  if (ReadOnly()) h.SetConfig("readOnly", {true});
  if (FAllowTextDrop) h.SetConfig("allowTextDrop", {true});
  if (FSelectOnFocus) h.SetConfig("selectOnFocus", {true});
  if (FCheckChangeDelay != kDefaultCheckChangeDelay) h.SetConfig("checkChangeBuffer", {FCheckChangeDelay});
  if (!FFieldLabel.empty()) h.SetConfig("fieldLabel", {FFieldLabel});
  if (FFieldLabelAlign != TNorvaLabelAlign::laLeft) h.SetConfig("labelAlign", {LabelAlignName(FFieldLabelAlign)});
  if (FFieldLabelWidth != kDefaultFieldLabelWidth) h.SetConfig("labelWidth", {FFieldLabelWidth});
  if (FFieldLabelSeparator != ":") h.SetConfig("labelSeparator", {FFieldLabelSeparator});
  if (FClearButton) h.AddPlugin("Ext.ux.field.plugin.Clearable", {});
  TNorvaFormControl::AttachListeners();
}

}  // namespace norva
