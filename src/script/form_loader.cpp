/*
 * Keeps process-wide registries of control, component and form classes under one mutex, and builds
 * forms from stored designer text. LoadStoredForm sets the form's own properties and events, then
 * creates the non-visual components, then the controls tree, and resolves ActiveControl last,
 * because it names a control that exists only after that. Each class supplies tables of property
 * setters and event binders, and events are matched to methods in the form class's handler table.
 * CreateNorvaForm parses the embedded resource once per text, loads the form and fires OnCreate.
 * RegisterNorvaFormClass also hands the session layer a factory that builds the form settings and
 * wires the form's session callbacks.
 */
#include "script/form_loader.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "http/http_text.h"
#include "server/server_module.h"
#include "session/gui_application.h"
#include "session/gui_session.h"
#include "session/main_module.h"

namespace norva {

namespace {

// Guards all three registries, both for registration and for lookup.
std::mutex& ClassLock() {
  static std::mutex m;
  return m;
}

// A function-local static is built on first use, so a registration made from another static
// initializer finds the map already constructed.
std::map<std::string, TNorvaControlClass>& ControlClasses() {
  static std::map<std::string, TNorvaControlClass> classes;
  return classes;
}

std::map<std::string, TNorvaComponentClass>& ComponentClasses() {
  static std::map<std::string, TNorvaComponentClass> classes;
  return classes;
}

const TNorvaComponentClass* FindComponentClass(const std::string& className) {
  std::lock_guard<std::mutex> g(ClassLock());
  auto it = ComponentClasses().find(className);
  // Entries are never erased: the pointer stays valid after the lock.
  return it == ComponentClasses().end() ? nullptr : &it->second;
}

std::map<std::string, TNorvaFormClass>& FormClasses() {
  static std::map<std::string, TNorvaFormClass> classes;
  return classes;
}

// Casts to unsigned char first, because std::tolower is undefined for negative char values. All
// name matching here is case-insensitive: "alClient" becomes "alclient".
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A setter for an integer property.
template <class F>
TPublishedProperties<TNorvaControl>::Setter Int(F f) {
  // The stored integer is narrowed to int by static_cast.
  return [f](TNorvaControl& c, const TStoredValue& v) { f(c, static_cast<int>(v.AsInteger())); };
}
template <class F>
TPublishedProperties<TNorvaControl>::Setter Bool(F f) {
  return [f](TNorvaControl& c, const TStoredValue& v) { f(c, v.AsBoolean()); };
}
template <class F>
TPublishedProperties<TNorvaControl>::Setter Text(F f) {
  return [f](TNorvaControl& c, const TStoredValue& v) { f(c, v.AsString()); };
}

std::vector<std::string> Lines(const TStoredValue& v) { return v.AsStrings(); }

// Unknown names throw, unlike BorderStyleOf.
TAlign AlignOf(const TStoredValue& v) {
  static const std::map<std::string, TAlign> names = {{"alnone", TAlign::alNone},     {"altop", TAlign::alTop},
                                                      {"albottom", TAlign::alBottom}, {"alleft", TAlign::alLeft},
                                                      {"alright", TAlign::alRight},   {"alclient", TAlign::alClient},
                                                      {"alcustom", TAlign::alCustom}};
  auto it = names.find(Lower(v.AsString()));
  if (it == names.end()) throw EStoredResourceError("Invalid property value " + v.AsString());
  return it->second;
}

TNorvaBorderStyle BorderStyleOf(const TStoredValue& v) {
  static const std::map<std::string, TNorvaBorderStyle> names = {
      {"ubsnone", TNorvaBorderStyle::ubsNone},
      {"ubssingle", TNorvaBorderStyle::ubsSingle},
      {"ubssolid", TNorvaBorderStyle::ubsSolid},
      {"ubsinset", TNorvaBorderStyle::ubsInset},
      {"ubsoutset", TNorvaBorderStyle::ubsOutset},
      {"ubsframelowered", TNorvaBorderStyle::ubsFrameLowered},
      {"ubsframeraised", TNorvaBorderStyle::ubsFrameRaised},
      {"ubsdefault", TNorvaBorderStyle::ubsDefault}};
  auto it = names.find(Lower(v.AsString()));
  // Values past ubsDefault count as ubsDefault.
  return it == names.end() ? TNorvaBorderStyle::ubsDefault : it->second;
}

// Properties the designer writes that have no effect on a page.
const char* const kRetired[] = {"ExplicitLeft", "ExplicitTop",    "ExplicitWidth", "ExplicitHeight", "DesignSize",
                                "Font.Charset", "PixelsPerInch",  "TextHeight",    "OldCreateOrder", "CreateOrder",
                                "ParentColor",  "ParentShowHint", "ParentRTL"};

// The font items of a stored form, each applied to a copy of the font.
using TFontItem = std::function<void(TNorvaFont&, const TStoredValue&)>;
// Built once. Style first clears every style bit and then ORs in each member of the stored set, so
// the set replaces the style: an empty set leaves plain text.
const std::vector<std::pair<std::string, TFontItem>>& FontItems() {
  static const std::vector<std::pair<std::string, TFontItem>> items = {
      {"Name", [](TNorvaFont& f, const TStoredValue& v) { f.Name = v.AsString(); }},
      {"Height", [](TNorvaFont& f, const TStoredValue& v) { f.SetHeight(static_cast<int>(v.AsInteger())); }},
      {"Size", [](TNorvaFont& f, const TStoredValue& v) { f.Size = static_cast<int>(v.AsInteger()); }},
      {"Color", [](TNorvaFont& f, const TStoredValue& v) { f.Color = StoredColor(v); }},
      {"Style",
       [](TNorvaFont& f, const TStoredValue& v) {
         static const std::map<std::string, TNorvaFontStyle> names = {
             {"fsbold", fsBold}, {"fsitalic", fsItalic}, {"fsunderline", fsUnderline}, {"fsstrikeout", fsStrikeOut}};
         f.Style = 0;
         for (TNorvaFontStyle s : StoredSetValue(v, names)) f.Style |= s;
       }},
  };
  return items;
}

// Each item reads the whole font, changes one part of it and writes it back. So "Font.Name"
// followed by "Font.Size" leaves both set, as long as get returns what set stored.
template <class T>
void AddFontItems(TPublishedProperties<T>& p, const std::string& prefix, std::function<TNorvaFont(T&)> get,
                  std::function<void(T&, const TNorvaFont&)> set) {
  for (const auto& [item, apply] : FontItems()) {
    p.Add(prefix + "." + item, [get, set, apply = apply](T& target, const TStoredValue& v) {
      TNorvaFont font = get(target);
      apply(font, v);
      set(target, font);
    });
  }
  // Without effect on a page.
  for (const char* item : {".Charset", ".Pitch", ".Quality", ".Orientation"}) p.Retire(prefix + item);
}

// Messages read like "Error reading Form1.Button1: Class TFoo not found".
void Fail(const std::string& where, const std::string& what) {
  throw EStoredResourceError("Error reading " + where + ": " + what);
}

// Stored properties picked from a parsed form, which is shared and outlives the loading.
using TStoredRefs = std::vector<const TStoredItem::value_type*>;

// Splits stored properties into event assignments (handled by the caller)
// and the rest, without copying them.
void SplitEvents(const TStoredItem& all, TStoredRefs& events, TStoredRefs& rest) {
  // An event is a name of more than two characters that starts with "On" in either case, has an
  // uppercase third letter and no dot, and holds an identifier. "OnClick = Button1Click" is an
  // event. "Onion" (lowercase third letter), "Font.OnX" (a dot) and an OnClick holding a string
  // all go to rest.
  for (const auto& entry : all) {
    const std::string& name = entry.first;
    const bool isEvent = name.size() > 2 && (name[0] == 'O' || name[0] == 'o') && (name[1] == 'n' || name[1] == 'N') &&
                         std::isupper(static_cast<unsigned char>(name[2])) && name.find('.') == std::string::npos &&
                         entry.second.kind == TStoredValue::Kind::Identifier;
    (isEvent ? events : rest).push_back(&entry);
  }
}

void LoadControls(TNorvaForm& form, TNorvaContainer& parent, const std::vector<TStoredObject>& children,
                  const TNorvaHandlerTable& handlers);

// Creates the non-visual components wherever they are nested, owned by the form.
void LoadComponents(TNorvaForm& form, const std::vector<TStoredObject>& children) {
  // Objects whose class is not a component class are searched for nested components, so a
  // component inside a panel is still created with the form as its owner.
  for (const TStoredObject& child : children) {
    if (const TNorvaComponentClass* cls = FindComponentClass(child.className)) {
      TNorvaGUIBaseComponent* component = cls->Create(&form);
      component->SetName(child.name);
      cls->Properties.Apply(*component, child.properties, form.Name() + "." + child.name);
    } else {
      LoadComponents(form, child.children);
    }
  }
}

// Checks run in a fixed order: OnAjaxEvent first, then the class's notify setters, then its
// binders. Only a name none of them knows is reported as a missing property. Names are compared
// case-insensitively with a linear scan.
void WireControlEvents(TNorvaForm& form, TNorvaControl& control, const TNorvaControlClass& cls,
                       const TStoredRefs& events, const TNorvaHandlerTable& handlers, const std::string& where) {
  for (const auto* entry : events) {
    const auto& event = *entry;
    // A named copy, not a structured binding: lambdas below capture it.
    const std::string& name = event.first;
    const std::string method = event.second.AsString();
    const std::string lower = Lower(name);
    if (lower == "onajaxevent") {
      auto it = handlers.Ajax.find(method);
      if (it == handlers.Ajax.end()) Fail(where + "." + name, "Handler " + method + " not found");
      TNorvaAjaxMethod m = it->second;
      // Captures the form by reference, so the handler may be called only while the form lives.
      control.OnAjaxEvent = [&form, m](TNorvaControl* s, const std::string& e, const TNorvaStrings& p) {
        m(form, s, e, p);
      };
      continue;
    }
    // Tells "not found" apart from a method that exists in another table with another signature.
    auto missing = [&] {
      Fail(where + "." + name, handlers.Has(method) ? "Handler " + method + " has an incompatible signature"
                                                    : "Handler " + method + " not found");
    };
    auto byName = [&](const auto& map) {
      return std::find_if(map.begin(), map.end(), [&](const auto& e) { return Lower(e.first) == lower; });
    };
    if (auto setter = byName(cls.NotifyEvents); setter != cls.NotifyEvents.end()) {
      auto it = handlers.Notify.find(method);
      if (it == handlers.Notify.end()) missing();
      TNorvaNotifyMethod m = it->second;
      setter->second(control, [&form, m](TNorvaControl* sender) { m(form, sender); });
    } else if (auto binder = byName(cls.Events); binder != cls.Events.end()) {
      // A binder returns false when its own table lacks the method.
      if (!binder->second(form, control, handlers, method)) missing();
    } else {
      Fail(where + "." + name, "Property " + name + " does not exist");
    }
  }
}

// Component classes are skipped because LoadComponents already made them. Non-visual controls are
// created but get no parent. Properties are applied before events, and children are loaded only
// into a control that is a TNorvaContainer; any other control with children fails.
void LoadControls(TNorvaForm& form, TNorvaContainer& parent, const std::vector<TStoredObject>& children,
                  const TNorvaHandlerTable& handlers) {
  for (const TStoredObject& child : children) {
    const std::string where = form.Name() + "." + child.name;
    if (FindComponentClass(child.className)) continue;  // created before the controls
    const TNorvaControlClass* cls = FindControlClass(child.className);
    if (!cls) Fail(where, "Class " + child.className + " not found");
    TNorvaControl* control = cls->Create(&form);
    control->SetName(child.name);
    if (!cls->NonVisual) control->SetParent(&parent);
    TStoredRefs events, rest;
    SplitEvents(child.properties, events, rest);
    for (const auto* property : rest) cls->Properties.ApplyOne(*control, property->first, property->second, where);
    WireControlEvents(form, *control, *cls, events, handlers, where);
    if (!child.children.empty()) {
      auto* container = dynamic_cast<TNorvaContainer*>(control);
      if (!container) Fail(where, "TNorvaControl can not accept child controls.");
      LoadControls(form, *container, child.children, handlers);
    }
  }
}

// Built once, through the static in LoadStoredForm. Width, Height, Left and Top go straight to the
// JS form, while ClientWidth and ClientHeight go through the form's own setters.
TPublishedProperties<TNorvaForm> FormProperties() {
  using P = TPublishedProperties<TNorvaForm>;
  P p;
  auto i = [](auto f) {
    return [f](TNorvaForm& form, const TStoredValue& v) { f(form, static_cast<int>(v.AsInteger())); };
  };
  p.Add("Caption", [](TNorvaForm& f, const TStoredValue& v) { f.SetCaption(v.AsString()); });
  p.Add("ClientWidth", i([](TNorvaForm& f, int v) { f.SetClientWidth(v); }));
  p.Add("ClientHeight", i([](TNorvaForm& f, int v) { f.SetClientHeight(v); }));
  p.Add("Width", i([](TNorvaForm& f, int v) { f.JSForm()->SetWidth(v); }));
  p.Add("Height", i([](TNorvaForm& f, int v) { f.JSForm()->SetHeight(v); }));
  p.Add("Left", i([](TNorvaForm& f, int v) { f.JSForm()->SetLeft(v); }));
  p.Add("Top", i([](TNorvaForm& f, int v) { f.JSForm()->SetTop(v); }));
  p.Add("FreeOnClose", [](TNorvaForm& f, const TStoredValue& v) { f.SetFreeOnClose(v.AsBoolean()); });
  p.Add("Movable", [](TNorvaForm& f, const TStoredValue& v) { f.SetMovable(v.AsBoolean()); });
  p.Add("Color", [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->SetColor(v.AsInteger()); });
  p.Add("BorderStyle", [](TNorvaForm& f, const TStoredValue& v) {
    static const std::map<std::string, TFormBorderStyle> names = {{"bsnone", TFormBorderStyle::bsNone},
                                                                  {"bssingle", TFormBorderStyle::bsSingle},
                                                                  {"bssizeable", TFormBorderStyle::bsSizeable},
                                                                  {"bsdialog", TFormBorderStyle::bsDialog},
                                                                  {"bstoolwindow", TFormBorderStyle::bsToolWindow},
                                                                  {"bssizetoolwin", TFormBorderStyle::bsSizeToolWin},
                                                                  {"bsnonesizeable", TFormBorderStyle::bsNoneSizeable}};
    auto it = names.find(Lower(v.AsString()));
    // BorderStyle and Position throw on unknown names; the other enumerations leave that to
    // StoredEnumValue.
    if (it == names.end()) throw EStoredResourceError("Invalid property value " + v.AsString());
    f.SetBorderStyle(it->second);
  });
  p.Add("Position", [](TNorvaForm& f, const TStoredValue& v) {
    static const std::map<std::string, TFormPosition> names = {{"podesigned", TFormPosition::poDesigned},
                                                               {"podefault", TFormPosition::poDefault},
                                                               {"podefaultposonly", TFormPosition::poDefaultPosOnly},
                                                               {"podefaultsizeonly", TFormPosition::poDefaultSizeOnly},
                                                               {"poscreencenter", TFormPosition::poScreenCenter},
                                                               {"podesktopcenter", TFormPosition::poDesktopCenter},
                                                               {"pomainformcenter", TFormPosition::poMainFormCenter},
                                                               {"poownerformcenter", TFormPosition::poOwnerFormCenter}};
    auto it = names.find(Lower(v.AsString()));
    if (it == names.end()) throw EStoredResourceError("Invalid property value " + v.AsString());
    f.SetPosition(it->second);
  });
  p.Add("WindowState", [](TNorvaForm& f, const TStoredValue& v) {
    static const std::map<std::string, TFormWindowState> names = {{"wsnormal", TFormWindowState::wsNormal},
                                                                  {"wsminimized", TFormWindowState::wsMinimized},
                                                                  {"wsmaximized", TFormWindowState::wsMaximized}};
    f.SetWindowState(StoredEnumValue(v, names));
  });
  p.Add("FormStyle", [](TNorvaForm& f, const TStoredValue& v) {
    static const std::map<std::string, TFormStyle> names = {{"fsnormal", TFormStyle::fsNormal},
                                                            {"fsmdichild", TFormStyle::fsMDIChild},
                                                            {"fsmdiform", TFormStyle::fsMDIForm},
                                                            {"fsstayontop", TFormStyle::fsStayOnTop}};
    f.SetFormStyle(StoredEnumValue(v, names));
  });
  // Sets all four flags from membership, so an icon missing from the set is turned off:
  // "[biSystemMenu, biMinimize]" clears Maximize and Help.
  p.Add("BorderIcons", [](TNorvaForm& f, const TStoredValue& v) {
    enum Icon { SystemMenu, Minimize, Maximize, Help };
    static const std::map<std::string, Icon> names = {
        {"bisystemmenu", SystemMenu}, {"biminimize", Minimize}, {"bimaximize", Maximize}, {"bihelp", Help}};
    const std::set<Icon> icons = StoredSetValue(v, names);
    TBorderIcons& b = f.BorderIcons();
    b.SystemMenu = icons.count(SystemMenu) > 0;
    b.Minimize = icons.count(Minimize) > 0;
    b.Maximize = icons.count(Maximize) > 0;
    b.Help = icons.count(Help) > 0;
  });
  p.Add("KeyPreview", [](TNorvaForm& f, const TStoredValue& v) { f.SetKeyPreview(v.AsBoolean()); });
  p.Add("MonitorScreenResize", [](TNorvaForm& f, const TStoredValue& v) { f.SetMonitorScreenResize(v.AsBoolean()); });
  p.Add("RTL", [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->SetRTL(v.AsBoolean()); });
  p.Add("AutoScroll", [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->SetAutoScroll(v.AsBoolean()); });
  p.Add("Layout", [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->SetLayout(v.AsString()); });
  p.Add("AlignmentControl", [](TNorvaForm& f, const TStoredValue& v) {
    static const std::map<std::string, TNorvaAlignmentControl> names = {
        {"norvaalignmentserver", TNorvaAlignmentControl::norvaAlignmentServer},
        {"norvaalignmentclient", TNorvaAlignmentControl::norvaAlignmentClient}};
    f.JSForm()->SetAlignmentControl(StoredEnumValue(v, names));
  });
  p.Add("ScreenMask.Enabled",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().Enabled = v.AsBoolean(); });
  p.Add("ScreenMask.WaitData",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().WaitData = v.AsBoolean(); });
  p.Add("ScreenMask.ShowMessage",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().ShowMessage = v.AsBoolean(); });
  p.Add("ScreenMask.Message",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().Message = v.AsString(); });
  p.Add("ScreenMask.Color",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().Color = StoredColor(v); });
  p.Add("ScreenMask.Opacity",
        [](TNorvaForm& f, const TStoredValue& v) { f.JSForm()->ScreenMask().Opacity = v.AsFloat(); });
  p.Retire("ScreenMask.Target");
  p.Add("Icon.Data", [](TNorvaForm& f, const TStoredValue& v) {
    // Only binary data is accepted; its bytes are passed to SetIcon as they are.
    if (v.kind != TStoredValue::Kind::Binary) throw EStoredResourceError("Invalid property value: binary expected");
    f.SetIcon(v.text);
  });
  // Menus are not among this server's components: a form's menu reference
  // is accepted and shows nothing.
  p.Retire("Menu");
  // Resolved after the controls exist (LoadStoredForm).
  p.Retire("ActiveControl");
  AddKeyProperties<TNorvaForm>(
      p, [](TNorvaForm& f) -> TNorvaNavigateKeys& { return f.NavigateKeys(); },
      [](TNorvaForm& f) -> TNorvaMonitoredKeys& { return f.MonitoredKeys(); });
  for (const char* name : kRetired) p.Retire(name);
  // The form's font is its panel's, which the controls take by ParentFont.
  AddFontItems<TNorvaForm>(
      p, "Font", [](TNorvaForm& f) { return f.JSForm()->Font() ? *f.JSForm()->Font() : TNorvaFont(); },
      [](TNorvaForm& f, const TNorvaFont& font) { f.JSForm()->SetFont(font); });
  p.Retire("ParentFont");
  return p;
}

}  // namespace

