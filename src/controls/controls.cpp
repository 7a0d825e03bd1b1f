/*
 * Registers how each control class is read from a designer-stored form resource, so a form loader
 * can build controls by class name. Each Register function starts from a class description
 * (ControlClassBase, the field base from FieldClass, or an empty component class), sets a Create
 * factory, and adds named setters that turn a TStoredValue into a typed call on the control. It
 * then binds notify and custom events, retires designer-only property names, and passes the
 * description to RegisterControlClass or RegisterComponentClass. Enumerations match their stored
 * identifier without regard to case, and collection properties are read item by item through
 * per-type property tables.
 */
#include "controls/controls.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "controls/button.h"
#include "controls/chart.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/edit.h"
#include "controls/grid.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "controls/page_control.h"
#include "controls/panels.h"
#include "controls/timer.h"
#include "script/form_loader.h"

namespace norva {

namespace {

// Lowercases one byte at a time; the cast to unsigned char keeps std::tolower defined for bytes
// above 127, which a negative char would not be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An enumeration value stored as its identifier.
template <class E>
E EnumOf(const TStoredValue& v, std::initializer_list<std::pair<const char*, E>> names) {
  // Both the stored identifier and every listed name are lowercased, so "CSDROPDOWN" matches
  // "csDropDown". The first match in list order wins, and an unlisted identifier throws with the
  // value as it was stored.
  const std::string id = Lower(v.AsString());
  for (const auto& [name, value] : names)
    if (Lower(name) == id) return value;
  throw EStoredResourceError("Invalid property value " + v.AsString());
}

// A character stored as a number (#13) or a one-character string.
char CharOf(const TStoredValue& v) {
  // An integer is narrowed straight to a char, so #13 gives the carriage return. For a string, an
  // empty one gives '\0' and a longer one keeps only its first character.
  if (v.kind == TStoredValue::Kind::Integer) return static_cast<char>(v.AsInteger());
  const std::string s = v.AsString();
  return s.empty() ? '\0' : s[0];
}

// The setter receives the control already typed as T, so a property lambda can call T's setters
// directly.
template <class T>
using TSetter = std::function<void(T&, const TStoredValue&)>;

template <class T>
void Props(TNorvaControlClass& cls, std::initializer_list<std::pair<const char*, TSetter<T>>> props) {
  // Each name and setter pair goes to AddProperty<T> in the order listed.
  for (const auto& [name, setter] : props) AddProperty<T>(cls, name, setter);
}

template <class T>
void Notify(TNorvaControlClass& cls, const char* name, void (T::*set)(TNorvaNotifyEvent)) {
  // The stored lambda captures the member-function pointer by value. The dynamic_cast makes the
  // hookup do nothing when the control is not a T, so a table shared with another type never calls
  // through a wrong pointer.
  cls.NotifyEvents[name] = [set](TNorvaControl& c, TNorvaNotifyEvent h) {
    if (auto* t = dynamic_cast<T*>(&c)) (t->*set)(std::move(h));
  };
}

// A collection property (< item ... end >): each item read into a T by its
// published properties.
template <class T>
std::vector<T> CollectionOf(const TStoredValue& v, const TPublishedProperties<T>& properties, const char* owner) {
  // Anything but a collection throws before any item is read. An empty collection yields an empty
  // vector.
  if (v.kind != TStoredValue::Kind::Collection)
    throw EStoredResourceError("Invalid property value: collection expected");
  std::vector<T> items;
  for (const TStoredItem& stored : v.collection) {
    // Each item starts default-constructed, so a property missing from the stored item keeps its
    // struct default: for example, a trigger without ImageIndex keeps -1.
    T item;
    properties.Apply(item, stored, owner);
    // Items keep their stored order.
    items.push_back(std::move(item));
  }
  return items;
}

const TPublishedProperties<TNorvaComboTrigger>& TriggerProperties() {
  using T = TNorvaComboTrigger;
  // The function-local static is built once by the immediately invoked lambda, and the language
  // makes that first initialization thread-safe. Every later call returns the same table.
  static const TPublishedProperties<T> p = [] {
    TPublishedProperties<T> p;
    // Integer properties are narrowed from AsInteger to int with a static_cast.
    p.Add("ImageIndex", [](T& t, const TStoredValue& v) { t.ImageIndex = static_cast<int>(v.AsInteger()); });
    p.Add("ButtonId", [](T& t, const TStoredValue& v) { t.ButtonId = static_cast<int>(v.AsInteger()); });
    p.Add("IconCls", [](T& t, const TStoredValue& v) { t.IconCls = v.AsString(); });
    p.Add("Visible", [](T& t, const TStoredValue& v) { t.Visible = v.AsBoolean(); });
    p.Add("HandleClicks", [](T& t, const TStoredValue& v) { t.HandleClicks = v.AsBoolean(); });
    p.Add("UseDefaultHandler", [](T& t, const TStoredValue& v) { t.UseDefaultHandler = v.AsBoolean(); });
    p.Add("Weight", [](T& t, const TStoredValue& v) { t.Weight = static_cast<int>(v.AsInteger()); });
    p.Add("Hint", [](T& t, const TStoredValue& v) { t.Hint = v.AsString(); });
    return p;
  }();
  return p;
}

const TPublishedProperties<TNorvaComboIconItem>& IconItemProperties() {
  using T = TNorvaComboIconItem;
  // Built once, like the trigger table; only Caption and ImageIndex are read, and any other stored
  // name is left to Apply.
  static const TPublishedProperties<T> p = [] {
    TPublishedProperties<T> p;
    p.Add("Caption", [](T& t, const TStoredValue& v) { t.Caption = v.AsString(); });
    p.Add("ImageIndex", [](T& t, const TStoredValue& v) { t.ImageIndex = static_cast<int>(v.AsInteger()); });
    return p;
  }();
  return p;
}

// Stored by the designer, without effect on this server's rendering.
void Retire(TNorvaControlClass& cls, std::initializer_list<const char*> names) {
  // Each name is retired on the class's property table, one call per name.
  for (const char* name : names) cls.Properties.Retire(name);
}

// These helpers list every enumerator a stored form may name. An identifier missing from a list
// throws on load, even when the enum itself has that value.
TNorvaLabelAlign LabelAlignOf(const TStoredValue& v) {
  return EnumOf<TNorvaLabelAlign>(v, {{"laLeft", TNorvaLabelAlign::laLeft},
                                      {"laTop", TNorvaLabelAlign::laTop},
                                      {"laRight", TNorvaLabelAlign::laRight}});
}

TAlignment AlignmentOf(const TStoredValue& v) {
  return EnumOf<TAlignment>(v, {{"taLeftJustify", TAlignment::taLeftJustify},
                                {"taRightJustify", TAlignment::taRightJustify},
                                {"taCenter", TAlignment::taCenter}});
}

TNorvaEditCharCase CharCaseOf(const TStoredValue& v) {
  return EnumOf<TNorvaEditCharCase>(v, {{"ecNormal", TNorvaEditCharCase::ecNormal},
                                        {"ecUpperCase", TNorvaEditCharCase::ecUpperCase},
                                        {"ecLowerCase", TNorvaEditCharCase::ecLowerCase}});
}

// The shared items of input fields.
TNorvaControlClass FieldClass() {
  // Returned by value, so each field control's registration extends its own copy of the shared
  // field properties.
  TNorvaControlClass cls = FormControlClassBase();
  using F = TNorvaFieldControl;
  Props<F>(cls,
           {
               {"FieldLabel", [](F& c, const TStoredValue& v) { c.SetFieldLabel(v.AsString()); }},
               {"FieldLabelWidth",
                [](F& c, const TStoredValue& v) { c.SetFieldLabelWidth(static_cast<int>(v.AsInteger())); }},
               {"FieldLabelAlign", [](F& c, const TStoredValue& v) { c.SetFieldLabelAlign(LabelAlignOf(v)); }},
               {"FieldLabelSeparator", [](F& c, const TStoredValue& v) { c.SetFieldLabelSeparator(v.AsString()); }},
               {"EmptyText", [](F& c, const TStoredValue& v) { c.SetEmptyText(v.AsString()); }},
               {"CheckChangeDelay",
                [](F& c, const TStoredValue& v) { c.SetCheckChangeDelay(static_cast<int>(v.AsInteger())); }},
               {"SelectOnFocus", [](F& c, const TStoredValue& v) { c.SetSelectOnFocus(v.AsBoolean()); }},
               {"AllowTextDrop", [](F& c, const TStoredValue& v) { c.SetAllowTextDrop(v.AsBoolean()); }},
               {"ClearButton", [](F& c, const TStoredValue& v) { c.SetClearButton(v.AsBoolean()); }},
               {"InputRTL", [](F& c, const TStoredValue& v) { c.SetInputRTL(v.AsBoolean()); }},
               {"BodyRTL", [](F& c, const TStoredValue& v) { c.SetBodyRTL(v.AsBoolean()); }},
           });
  // A stored OnChangeValue handler reaches only controls that are TNorvaFieldControl.
  Notify<F>(cls, "OnChangeValue", &F::SetOnChangeValue);
  AddFontProperties(
      cls, "FieldLabelFont",
      [](TNorvaControl& c) {
        // Reading gives a default TNorvaFont when the control is not a field or has no label font
        // yet, so a fresh control with a null FieldLabelFont still reads safely.
        const auto* f = dynamic_cast<F*>(&c);
        return f && f->FieldLabelFont() ? *f->FieldLabelFont() : TNorvaFont();
      },
      [](TNorvaControl& c, const TNorvaFont& font) {
        // Writing is ignored for controls that are not fields.
        if (auto* f = dynamic_cast<F*>(&c)) f->SetFieldLabelFont(font);
      });
  // Anchors and Draggable.Enabled are accepted from the stored form but set nothing on field
  // controls.
  Retire(cls, {"Anchors", "Draggable.Enabled"});
  return cls;
}

void RegisterButton() {
  // The button starts from ControlClassBase, not FieldClass, so it has none of the field-label
  // properties.
  TNorvaControlClass cls = ControlClassBase();
  using B = TNorvaButton;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new B(owner); };
  // Images stores the address that StoredReference returns for the named image list, not a copy of
  // that list.
  Props<B>(
      cls,
      {
          {"Caption", [](B& c, const TStoredValue& v) { c.SetCaption(v.AsString()); }},
          {"Cancel", [](B& c, const TStoredValue& v) { c.SetCancel(v.AsBoolean()); }},
          {"Default", [](B& c, const TStoredValue& v) { c.SetDefault(v.AsBoolean()); }},
          {"ModalResult", [](B& c, const TStoredValue& v) { c.SetModalResult(static_cast<int>(v.AsInteger())); }},
          {"Scale",
           [](B& c, const TStoredValue& v) {
             // The six stored scale identifiers map one-to-one onto TNorvaButtonScale; any other
             // identifier throws through EnumOf.
             c.SetScale(EnumOf<TNorvaButtonScale>(v, {{"bbsAuto", TNorvaButtonScale::bbsAuto},
                                                      {"bbsSmall", TNorvaButtonScale::bbsSmall},
                                                      {"bbsMedium", TNorvaButtonScale::bbsMedium},
                                                      {"bbsLarge", TNorvaButtonScale::bbsLarge},
                                                      {"bbs48x48", TNorvaButtonScale::bbs48x48},
                                                      {"bbs64x64", TNorvaButtonScale::bbs64x64}}));
           }},
          {"ScaleButton", [](B& c, const TStoredValue& v) { c.SetScaleButton(v.AsBoolean()); }},
          {"ImageIndex", [](B& c, const TStoredValue& v) { c.SetImageIndex(static_cast<int>(v.AsInteger())); }},
          {"IconAlign",
           [](B& c, const TStoredValue& v) {
             c.SetIconAlign(EnumOf<TNorvaIconAlign>(v, {{"iaLeft", TNorvaIconAlign::iaLeft},
                                                        {"iaTop", TNorvaIconAlign::iaTop},
                                                        {"iaRight", TNorvaIconAlign::iaRight},
                                                        {"iaBottom", TNorvaIconAlign::iaBottom},
                                                        {"iaCenter", TNorvaIconAlign::iaCenter}}));
           }},
          {"IconPosition",
           [](B& c, const TStoredValue& v) {
             c.SetIconPosition(EnumOf<TNorvaIconPosition>(v, {{"ipButtonDefault", TNorvaIconPosition::ipButtonDefault},
                                                              {"ipButtonEdge", TNorvaIconPosition::ipButtonEdge}}));
           }},
          {"IconCls", [](B& c, const TStoredValue& v) { c.SetIconCls(v.AsString()); }},
          {"Images",
           [](B& c, const TStoredValue& v) { c.SetImages(&StoredReference<TNorvaImageList>(c, v.AsString())); }},
      });
  // Action is retired only for the button, on top of the two names that fields also retire.
  Retire(cls, {"Anchors", "Draggable.Enabled", "Action"});
  RegisterControlClass("TNorvaButton", std::move(cls));
}

void RegisterLabel() {
  // The label also starts from ControlClassBase, so it gets no field-label or EmptyText
  // properties.
  TNorvaControlClass cls = ControlClassBase();
  using L = TNorvaLabel;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new L(owner); };
  Props<L>(cls,
           {
               {"Caption", [](L& c, const TStoredValue& v) { c.SetCaption(v.AsString()); }},
               {"Alignment", [](L& c, const TStoredValue& v) { c.SetAlignment(AlignmentOf(v)); }},
               {"TextConversion",
                [](L& c, const TStoredValue& v) {
                  // Only the two conversions shown are accepted; any other identifier fails the
                  // load.
                  c.SetTextConversion(EnumOf<TNorvaTextConversion>(v, {{"txtRegular", TNorvaTextConversion::txtRegular},
                                                                       {"txtHTML", TNorvaTextConversion::txtHTML}}));
                }},
               {"AutoSize", [](L& c, const TStoredValue& v) { c.SetAutoSize(v.AsBoolean()); }},
               {"Transparent", [](L& c, const TStoredValue& v) { c.SetTransparent(v.AsBoolean()); }},
           });
  Retire(cls, {"Anchors"});
  RegisterControlClass("TNorvaLabel", std::move(cls));
}

