#include "script/ext_abstract_component.h"

namespace norva {

void TExtAbstractComponent::InitDefaults() {
  TExtUtilObservable::InitDefaults();
  DrawListName(FBubbleEvents);
  DrawListName(FPlugins);
  DrawListName(FStateEvents);
  // Field defaults only; nothing is written.
  ValueSlot("AllowDomMove") = true;
  ValueSlot("ClearCls") = "x-form-clear-left";
  ValueSlot("DisabledClass") = "x-item-disabled";
  ValueSlot("LabelSeparator") = ":";
}

TExtObject* TExtAbstractComponent::DestroyJS() {
  JSCode(JSName() + ".destroy();");
  return this;
}

}  // namespace norva
