#include "script/ext_abstract_component.h"

namespace norva {

void TExtAbstractComponent::InitDefaults() {
    TExtUtilObservable::InitDefaults();
    FBubbleEvents = TExtObjectList::Create(this, "bubbleEvents");
    FPlugins = TExtObjectList::Create(this, "plugins");
    FStateEvents = TExtObjectList::Create(this, "stateEvents");
    FHtml = CreateInternal<TExtObject>(this, "html");
    FPluginsObject = CreateInternal<TExtObject>(this, "plugins");
    FInitialConfig = CreateInternal<TExtObject>(this, "initialConfig");
    FOwnerCt = CreateInternal<TExtObject>(this, "ownerCt");
    FRefOwner = CreateInternal<TExtObject>(this, "refOwner");
    FStyle = CreateInternal<TExtObject>(this, "style");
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