// Used only to choose between the two failure messages when wiring events.
bool TNorvaHandlerTable::Has(const std::string& method) const {
  return Notify.count(method) || Ajax.count(method) || Key.count(method) || KeyPress.count(method) ||
         Mouse.count(method) || Resize.count(method) || EndDrag.count(method) || RemoteQuery.count(method) ||
         Trigger.count(method);
}

// A number is taken as it is, and an identifier is looked up by name. "crSize" and "crSizeAll"
// share one number.
int StoredCursor(const TStoredValue& v) {
  if (v.kind != TStoredValue::Kind::Identifier) return static_cast<int>(v.AsInteger());
  // The cursor numbers of the host UI model, as the designer names them.
  static const std::map<std::string, int> names = {
      {"crdefault", 0},     {"crnone", -1},     {"crarrow", -2},    {"crcross", -3},     {"cribeam", -4},
      {"crsizenesw", -6},   {"crsizens", -7},   {"crsizenwse", -8}, {"crsizewe", -9},    {"cruparrow", -10},
      {"crhourglass", -11}, {"crdrag", -12},    {"crnodrop", -13},  {"crhsplit", -14},   {"crvsplit", -15},
      {"crmultidrag", -16}, {"crsqlwait", -17}, {"crno", -18},      {"crappstart", -19}, {"crhelp", -20},
      {"crhandpoint", -21}, {"crsizeall", -22}, {"crsize", -22}};
  return StoredEnumValue(v, names);
}

