#include "script/component.h"

#include <algorithm>

namespace norva {

TNorvaGUIBaseComponent::TNorvaGUIBaseComponent(TNorvaGUIBaseComponent* owner) : FOwner(owner) {
  if (owner) owner->FComponents.push_back(this);
}

TNorvaGUIBaseComponent::~TNorvaGUIBaseComponent() {
  FDestroying = true;
  // A component removes itself from this list when it is destroyed, so take
  // the last one each time rather than iterating.
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner) {
    auto& list = FOwner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

bool TNorvaGUIBaseComponent::Destroying() const {
  for (const TNorvaGUIBaseComponent* c = this; c; c = c->FOwner)
    if (c->FDestroying) return true;
  return false;
}

}  // namespace norva
