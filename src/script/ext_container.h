/*
 * Declares the wrapper of Ext.container.Container on top of TExtComponent. Its configuration
 * setters and call emitters come from macros. Four lists and three member objects are created on
 * first access and held in private fields. Several setters write the same client key ("items",
 * "layout", "activeItem", "bufferResize", "defaults") for differently shaped values. InitDefaults
 * must run before the list fields have their drawn names.
 */
#pragma once

#include "script/ext_component.h"
#include "script/ext_object_list.h"

namespace norva {

// Wrapper of the client class Ext.container.Container (configuration setters and call emitters).
class TExtContainer : public TExtComponent {
public:
  static constexpr const char* kWrapperClassName = "TExtContainer";

  std::string JSClassName() const override { return "Ext.container.Container"; }
  const char* ClassName() const override { return kWrapperClassName; }
  bool IsOwnClassName(std::string_view name) const override {
    // Chains to TExtComponent, so a container also accepts "TExtComponent" and every name above
    // it.
    return name == kWrapperClassName || TExtComponent::IsOwnClassName(name);
  }
  void InitDefaults() override;

  // ActiveItem and ActiveItemNumber write the same "activeItem" key; the same holds for the other
  // _KEY pairs below.
  NORVA_EXT_CONFIG(ActiveItem)
  NORVA_EXT_CONFIG_KEY(ActiveItemNumber, "activeItem")
  NORVA_EXT_CONFIG(AutoDestroy)
  NORVA_EXT_CONFIG(BubbleEvents)
  NORVA_EXT_CONFIG(BufferResize)
  NORVA_EXT_CONFIG_KEY(BufferResizeNumber, "bufferResize")
  NORVA_EXT_CONFIG_ENUM(DefaultType, "defaultType")
  NORVA_EXT_CONFIG(Defaults)
  NORVA_EXT_CONFIG_KEY(DefaultsFunction, "defaults")
  NORVA_EXT_CONFIG(ForceLayout)
  NORVA_EXT_CONFIG(HideBorders)
  NORVA_EXT_CONFIG(Items)
  NORVA_EXT_CONFIG_KEY(ItemsArray, "items")
  NORVA_EXT_CONFIG_ENUM(Layout, "layout")
  NORVA_EXT_CONFIG_KEY(LayoutObject, "layout")
  NORVA_EXT_CONFIG(LayoutConfig)
  NORVA_EXT_CONFIG(MonitorResize)
  NORVA_EXT_CONFIG(ResizeEvent)
  NORVA_EXT_CONFIG_ASSIGN(Items_, "items")
  NORVA_EXT_CONFIG(Colspan)
  NORVA_EXT_CONFIG(Rowspan)
  NORVA_EXT_CONFIG_KEY(LayoutString, "layout")
  NORVA_EXT_CONFIG(ColumnWidth)

  NORVA_EXT_METHOD(Add)
  NORVA_EXT_METHOD(Cascade)
  NORVA_EXT_METHOD(DoLayout)
  NORVA_EXT_METHOD(Find)
  NORVA_EXT_METHOD(FindBy)
  NORVA_EXT_METHOD(FindById)
  NORVA_EXT_METHOD(FindByType)
  NORVA_EXT_METHOD(Get)
  NORVA_EXT_METHOD(GetComponent)
  NORVA_EXT_METHOD(GetLayout)
  NORVA_EXT_METHOD(GetLayoutTarget)
  NORVA_EXT_METHOD(Insert)
  NORVA_EXT_METHOD(Remove)
  NORVA_EXT_METHOD(RemoveAll)

  // Lists, made on first use with the names drawn at declaration; the
  // container has a "bubbleEvents" list of its own besides its base's.
  TExtObjectList* BubbleEvents() { return ListMember(FBubbleEvents, "bubbleEvents"); }
  // Items, ItemsArray and Items_ are three separate lists that all emit under "items".
  TExtObjectList* Items() { return ListMember(FItems, "items"); }
  TExtObjectList* ItemsArray() { return ListMember(FItemsArray, "items"); }
  TExtObjectList* Items_() { return ListMember(FItems_, "items"); }
  // Member objects, made on first use (see TExtUtilObservable::Member).
  TExtObject* Defaults() { return Member(FDefaults, "defaults"); }
  TExtObject* Layout() { return Member(FLayout, "layout"); }
  TExtObject* LayoutConfig() { return Member(FLayoutConfig, "layoutConfig"); }

protected:
  // Answers "AutoDestroy" itself and defers every other property to TExtComponent.
  const TJSValue* ClassDefault(std::string_view property) const override;

private:
  TListMember FBubbleEvents;
  TListMember FItems;
  TListMember FItemsArray;
  TListMember FItems_;
  // Each stays null until Defaults(), Layout() or LayoutConfig() first runs.
  TExtObject* FDefaults = nullptr;
  TExtObject* FLayout = nullptr;
  TExtObject* FLayoutConfig = nullptr;
};

}  // namespace norva