// A number passes through unchanged. "clWindowText" maps to the font's theme colour rather than to
// a fixed value.
TColor StoredColor(const TStoredValue& v) {
  if (v.kind != TStoredValue::Kind::Identifier) return v.AsInteger();
  static const std::map<std::string, TColor> names = {
      {"clblack", 0x000000},    {"clmaroon", 0x000080},
      {"clgreen", 0x008000},    {"clolive", 0x008080},
      {"clnavy", 0x800000},     {"clpurple", 0x800080},
      {"clteal", 0x808000},     {"clgray", 0x808080},
      {"clsilver", 0xC0C0C0},   {"clred", 0x0000FF},
      {"cllime", 0x00FF00},     {"clyellow", 0x00FFFF},
      {"clblue", 0xFF0000},     {"clfuchsia", 0xFF00FF},
      {"claqua", 0xFFFF00},     {"clwhite", 0xFFFFFF},
      {"clnone", clNone},       {"clwindow", clWindow},
      {"clbtnface", clBtnFace}, {"clwindowtext", TNorvaFont::kThemeColor}};
  return StoredEnumValue(v, names);
}

void AddFontProperties(TNorvaControlClass& cls, const std::string& prefix,
                       std::function<TNorvaFont(TNorvaControl&)> get,
                       std::function<void(TNorvaControl&, const TNorvaFont&)> set) {
  AddFontItems<TNorvaControl>(cls.Properties, prefix, std::move(get), std::move(set));
}