void RegisterCheckBox() {
  // The check box takes every field property from FieldClass and adds only Checked and Caption.
  TNorvaControlClass cls = FieldClass();
  using C = TNorvaCheckBox;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new C(owner); };
  Props<C>(cls, {
                    {"Checked", [](C& c, const TStoredValue& v) { c.SetChecked(v.AsBoolean()); }},
                    {"Caption", [](C& c, const TStoredValue& v) { c.SetCaption(v.AsString()); }},
                });
  RegisterControlClass("TNorvaCheckBox", std::move(cls));
}

void RegisterEdit() {
  TNorvaControlClass cls = FieldClass();
  using E = TNorvaEdit;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new E(owner); };
  // The dotted InputMask names set the nested mask record one field at a time, through the object
  // that InputMask() returns.
  Props<E>(cls,
           {
               {"Text", [](E& c, const TStoredValue& v) { c.SetText(v.AsString()); }},
               {"CharCase", [](E& c, const TStoredValue& v) { c.SetCharCase(CharCaseOf(v)); }},
               {"PasswordChar", [](E& c, const TStoredValue& v) { c.SetPasswordChar(CharOf(v)); }},
               {"MaxLength", [](E& c, const TStoredValue& v) { c.SetMaxLength(static_cast<int>(v.AsInteger())); }},
               {"CharEOL", [](E& c, const TStoredValue& v) { c.SetCharEOL(CharOf(v)); }},
               {"CharEOLEventType",
                [](E& c, const TStoredValue& v) {
                  // Picks whether CharEOL is reported on key press or on key down; those two
                  // identifiers are the only ones accepted.
                  c.SetCharEOLEventType(
                      EnumOf<TNorvaCharEOLEventType>(v, {{"ceKeyPress", TNorvaCharEOLEventType::ceKeyPress},
                                                         {"ceKeyDown", TNorvaCharEOLEventType::ceKeyDown}}));
                }},
               {"InputType", [](E& c, const TStoredValue& v) { c.SetInputType(v.AsString()); }},
               {"Alignment", [](E& c, const TStoredValue& v) { c.SetAlignment(AlignmentOf(v)); }},
               {"InputMask.Mask", [](E& c, const TStoredValue& v) { c.InputMask().Mask = v.AsString(); }},
               {"InputMask.MaskChar", [](E& c, const TStoredValue& v) { c.InputMask().MaskChar = CharOf(v); }},
               {"InputMask.UnmaskText", [](E& c, const TStoredValue& v) { c.InputMask().UnmaskText = v.AsBoolean(); }},
               {"InputMask.RemoveMaskChar",
                [](E& c, const TStoredValue& v) { c.InputMask().RemoveMaskChar = v.AsBoolean(); }},
               {"InputMask.RemoveWhiteSpace",
                [](E& c, const TStoredValue& v) { c.InputMask().RemoveWhiteSpace = v.AsBoolean(); }},
           });
  RegisterControlClass("TNorvaEdit", std::move(cls));
}

