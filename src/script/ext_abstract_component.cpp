/*
 * Supplies the Ext.AbstractComponent wrapper's setup: three list members are named on top of the
 * observable base's defaults, four default property values come ahead of the base's own table, and
 * destruction writes the client destroy call.
 */
#include "script/ext_abstract_component.h"

namespace norva {

void TExtAbstractComponent::InitDefaults() {
  TExtUtilObservable::InitDefaults();
  DrawListName(FBubbleEvents);
  DrawListName(FPlugins);
  DrawListName(FStateEvents);
}

const TJSValue* TExtAbstractComponent::ClassDefault(std::string_view property) const {
  // Field defaults only; nothing is written.
  static const std::pair<std::string_view, TJSValue> kDefaults[] = {
      {"AllowDomMove", true},
      {"ClearCls", "x-form-clear-left"},
      {"DisabledClass", "x-item-disabled"},
      {"LabelSeparator", ":"},
  };
  // With only four entries a linear scan is enough; any other property falls through to the
  // observable base's lookup.
  for (const auto& [name, value] : kDefaults)
    if (name == property) return &value;
  return TExtUtilObservable::ClassDefault(property);
}

TExtObject* TExtAbstractComponent::DestroyJS() {
  JSCode(JSName() + ".destroy();");
  return this;
}

}  // namespace norva