// Holds the properties and events every control class shares; a class copies it and adds its own.
TNorvaControlClass ControlClassBase() {
  TNorvaControlClass cls;
  auto& p = cls.Properties;
  p.Add("Left", Int([](TNorvaControl& c, int v) { c.SetLeft(v); }));
  p.Add("Top", Int([](TNorvaControl& c, int v) { c.SetTop(v); }));
  p.Add("Width", Int([](TNorvaControl& c, int v) { c.SetWidth(v); }));
  p.Add("Height", Int([](TNorvaControl& c, int v) { c.SetHeight(v); }));
  p.Add("Visible", Bool([](TNorvaControl& c, bool v) { c.SetVisible(v); }));
  p.Add("Enabled", Bool([](TNorvaControl& c, bool v) { c.SetEnabled(v); }));
  p.Add("Hint", Text([](TNorvaControl& c, const std::string& v) { c.SetHint(v); }));
  p.Add("ShowHint", Bool([](TNorvaControl& c, bool v) { c.SetShowHint(v); }));
  p.Add("TabOrder", Int([](TNorvaControl& c, int v) { c.SetTabOrder(v); }));
  p.Add("TabStop", Bool([](TNorvaControl& c, bool v) { c.SetTabStop(v); }));
  p.Add("Color", [](TNorvaControl& c, const TStoredValue& v) { c.SetColor(StoredColor(v)); });
  p.Add("Cursor", [](TNorvaControl& c, const TStoredValue& v) { c.SetCursor(StoredCursor(v)); });
  p.Add("RTL", Bool([](TNorvaControl& c, bool v) { c.SetRTL(v); }));
  p.Add("Align", [](TNorvaControl& c, const TStoredValue& v) { c.SetAlign(AlignOf(v)); });
  p.Add("BorderStyle", [](TNorvaControl& c, const TStoredValue& v) { c.SetBorderStyle(BorderStyleOf(v)); });
  // Copies the whole constraints, changes one field and stores them back, so
  // "Constraints.MinWidth" keeps a MaxWidth set earlier.
  auto constraint = [](int TNorvaSizeConstraints::*field) {
    return Int([field](TNorvaControl& c, int v) {
      TNorvaSizeConstraints k = c.Constraints();
      k.*field = v;
      c.SetConstraints(k);
    });
  };
  p.Add("Constraints.MinWidth", constraint(&TNorvaSizeConstraints::MinWidth));
  p.Add("Constraints.MaxWidth", constraint(&TNorvaSizeConstraints::MaxWidth));
  p.Add("Constraints.MinHeight", constraint(&TNorvaSizeConstraints::MinHeight));
  p.Add("Constraints.MaxHeight", constraint(&TNorvaSizeConstraints::MaxHeight));
  p.Add("ClientEvents.Enabled", Bool([](TNorvaControl& c, bool v) { c.ClientEvents().Enabled = v; }));
  p.Add("ClientEvents.ExtEvents.Strings",
        [](TNorvaControl& c, const TStoredValue& v) { c.ClientEvents().ExtEvents = Lines(v); });
  p.Add("ClientEvents.NorvaEvents.Strings",
        [](TNorvaControl& c, const TStoredValue& v) { c.ClientEvents().NorvaEvents = Lines(v); });
  p.Add("ScreenMask.Enabled", Bool([](TNorvaControl& c, bool v) { c.ScreenMask().Enabled = v; }));
  p.Add("ScreenMask.WaitData", Bool([](TNorvaControl& c, bool v) { c.ScreenMask().WaitData = v; }));
  p.Add("ScreenMask.ShowMessage", Bool([](TNorvaControl& c, bool v) { c.ScreenMask().ShowMessage = v; }));
  p.Add("ScreenMask.Message", Text([](TNorvaControl& c, const std::string& v) { c.ScreenMask().Message = v; }));
  p.Add("ScreenMask.Color", [](TNorvaControl& c, const TStoredValue& v) { c.ScreenMask().Color = StoredColor(v); });
  p.Add("ScreenMask.Opacity", [](TNorvaControl& c, const TStoredValue& v) { c.ScreenMask().Opacity = v.AsFloat(); });
  // The mask's target is chosen in the browser (the control itself); a stored
  // reference to another control has no effect on the page.
  p.Retire("ScreenMask.Target");
  p.Add("LayoutConfig.Region", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Region = v; }));
  p.Add("LayoutConfig.Anchor", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Anchor = v; }));
  p.Add("LayoutConfig.Margin", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Margin = v; }));
  p.Add("LayoutConfig.Width", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Width = v; }));
  p.Add("LayoutConfig.Height", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Height = v; }));
  p.Add("LayoutConfig.Flex", Int([](TNorvaControl& c, int v) { c.LayoutConfig().Flex = v; }));
  p.Add("LayoutConfig.Cls", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Cls = v; }));
  p.Add("LayoutConfig.BodyCls", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().BodyCls = v; }));
  p.Add("LayoutConfig.ComponentCls",
        Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().ComponentCls = v; }));
  p.Add("LayoutConfig.Padding", Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().Padding = v; }));
  p.Add("LayoutConfig.BodyPadding",
        Text([](TNorvaControl& c, const std::string& v) { c.LayoutConfig().BodyPadding = v; }));
  p.Add("LayoutConfig.RowSpan", Int([](TNorvaControl& c, int v) { c.LayoutConfig().RowSpan = v; }));
  p.Add("LayoutConfig.ColSpan", Int([](TNorvaControl& c, int v) { c.LayoutConfig().ColSpan = v; }));
  p.Add("LayoutConfig.ColumnWidth",
        [](TNorvaControl& c, const TStoredValue& v) { c.LayoutConfig().ColumnWidth = v.AsFloat(); });
  p.Add("LayoutConfig.Split", Bool([](TNorvaControl& c, bool v) { c.LayoutConfig().Split = v; }));
  p.Add("LayoutConfig.IgnorePosition", Bool([](TNorvaControl& c, bool v) { c.LayoutConfig().IgnorePosition = v; }));
  p.Add("LayoutConfig.DockWhenAligned", Bool([](TNorvaControl& c, bool v) { c.LayoutConfig().DockWhenAligned = v; }));
  for (const char* name : kRetired) p.Retire(name);
  AddFontProperties(
      cls, "Font", [](TNorvaControl& c) { return c.Font() ? *c.Font() : TNorvaFont(); },
      [](TNorvaControl& c, const TNorvaFont& f) { c.SetFont(f); });
  p.Add("ParentFont", Bool([](TNorvaControl& c, bool v) { c.SetParentFont(v); }));
  cls.NotifyEvents["OnClick"] = [](TNorvaControl& c, TNorvaNotifyEvent h) { c.SetOnClick(std::move(h)); };
  cls.NotifyEvents["OnDblClick"] = [](TNorvaControl& c, TNorvaNotifyEvent h) { c.SetOnDblClick(std::move(h)); };
  cls.NotifyEvents["OnMouseEnter"] = [](TNorvaControl& c, TNorvaNotifyEvent h) { c.SetOnMouseEnter(std::move(h)); };
  cls.NotifyEvents["OnMouseLeave"] = [](TNorvaControl& c, TNorvaNotifyEvent h) { c.SetOnMouseLeave(std::move(h)); };
  // The binder takes the method from the Mouse table and wraps it so that it also receives the
  // form.
  auto mouse = [](void (TNorvaControl::*set)(TNorvaMouseEvent)) {
    return BindEvent(&TNorvaHandlerTable::Mouse, [set](TNorvaControl& c, TNorvaForm& form, TNorvaMouseMethod m) {
      (c.*set)([&form, m](TNorvaControl* s, int button, int shift, int x, int y) { m(form, s, button, shift, x, y); });
    });
  };
  cls.Events["OnMouseDown"] = mouse(&TNorvaControl::SetOnMouseDown);
  cls.Events["OnMouseUp"] = mouse(&TNorvaControl::SetOnMouseUp);
  cls.Events["OnResize"] =
      BindEvent(&TNorvaHandlerTable::Resize, [](TNorvaControl& c, TNorvaForm& form, TNorvaResizeMethod m) {
        c.SetOnResize([&form, m](TNorvaControl* s, int w, int h) { m(form, s, w, h); });
      });
  cls.Events["OnEndDrag"] =
      BindEvent(&TNorvaHandlerTable::EndDrag, [](TNorvaControl& c, TNorvaForm& form, TNorvaEndDragMethod m) {
        c.SetOnEndDrag([&form, m](TNorvaControl* s, int left, int top) { m(form, s, left, top); });
      });
  return cls;
}