void RegisterMemo() {
  TNorvaControlClass cls = FieldClass();
  using M = TNorvaMemo;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new M(owner); };
  // Lines.Strings arrives as a string list through AsStrings and replaces the memo's lines in one
  // SetLines call.
  Props<M>(cls, {
                    {"Lines.Strings", [](M& c, const TStoredValue& v) { c.SetLines(v.AsStrings()); }},
                    {"WordWrap", [](M& c, const TStoredValue& v) { c.SetWordWrap(v.AsBoolean()); }},
                    {"Alignment", [](M& c, const TStoredValue& v) { c.SetAlignment(AlignmentOf(v)); }},
                    {"ScrollBars",
                     [](M& c, const TStoredValue& v) {
                       // Scroll bars accept the four identifiers ssNone through ssBoth.
                       c.SetScrollBars(EnumOf<TNorvaScrollStyle>(v, {{"ssNone", TNorvaScrollStyle::ssNone},
                                                                     {"ssHorizontal", TNorvaScrollStyle::ssHorizontal},
                                                                     {"ssVertical", TNorvaScrollStyle::ssVertical},
                                                                     {"ssBoth", TNorvaScrollStyle::ssBoth}}));
                     }},
                });
  RegisterControlClass("TNorvaMemo", std::move(cls));
}

