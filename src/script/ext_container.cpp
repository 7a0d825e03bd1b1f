#include "script/ext_container.h"

namespace norva {

void TExtContainer::InitDefaults() {
    TExtComponent::InitDefaults();
    FBubbleEvents = TExtObjectList::Create(this, "bubbleEvents");
    FItems = TExtObjectList::Create(this, "items");
    FItemsArray = TExtObjectList::Create(this, "items");
    FItems_ = TExtObjectList::Create(this, "items");
    ValueSlot("AutoDestroy") = true;
}

}  // namespace norva