// The dynamic_casts make these setters do nothing on a control that is not a TNorvaFormControl.
TNorvaControlClass FormControlClassBase() {
  TNorvaControlClass cls = ControlClassBase();
  AddProperty<TNorvaFormControl>(cls, "ReadOnly",
                                 [](TNorvaFormControl& c, const TStoredValue& v) { c.SetReadOnly(v.AsBoolean()); });
  auto field = [](void (TNorvaFormControl::*set)(TNorvaNotifyEvent)) {
    return [set](TNorvaControl& c, TNorvaNotifyEvent h) {
      if (auto* f = dynamic_cast<TNorvaFormControl*>(&c)) (f->*set)(std::move(h));
    };
  };
  cls.NotifyEvents["OnChange"] = field(&TNorvaFormControl::SetOnChange);
  cls.NotifyEvents["OnEnter"] = field(&TNorvaFormControl::SetOnEnter);
  cls.NotifyEvents["OnExit"] = field(&TNorvaFormControl::SetOnExit);
  cls.NotifyEvents["OnInputClick"] = field(&TNorvaFormControl::SetOnInputClick);
  auto key = [](void (TNorvaFormControl::*set)(TNorvaKeyEvent)) {
    return BindEvent(&TNorvaHandlerTable::Key, [set](TNorvaControl& c, TNorvaForm& form, TNorvaKeyMethod m) {
      if (auto* f = dynamic_cast<TNorvaFormControl*>(&c))
        (f->*set)([&form, m](TNorvaControl* s, int& k, int shift) { m(form, s, k, shift); });
    });
  };
  cls.Events["OnKeyDown"] = key(&TNorvaFormControl::SetOnKeyDown);
  cls.Events["OnKeyUp"] = key(&TNorvaFormControl::SetOnKeyUp);
  cls.Events["OnKeyPress"] =
      BindEvent(&TNorvaHandlerTable::KeyPress, [](TNorvaControl& c, TNorvaForm& form, TNorvaKeyPressMethod m) {
        if (auto* f = dynamic_cast<TNorvaFormControl*>(&c))
          f->SetOnKeyPress([&form, m](TNorvaControl* s, char& k) { m(form, s, k); });
      });
  return cls;
}