void RegisterComboBox() {
  // The combo box starts from FieldClass, so it shares the edit's label, EmptyText and
  // change-delay properties.
  TNorvaControlClass cls = FieldClass();
  using C = TNorvaComboBox;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new C(owner); };
  // flag and number turn a member-function pointer into a TSetter, so each simple property is one
  // line. For example, a stored MinQueryLength = 3 becomes SetMinQueryLength(3) after the int
  // narrowing.
  auto flag = [](void (C::*set)(bool)) {
    return TSetter<C>([set](C& c, const TStoredValue& v) { (c.*set)(v.AsBoolean()); });
  };
  auto number = [](void (C::*set)(int)) {
    return TSetter<C>([set](C& c, const TStoredValue& v) { (c.*set)(static_cast<int>(v.AsInteger())); });
  };
  // ItemIndex goes through the SetItemIndex override. IconItems is read whole and handed to
  // SetIconItems. Triggers is assigned into the vector returned by Triggers(), which creates it on
  // first use, so a stored Triggers list replaces any triggers set before it.
  Props<C>(
      cls,
      {
          {"Text", [](C& c, const TStoredValue& v) { c.SetText(v.AsString()); }},
          {"Items.Strings", [](C& c, const TStoredValue& v) { c.SetItems(v.AsStrings()); }},
          {"ItemIndex", number(&C::SetItemIndex)},
          {"Style",
           [](C& c, const TStoredValue& v) {
             // The five style identifiers mirror TNorvaComboStyle in declaration order.
             c.SetStyle(EnumOf<TNorvaComboStyle>(v, {{"csDropDown", TNorvaComboStyle::csDropDown},
                                                     {"csSimple", TNorvaComboStyle::csSimple},
                                                     {"csDropDownList", TNorvaComboStyle::csDropDownList},
                                                     {"csOwnerDrawFixed", TNorvaComboStyle::csOwnerDrawFixed},
                                                     {"csOwnerDrawVariable", TNorvaComboStyle::csOwnerDrawVariable}}));
           }},
          {"CharCase", [](C& c, const TStoredValue& v) { c.SetCharCase(CharCaseOf(v)); }},
          {"MaxLength", number(&C::SetMaxLength)},
          {"Sorted", flag(&C::SetSorted)},
          {"MinQueryLength", number(&C::SetMinQueryLength)},
          {"RemoteFilter", flag(&C::SetRemoteFilter)},
          {"RemoteQuery", flag(&C::SetRemoteQuery)},
          {"RemoteQueryDelay", number(&C::SetRemoteQueryDelay)},
          {"RemoteQueryCache", flag(&C::SetRemoteQueryCache)},
          {"RemoteQueryRetainResult", flag(&C::SetRemoteQueryRetainResult)},
          {"ForceSelection", flag(&C::SetForceSelection)},
          {"AnyMatch", flag(&C::SetAnyMatch)},
          {"CaseSensitive", flag(&C::SetCaseSensitive)},
          {"CacheQueryResults", flag(&C::SetCacheQueryResults)},
          {"MatchFieldWidth", flag(&C::SetMatchFieldWidth)},
          {"HideTrigger", flag(&C::SetHideTrigger)},
          {"HideDefaultTrigger", flag(&C::SetHideDefaultTrigger)},
          {"Images",
           [](C& c, const TStoredValue& v) { c.SetImages(&StoredReference<TNorvaImageList>(c, v.AsString())); }},
          {"IconItems",
           [](C& c, const TStoredValue& v) { c.SetIconItems(CollectionOf(v, IconItemProperties(), "IconItems")); }},
          {"Triggers",
           [](C& c, const TStoredValue& v) { c.Triggers() = CollectionOf(v, TriggerProperties(), "Triggers"); }},
      });
  // Each notify event is bound through the combo's own setters, which pass the client-side event
  // names to SetHandler.
  Notify<C>(cls, "OnSelect", &C::SetOnSelect);
  Notify<C>(cls, "OnCloseUp", &C::SetOnCloseUp);
  Notify<C>(cls, "OnDropDown", &C::SetOnDropDown);
  // BindEvent pairs the stored handler with the form's RemoteQuery method table. The installed
  // function captures the form by reference and the combo by pointer, so it stays usable only
  // while both exist. When called, it passes the query on and lets the form method fill the result
  // vector.
  cls.Events["OnRemoteQuery"] =
      BindEvent(&TNorvaHandlerTable::RemoteQuery, [](TNorvaControl& c, TNorvaForm& form, TNorvaRemoteQueryMethod m) {
        if (auto* combo = dynamic_cast<C*>(&c))
          combo->OnRemoteQuery = [&form, combo, m](const std::string& query, std::vector<std::string>& result) {
            m(form, combo, query, result);
          };
      });
  // The sender is passed through unchanged rather than replaced by the combo, so the form method
  // sees whatever control raised the trigger.
  cls.Events["OnTriggerEvent"] =
      BindEvent(&TNorvaHandlerTable::Trigger, [](TNorvaControl& c, TNorvaForm& form, TNorvaTriggerMethod m) {
        if (auto* combo = dynamic_cast<C*>(&c))
          combo->OnTriggerEvent = [&form, m](TNorvaControl* s, int id) { m(form, s, id); };
      });
  RegisterControlClass("TNorvaComboBox", std::move(cls));
}

