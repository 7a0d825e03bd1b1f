#include "script/ext_container.h"

namespace norva {

void TExtContainer::InitDefaults() {
  TExtComponent::InitDefaults();
  DrawListName(FBubbleEvents);
  DrawListName(FItems);
  DrawListName(FItemsArray);
  DrawListName(FItems_);
  ValueSlot("AutoDestroy") = true;
}

}  // namespace norva