void RegisterControlClass(const std::string& className, TNorvaControlClass cls) {
  std::lock_guard<std::mutex> g(ClassLock());
  // Registering a name again replaces the class stored under it.
  ControlClasses()[className] = std::move(cls);
}

void RegisterComponentClass(const std::string& className, TNorvaComponentClass cls) {
  std::lock_guard<std::mutex> g(ClassLock());
  ComponentClasses()[className] = std::move(cls);
}

const TNorvaControlClass* FindControlClass(const std::string& className) {
  std::lock_guard<std::mutex> g(ClassLock());
  auto it = ControlClasses().find(className);
  // Entries are never erased: the pointer stays valid after the lock.
  return it == ControlClasses().end() ? nullptr : &it->second;
}

// The order of steps matters: controls must exist before ActiveControl is resolved. Components
// come before controls, so LoadControls can skip them.
void LoadStoredForm(TNorvaForm& form, const TStoredObject& stored, const TNorvaHandlerTable& handlers) {
  form.SetName(stored.name);
  form.JSForm()->SetName(stored.name);
  TStoredRefs events, rest;
  SplitEvents(stored.properties, events, rest);
  // Built once per process; a function-local static is initialised once even when threads race.
  static const TPublishedProperties<TNorvaForm> properties = FormProperties();
  for (const auto* property : rest) properties.ApplyOne(form, property->first, property->second, stored.name);
  for (const auto* event : events) {
    const auto& [name, value] = *event;
    const std::string method = value.AsString();
    const std::string where = stored.name + "." + name;
    const std::string lower = Lower(name);
    if (lower == "onajaxevent") {
      auto it = handlers.Ajax.find(method);
      if (it == handlers.Ajax.end()) Fail(where, "Handler " + method + " not found");
      TNorvaAjaxMethod m = it->second;
      form.OnAjaxEvent = [&form, m](TNorvaControl* s, const std::string& e, const TNorvaStrings& p) {
        m(form, s, e, p);
      };
      continue;
    }
    if (lower == "onkeydown" || lower == "onkeyup") {
      auto it = handlers.Key.find(method);
      if (it == handlers.Key.end()) Fail(where, "Handler " + method + " not found");
      TNorvaKeyMethod m = it->second;
      (lower == "onkeydown" ? form.OnKeyDown : form.OnKeyUp) = [m](TNorvaForm* f, int& key, int shift) {
        m(*f, f->JSForm(), key, shift);
      };
      continue;
    }
    if (lower == "onkeypress") {
      auto it = handlers.KeyPress.find(method);
      if (it == handlers.KeyPress.end()) Fail(where, "Handler " + method + " not found");
      TNorvaKeyPressMethod m = it->second;
      form.OnKeyPress = [m](TNorvaForm* f, char& key) { m(*f, f->JSForm(), key); };
      continue;
    }
    // Maps each form notify event to the member that stores it; any other name gives nullptr and
    // fails.
    TNorvaFormNotify* slot = lower == "onshow"           ? &form.OnShow
                             : lower == "onready"        ? &form.OnReady
                             : lower == "oncreate"       ? &form.OnCreate
                             : lower == "onbeforeshow"   ? &form.OnBeforeShow
                             : lower == "onaftershow"    ? &form.OnAfterShow
                             : lower == "onactivate"     ? &form.OnActivate
                             : lower == "ondeactivate"   ? &form.OnDeactivate
                             : lower == "onresize"       ? &form.OnResize
                             : lower == "ondestroy"      ? &form.OnDestroy
                             : lower == "onsessionidle"  ? &form.OnSessionIdle
                             : lower == "onscreenresize" ? &form.OnScreenResize
                             : lower == "onsubmit"       ? &form.OnSubmit
                             : lower == "oncancel"       ? &form.OnCancel
                                                         : nullptr;
    if (!slot) Fail(where, "Property " + name + " does not exist");
    auto it = handlers.Notify.find(method);
    if (it == handlers.Notify.end()) Fail(where, "Handler " + method + " not found");
    TNorvaNotifyMethod m = it->second;
    *slot = [m](TNorvaForm* f) { m(*f, f->JSForm()); };
  }
  LoadComponents(form, stored.children);
  LoadControls(form, *form.JSForm(), stored.children, handlers);
  for (const auto* property : rest) {
    const auto& [name, value] = *property;
    if (name != "ActiveControl") continue;
    // Searches every component of the form by name; a later match overrides an earlier one. A
    // component that is not a control gives nullptr from AsControl and fails.
    TNorvaControl* active = nullptr;
    for (TNorvaGUIBaseComponent* c : form.Components())
      if (c->Name() == value.AsString()) active = c->AsControl();
    if (!active) Fail(stored.name + "." + name, "Invalid property value " + value.AsString());
    form.SetActiveControl(active);
  }
}