// The image list is registered as a plain component, with an empty class description, so no
// control base properties apply.
void RegisterImageList() {
  TNorvaComponentClass cls;
  using I = TNorvaImageList;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new I(owner); };
  // The list helper adapts a setter typed on TNorvaImageList into one on the base component; its
  // dynamic_cast makes the setter do nothing for any other component.
  auto list = [](auto f) {
    return [f](TNorvaGUIBaseComponent& c, const TStoredValue& v) {
      if (auto* l = dynamic_cast<I*>(&c)) f(*l, v);
    };
  };
  cls.Properties.Add("Width", list([](I& l, const TStoredValue& v) { l.SetWidth(static_cast<int>(v.AsInteger())); }));
  cls.Properties.Add("Height", list([](I& l, const TStoredValue& v) { l.SetHeight(static_cast<int>(v.AsInteger())); }));
  cls.Properties.Add("Images", list([](I& l, const TStoredValue& v) {
                       // The image table is a static inside the setter lambda, so it is built on
                       // the first Images property read and shared after that.
                       static const TPublishedProperties<I::TImage> image = [] {
                         TPublishedProperties<I::TImage> p;
                         p.Add("CssClass", [](I::TImage& i, const TStoredValue& v) { i.CssClass = v.AsString(); });
                         p.Add("Url", [](I::TImage& i, const TStoredValue& v) { i.Url = v.AsString(); });
                         return p;
                       }();
                       // Each stored image is passed to Add as a CSS class and URL, in stored
                       // order.
                       for (const I::TImage& i : CollectionOf(v, image, "Images")) l.Add(i.CssClass, i.Url);
                     }));
  // Left and Top, which the designer stores even for this non-visual component, are accepted and
  // ignored.
  cls.Properties.Retire("Left");
  cls.Properties.Retire("Top");
  RegisterComponentClass("TNorvaImageList", std::move(cls));
}

