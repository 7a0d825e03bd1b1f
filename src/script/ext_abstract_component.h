/*
 * Declares the server-side wrapper of the client class Ext.AbstractComponent. The NORVA_EXT_*
 * macros declare its configuration setters and method emitters, while list members and object
 * members are made only when first asked for, through the base's ListMember and Member helpers.
 * InitDefaults must run before the lists are used, since it calls DrawListName for each of them.
 * ClassDefault adds four default values ahead of the base's own, and DestroyJS writes the client
 * destroy call.
 */
#pragma once

#include "script/ext_util_observable.h"
#include "script/ext_object_list.h"

namespace norva {

// Wrapper of the client class Ext.AbstractComponent (configuration setters and call emitters).
class TExtAbstractComponent : public TExtUtilObservable {
public:
  // IsOwnClassName matches this name first and then asks TExtUtilObservable, so the check accepts
  // any wrapper name from here up the chain.
  static constexpr const char* kWrapperClassName = "TExtAbstractComponent";

  // The client class name, kept apart from ClassName below, which names the server-side wrapper.
  std::string JSClassName() const override { return "Ext.AbstractComponent"; }
  const char* ClassName() const override { return kWrapperClassName; }
  bool IsOwnClassName(std::string_view name) const override {
    return name == kWrapperClassName || TExtUtilObservable::IsOwnClassName(name);
  }
  // Runs the base defaults first, then calls DrawListName for the three list members.
  void InitDefaults() override;
  // Components are destroyed with name + ".destroy();".
  TExtObject* DestroyJS() override;

  // The _KEY form gives the client key explicitly, so HtmlObject, PluginsArray and StyleExtObject
  // write "html", "plugins" and "style", the same keys that Html, Plugins and Style use.
  NORVA_EXT_CONFIG(AllowDomMove)
  NORVA_EXT_CONFIG(ApplyTo)
  NORVA_EXT_CONFIG(AutoEl)
  NORVA_EXT_CONFIG(AutoShow)
  NORVA_EXT_CONFIG(BubbleEvents)
  NORVA_EXT_CONFIG(ClearCls)
  NORVA_EXT_CONFIG(Cls)
  NORVA_EXT_CONFIG(ContentEl)
  NORVA_EXT_CONFIG(CtCls)
  NORVA_EXT_CONFIG(Data)
  NORVA_EXT_CONFIG(Disabled)
  NORVA_EXT_CONFIG(DisabledClass)
  NORVA_EXT_CONFIG(FieldLabel)
  NORVA_EXT_CONFIG(Hidden)
  NORVA_EXT_CONFIG(HideLabel)
  NORVA_EXT_CONFIG(HideMode)
  NORVA_EXT_CONFIG(HideParent)
  NORVA_EXT_CONFIG(Html)
  NORVA_EXT_CONFIG_KEY(HtmlObject, "html")
  NORVA_EXT_CONFIG(Id)
  NORVA_EXT_CONFIG(ItemCls)
  NORVA_EXT_CONFIG(ItemId)
  NORVA_EXT_CONFIG(LabelSeparator)
  NORVA_EXT_CONFIG(LabelStyle)
  NORVA_EXT_CONFIG(OverCls)
  NORVA_EXT_CONFIG(Plugins)
  NORVA_EXT_CONFIG_KEY(PluginsArray, "plugins")
  NORVA_EXT_CONFIG(Ptype)
  NORVA_EXT_CONFIG(Ref)
  NORVA_EXT_CONFIG(RenderTo)
  NORVA_EXT_CONFIG(StateEvents)
  NORVA_EXT_CONFIG(StateId)
  NORVA_EXT_CONFIG(Stateful)
  NORVA_EXT_CONFIG(Style)
  NORVA_EXT_CONFIG(Tpl)
  NORVA_EXT_CONFIG(TplWriteMode)
  NORVA_EXT_CONFIG_ENUM(Xtype, "xtype")
  NORVA_EXT_CONFIG_ASSIGN(Disabled_, "disabled")
  NORVA_EXT_CONFIG(El)
  NORVA_EXT_CONFIG_ASSIGN(Hidden_, "hidden")
  NORVA_EXT_CONFIG_ASSIGN(InitialConfig, "initialConfig")
  NORVA_EXT_CONFIG_ASSIGN(OwnerCt, "ownerCt")
  NORVA_EXT_CONFIG_ASSIGN(RefOwner, "refOwner")
  NORVA_EXT_CONFIG_ASSIGN(Rendered, "rendered")
  NORVA_EXT_CONFIG(Split)
  NORVA_EXT_CONFIG(CollapseMode)
  NORVA_EXT_CONFIG(MinWidth)
  NORVA_EXT_CONFIG(MaxWidth)
  NORVA_EXT_CONFIG(MinSize)
  NORVA_EXT_CONFIG(MaxSize)
  NORVA_EXT_CONFIG(Cmargins)
  NORVA_EXT_CONFIG(Closable)
  NORVA_EXT_CONFIG(Anchor)
  NORVA_EXT_CONFIG_KEY(StyleExtObject, "style")