namespace {

// Every session creates its forms from the same stored text, so each text is
// parsed once. The text is kept beside its parse and compared on every use: a
// resource registered anew under the same name (tests do that) is parsed anew.
std::shared_ptr<const TStoredObject> ParsedStoredForm(const std::string& className, std::string_view text) {
  struct TEntry {
    std::string Text;
    std::shared_ptr<const TStoredObject> Parsed;
  };
  static std::mutex lock;
  static std::map<std::string, TEntry> cache;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = cache.find(className);
    if (it != cache.end() && it->second.Text == text) return it->second.Parsed;
  }
  // Parsed outside the lock: two sessions may parse the same text at once,
  // and either result serves.
  auto parsed = std::make_shared<const TStoredObject>(ParseStoredResource(text));
  std::lock_guard<std::mutex> g(lock);
  cache[className] = TEntry{std::string(text), parsed};
  return parsed;
}

}  // namespace

// The class is copied under the lock so the lock is not held during parsing and loading. OnCreate
// fires only after the whole tree is loaded, so it can reach every control.
std::unique_ptr<TNorvaForm> CreateNorvaForm(const std::string& className, const TNorvaFormSettings& settings) {
  TNorvaFormClass cls;
  {
    std::lock_guard<std::mutex> g(ClassLock());
    auto it = FormClasses().find(className);
    if (it == FormClasses().end()) throw EStoredResourceError("Class " + className + " not found");
    cls = it->second;
  }
  const std::shared_ptr<const TStoredObject> stored = ParsedStoredForm(className, FindEmbeddedResource(className));
  // Without a Create factory, a plain TNorvaForm is made.
  std::unique_ptr<TNorvaForm> form(cls.Create ? cls.Create(settings) : new TNorvaForm(className, settings));
  LoadStoredForm(*form, *stored, cls.Handlers);
  if (form->OnCreate) form->OnCreate(form.get());
  return form;
}