void RegisterTimer() {
  TNorvaControlClass cls = ControlClassBase();
  using T = TNorvaTimer;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new T(owner); };
  // NonVisual marks the timer as a control with no on-page element, though it still gets the
  // ControlClassBase properties.
  cls.NonVisual = true;
  Props<T>(cls, {{"Interval", [](T& c, const TStoredValue& v) { c.SetInterval(static_cast<int>(v.AsInteger())); }}});
  Notify<T>(cls, "OnTimer", &T::SetOnTimer);
  RegisterControlClass("TNorvaTimer", std::move(cls));
}

void RegisterPageControl() {
  TNorvaControlClass cls = ControlClassBase();
  using P = TNorvaPageControl;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new P(owner); };
  // ActivePage is stored as the page's name and handed over as a name; it is not looked up here.
  Props<P>(cls, {{"ActivePage", [](P& c, const TStoredValue& v) { c.SetActivePageName(v.AsString()); }}});
  Notify<P>(cls, "OnChange", &P::SetOnChange);
  RegisterControlClass("TNorvaPageControl", std::move(cls));

  TNorvaControlClass sheet = ControlClassBase();
  using S = TNorvaTabSheet;
  // The tab sheet is its own class, so sheets inside a page control resolve through the
  // TNorvaTabSheet registration.
  sheet.Create = [](TNorvaGUIBaseComponent* owner) { return new S(owner); };
  Props<S>(sheet, {
                      {"Caption", [](S& c, const TStoredValue& v) { c.SetCaption(v.AsString()); }},
                      {"TabVisible", [](S& c, const TStoredValue& v) { c.SetTabVisible(v.AsBoolean()); }},
                  });
  // The designer stores the page's place in its control; the order of the
  // stored sheets is that place here.
  Retire(sheet, {"PageIndex", "ImageIndex"});
  RegisterControlClass("TNorvaTabSheet", std::move(sheet));
}

