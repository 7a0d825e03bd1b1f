/*
 * Registers the container's four list names as defaults and reports AutoDestroy as true.
 */
#include "script/ext_container.h"

namespace norva {

void TExtContainer::InitDefaults() {
  // Base defaults come first, then this class's list names.
  TExtComponent::InitDefaults();
  DrawListName(FBubbleEvents);
  DrawListName(FItems);
  DrawListName(FItemsArray);
  DrawListName(FItems_);
}

const TJSValue* TExtContainer::ClassDefault(std::string_view property) const {
  static const TJSValue kAutoDestroy = true;  // field default only; nothing is written
  if (property == "AutoDestroy") return &kAutoDestroy;
  return TExtComponent::ClassDefault(property);
}

}  // namespace norva
