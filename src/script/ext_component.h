/*
 * Declares the server-side wrapper for Ext.Component, which adds sizing and placement
 * configuration setters and call emitters to those of TExtAbstractComponent. The NORVA_EXT_ macros
 * generate most of these members. SetX and SetY are written out by hand because their client key
 * depends on the handle's mobile flag.
 */
#pragma once

#include "script/ext_abstract_component.h"
#include "script/ext_object_list.h"

namespace norva {

// Wrapper of the client class Ext.Component (configuration setters and call emitters).
class TExtComponent : public TExtAbstractComponent {
public:
  static constexpr const char* kWrapperClassName = "TExtComponent";

  std::string JSClassName() const override { return "Ext.Component"; }
  const char* ClassName() const override { return kWrapperClassName; }
  // True for this wrapper's own name or for any name an ancestor accepts, so the command
  // bookkeeping treats calls emitted under either name as calls on this handle.
  bool IsOwnClassName(std::string_view name) const override {
    return name == kWrapperClassName || TExtAbstractComponent::IsOwnClassName(name);
  }

  // The _SIZE and _ENUM forms give their client key (and, for sizes, a setter name) explicitly;
  // the plain form gives none here.
  NORVA_EXT_CONFIG(Anchor)
  NORVA_EXT_CONFIG(AutoHeight)
  NORVA_EXT_CONFIG(AutoScroll)
  NORVA_EXT_CONFIG(AutoWidth)
  NORVA_EXT_CONFIG(BoxMaxHeight)
  NORVA_EXT_CONFIG(BoxMaxWidth)
  NORVA_EXT_CONFIG(BoxMinHeight)
  NORVA_EXT_CONFIG(BoxMinWidth)
  NORVA_EXT_CONFIG(Flex)
  NORVA_EXT_CONFIG_SIZE(Height, "height", "setHeight")
  NORVA_EXT_CONFIG(Margins)
  NORVA_EXT_CONFIG(PageX)
  NORVA_EXT_CONFIG(PageY)
  NORVA_EXT_CONFIG_ENUM(Region, "region")
  NORVA_EXT_CONFIG(TabTip)
  NORVA_EXT_CONFIG_SIZE(Width, "width", "setWidth")
  void SetX(const ::norva::TJSValue& v) { SetConfigValue("X", FIsMobile ? "left" : "x", v); }
  // On mobile handles X and Y are written under the keys "left" and "top", otherwise under "x" and
  // "y"; the property name stays "X" or "Y" either way.
  void SetY(const ::norva::TJSValue& v) { SetConfigValue("Y", FIsMobile ? "top" : "y", v); }

  // Call emitters for the component's client methods.
  NORVA_EXT_METHOD(GetBox)
  NORVA_EXT_METHOD(GetHeight)
  NORVA_EXT_METHOD(GetOuterSize)
  NORVA_EXT_METHOD(GetPosition)
  NORVA_EXT_METHOD(GetResizeEl)
  NORVA_EXT_METHOD(GetSize)
  NORVA_EXT_METHOD(GetWidth)
  NORVA_EXT_METHOD(SetAutoScroll)
  NORVA_EXT_METHOD(SetHeight)
  NORVA_EXT_METHOD(SetPagePosition)
  NORVA_EXT_METHOD(SetPosition)
  NORVA_EXT_METHOD(SetSize)
  NORVA_EXT_METHOD(SetWidth)
  NORVA_EXT_METHOD(SyncSize)
  NORVA_EXT_METHOD(UpdateBox)
};

}  // namespace norva