void RegisterChart() {
  TNorvaControlClass cls = ControlClassBase();
  using C = TNorvaChart;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new C(owner); };
  // The series table is a function-local static, so it is built on the first RegisterChart call
  // and reused if that function runs again.
  static const TPublishedProperties<TNorvaChartSeries> series = [] {
    TPublishedProperties<TNorvaChartSeries> p;
    p.Add("Name", [](TNorvaChartSeries& s, const TStoredValue& v) { s.Name = v.AsString(); });
    p.Add("Color", [](TNorvaChartSeries& s, const TStoredValue& v) { s.Color = StoredColor(v); });
    return p;
  }();
  Props<C>(cls, {
                    {"XAxisTitle", [](C& c, const TStoredValue& v) { c.SetXAxisTitle(v.AsString()); }},
                    {"YAxisTitle", [](C& c, const TStoredValue& v) { c.SetYAxisTitle(v.AsString()); }},
                    {"ZeroBased", [](C& c, const TStoredValue& v) { c.SetZeroBased(v.AsBoolean()); }},
                    {"ShowLegend", [](C& c, const TStoredValue& v) { c.SetShowLegend(v.AsBoolean()); }},
                    {"MaxPoints", [](C& c, const TStoredValue& v) { c.SetMaxPoints(static_cast<int>(v.AsInteger())); }},
                    {"Series",
                     [](C& c, const TStoredValue& v) {
                       // Each stored series becomes one AddSeries call with its name and the
                       // colour converted by StoredColor.
                       for (const TNorvaChartSeries& s : CollectionOf(v, series, "Series"))
                         c.AddSeries(s.Name, s.Color);
                     }},
                });
  RegisterControlClass("TNorvaChart", std::move(cls));
}