  NORVA_EXT_METHOD(ApplyToMarkup)
  NORVA_EXT_METHOD(Bubble)
  NORVA_EXT_METHOD(CloneConfig)
  NORVA_EXT_METHOD(Disable)
  NORVA_EXT_METHOD(Enable)
  NORVA_EXT_METHOD(FindParentBy)
  NORVA_EXT_METHOD(FindParentByType)
  NORVA_EXT_METHOD(Focus)
  NORVA_EXT_METHOD(GetBubbleTarget)
  NORVA_EXT_METHOD(GetEl)
  NORVA_EXT_METHOD(GetId)
  NORVA_EXT_METHOD(GetItemId)
  NORVA_EXT_METHOD(GetXType)
  NORVA_EXT_METHOD(GetXTypes)
  NORVA_EXT_METHOD(Hide)
  NORVA_EXT_METHOD(IsVisible)
  NORVA_EXT_METHOD(IsXType)
  NORVA_EXT_METHOD(Mon)
  NORVA_EXT_METHOD(Mun)
  NORVA_EXT_METHOD(NextSibling)
  NORVA_EXT_METHOD(PreviousSibling)
  NORVA_EXT_METHOD(RemoveClass)
  NORVA_EXT_METHOD(Render)
  NORVA_EXT_METHOD(SetDisabled)
  NORVA_EXT_METHOD(SetVisible)
  NORVA_EXT_METHOD(Show)
  NORVA_EXT_METHOD(Update)

  // Lists, made on first use with the names drawn at declaration.
  TExtObjectList* BubbleEvents() { return ListMember(FBubbleEvents, "bubbleEvents"); }
  // Plugins and PluginsObject share the client key "plugins": one is a list, the other a single
  // object, and each has its own field.
  TExtObjectList* Plugins() { return ListMember(FPlugins, "plugins"); }
  TExtObjectList* StateEvents() { return ListMember(FStateEvents, "stateEvents"); }
  // Member objects, made on first use (see TExtUtilObservable::Member).
  TExtObject* Html() { return Member(FHtml, "html"); }
  TExtObject* PluginsObject() { return Member(FPluginsObject, "plugins"); }
  // The keys of InitialConfig, OwnerCt and RefOwner also appear in the NORVA_EXT_CONFIG_ASSIGN
  // entries above.
  TExtObject* InitialConfig() { return Member(FInitialConfig, "initialConfig"); }
  TExtObject* OwnerCt() { return Member(FOwnerCt, "ownerCt"); }
  TExtObject* RefOwner() { return Member(FRefOwner, "refOwner"); }
  // Returns the member object under "style", the key that StyleExtObject also names.
  TExtObject* Style() { return Member(FStyle, "style"); }

protected:
  const TJSValue* ClassDefault(std::string_view property) const override;

private:
  // The lists for bubbleEvents, plugins and stateEvents, each of which InitDefaults passes to
  // DrawListName.
  TListMember FBubbleEvents;
  TListMember FPlugins;
  TListMember FStateEvents;
  // Each of these starts null, is made by Member on first access and is then returned on later
  // calls.
  TExtObject* FHtml = nullptr;
  TExtObject* FPluginsObject = nullptr;
  TExtObject* FInitialConfig = nullptr;
  TExtObject* FOwnerCt = nullptr;
  TExtObject* FRefOwner = nullptr;
  TExtObject* FStyle = nullptr;
};

}  // namespace norva