// FirstForm is true when the application has no forms yet. Without an application object it falls
// back to mainForm. The main module's title overrides the module's title only when it is not blank
// after trimming.
TNorvaFormSettings SessionFormSettings(TNorvaGUISession& session, const std::string& className, bool mainForm) {
  TNorvaFormSettings s;
  const TNorvaGUIServerModule& module = session.Module();
  TNorvaSessionApplication* application = session.Application();
  const TNorvaGUIApplication* app = application ? application->ApplicationObject() : nullptr;
  s.MainForm = mainForm;
  // The form that registers the client information and the key handling:
  // the first one the application creates (the login form when there is one).
  s.FirstForm = app ? app->Forms().empty() : mainForm;
  s.LoginForm = !mainForm && className == ApplicationClasses().LoginFormClass;
  s.PageMode = mainForm && module.MainFormDisplayMode() == TNorvaMainFormDisplayMode::mfPage;
  s.BGColor = module.BGColor();
  s.IdleTimeoutSecs = module.IdleTimeoutSecs();
  s.Title = module.Title();
  if (app) {
    s.ViewportWidth = app->BrowserFacts().ScreenWidth;
    s.ViewportHeight = app->BrowserFacts().ScreenHeight;
  }
  if (const TNorvaGUIMainModule* mm = application ? application->MainModule() : nullptr) {
    if (!httptext::Trim(mm->Title()).empty()) s.Title = mm->Title();
    s.RightToLeft = mm->RTL();
    s.ConstrainForms = mm->ConstrainForms();
    s.LessSafeSync = mm->SynchronousOptions() == TNorvaSynchronousOption::syncLessSafe;
    s.BackgroundUrl = mm->Background().ImageUrl();
    s.BackgroundFit = mm->Background().Fit;
    s.DocumentKeyOptions = mm->DocumentKeyOptionsScript();
    s.NavigateKeys = mm->NavigateKeys();
    s.MonitoredKeys = mm->MonitoredKeys();
  }
  std::string path = session.FBasePath;
  // An empty base path becomes "/".
  s.AppPath = path.empty() ? "/" : path;
  return s;
}

// Name and main are read before cls is moved into the registry. The factory captures them by
// value.
void RegisterNorvaFormClass(TNorvaFormClass cls) {
  const std::string name = cls.ClassName;
  const bool main = cls.MainFormClass;
  {
    std::lock_guard<std::mutex> g(ClassLock());
    FormClasses()[name] = std::move(cls);
  }
  RegisterFormClass(name, [name, main](TNorvaGUISession& session) -> std::unique_ptr<TNorvaFormHost> {
    std::unique_ptr<TNorvaForm> form = CreateNorvaForm(name, SessionFormSettings(session, name, main));
    // What the form receives for the session: viewport size, client
    // information, and the page being closed.
    form->SessionEvent = [&session](const std::string& event, const TNorvaStrings& params) {
      TNorvaSessionApplication* app = session.Application();
      if (!app) return;
      TNorvaGUIApplication* object = app->ApplicationObject();
      if (event == "bclose")
        app->BrowserClosed(session);
      else if (event == "cinfo" && object)
        object->ReadClientInfo(params.Values("ci"));
      else if (event == "uresize" && object)
        object->ViewportResized(params.GetParam("w").AsInteger(0), params.GetParam("h").AsInteger(0));
    };
    // A closed form is freed by the application at the end of the request.
    form->Release = [&session](TNorvaForm* closed) {
      TNorvaSessionApplication* app = session.Application();
      // Does nothing when there is no application object.
      if (TNorvaGUIApplication* object = app ? app->ApplicationObject() : nullptr) object->ReleaseForm(closed);
    };
    form->ErrorReport = [&session](const std::string& component, std::exception_ptr error) {
      // Rethrows only to read the message. Errors that do not derive from std::exception are
      // logged as "unknown error".
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        session.AddErrorLine(component + ": " + e.what());
      } catch (...) {
        session.AddErrorLine(component + ": unknown error");
      }
    };
    return form;
  });
}

}  // namespace norva