void RegisterGrid() {
  TNorvaControlClass cls = ControlClassBase();
  using G = TNorvaGrid;
  cls.Create = [](TNorvaGUIBaseComponent* owner) { return new G(owner); };
  // A column reads only Caption, Width and Alignment; Alignment uses the same three identifiers as
  // labels and edits.
  static const TPublishedProperties<TNorvaGridColumn> column = [] {
    TPublishedProperties<TNorvaGridColumn> p;
    p.Add("Caption", [](TNorvaGridColumn& c, const TStoredValue& v) { c.Caption = v.AsString(); });
    p.Add("Width", [](TNorvaGridColumn& c, const TStoredValue& v) { c.Width = static_cast<int>(v.AsInteger()); });
    p.Add("Alignment", [](TNorvaGridColumn& c, const TStoredValue& v) { c.Alignment = AlignmentOf(v); });
    return p;
  }();
  Props<G>(cls, {{"Columns", [](G& g, const TStoredValue& v) {
                    // Each stored column is passed to AddColumn in stored order.
                    for (const TNorvaGridColumn& c : CollectionOf(v, column, "Columns"))
                      g.AddColumn(c.Caption, c.Width, c.Alignment);
                  }}});
  // The grid's OnSelect is hooked up by the same Notify helper as the combo box's.
  Notify<G>(cls, "OnSelect", &G::SetOnSelect);
  RegisterControlClass("TNorvaGrid", std::move(cls));
}

}  // namespace

// Runs every registration once. The image list is registered before the controls that hold an
// Images property, and the panel classes come from RegisterNorvaPanelClasses.
void RegisterNorvaControls() {
  RegisterImageList();
  RegisterNorvaPanelClasses();
  RegisterButton();
  RegisterLabel();
  RegisterCheckBox();
  RegisterEdit();
  RegisterMemo();
  RegisterComboBox();
  RegisterTimer();
  RegisterPageControl();
  RegisterChart();
  RegisterGrid();
}

}  // namespace norva
