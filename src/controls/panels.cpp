/*
 * Implements the panel, simple panel and group box controls and registers them for stored forms.
 * The panel can show a caption as an html table in its body and a header with a title and a
 * collapse tool. BuildConfig builds the desktop settings and attaches the collapse and expand
 * listeners. When the server aligns the children, a panel that starts collapsed is collapsed in
 * CreationFollowUp instead. Collapse and expand events bring back the new size, which the server
 * adopts before it calls OnCollapse or OnExpand. Registration gives each class the shared
 * container properties plus its own.
 */
#include "controls/panels.h"

#include "script/form_loader.h"
#include "script/js_encode.h"
#include "session/ext_thread.h"

namespace norva {

namespace {

// Anything other than left or right justify, including the centered case, maps to center.
const char* AlignmentCSS(TAlignment a) {
  switch (a) {
    case TAlignment::taLeftJustify:
      return "left";
    case TAlignment::taRightJustify:
      return "right";
    default:
      return "center";
  }
}

// A default direction resolves to the side opposite the header, then maps to the Ext JS constant;
// for example, cdDefault with the title on the left gives DIRECTION_RIGHT.
const char* DirectionExpression(TCollapseDirection d, TTitlePosition p) {
  if (d == TCollapseDirection::cdDefault) {
    switch (p) {
      case TTitlePosition::tpTop:
        d = TCollapseDirection::cdBottom;
        break;
      case TTitlePosition::tpLeft:
        d = TCollapseDirection::cdRight;
        break;
      case TTitlePosition::tpRight:
        d = TCollapseDirection::cdLeft;
        break;
      case TTitlePosition::tpBottom:
        d = TCollapseDirection::cdTop;
        break;
    }
  }
  switch (d) {
    case TCollapseDirection::cdTop:
      return "Ext.Component.DIRECTION_TOP";
    case TCollapseDirection::cdLeft:
      return "Ext.Component.DIRECTION_LEFT";
    case TCollapseDirection::cdRight:
      return "Ext.Component.DIRECTION_RIGHT";
    // cdBottom, and any value that no case names, yields DIRECTION_BOTTOM.
    default:
      return "Ext.Component.DIRECTION_BOTTOM";
  }
}

const char* TitlePositionText(TTitlePosition p) {
  switch (p) {
    case TTitlePosition::tpLeft:
      return "left";
    case TTitlePosition::tpRight:
      return "right";
    case TTitlePosition::tpBottom:
      return "bottom";
    default:
      return "top";
  }
}

}  // namespace

// --- panel ----------------------------------------------------------------------------------

TNorvaCustomPanel::TNorvaCustomPanel(TNorvaGUIBaseComponent* owner)
    : TNorvaCustomContainerPanel(owner, "Ext.panel.Panel") {}

bool TNorvaCustomPanel::ParentAlignsOnClient() const {
  // True only when a parent exists and leaves alignment to the browser; a panel without a parent
  // counts as server aligned.
  return Parent() && Parent()->EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentClient;
}

std::string TNorvaCustomPanel::CaptionHtml() {
  // An empty caption gives empty html, so no table is sent.
  if (FCaption.empty()) return std::string();
  // The body cell carries the font and the text alignment. The caption goes
  // in as it is: the whole html is encoded once as a script text where it is
  // sent.
  const std::string font = Font() && Font()->Size != 0 ? Font()->CSSText() : std::string();
  // The cell id is built from the main name so that SetAlignment can find the cell in the page;
  // for example, main name P1 gives P1_id_td.
  return "<table border=\"0\" width=\"100%\" height=\"100%\"><tr><td id=\"" + MainName() + "_id_td\" style=\"" + font +
         ";text-align:" + AlignmentCSS(FAlignment) + "\">" + FCaption + "</td></tr></table>";
}

void TNorvaCustomPanel::ApplyFont(const TNorvaFont& font, bool configuring) {
  TNorvaCustomContainerPanel::ApplyFont(font, configuring);
  // Only a visible, non-empty caption is rebuilt, because its font style sits inside the body
  // html.
  if (!configuring && FShowCaption && !FCaption.empty()) JSHelper().CallMethod("update", {CaptionHtml()});
}

void TNorvaCustomPanel::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  // Rewrites the whole body html, since the caption lives inside the table that CaptionHtml
  // builds.
  if (Rendered() && FShowCaption) JSHelper().CallMethod("update", {CaptionHtml()});
}

void TNorvaCustomPanel::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  // Changes only the cell's style in the page, found by the id CaptionHtml gave it, so the body is
  // not rebuilt.
  if (Rendered() && FShowCaption && !FCaption.empty())
    CheckSession().JSCode("document.getElementById(\"" + MainName() + "_id_td\").style.textAlign=\"" + AlignmentCSS(v) +
                          "\";");
}

void TNorvaCustomPanel::SetTitle(const std::string& v) {
  if (v == FTitle) return;
  FTitle = v;
  if (Rendered()) JSHelper().CallMethod("setTitle", {v});
}

void TNorvaCustomPanel::SetCollapsed(bool v) {
  if (v == FCollapsed) return;
  FCollapsed = v;
  if (!Rendered()) return;
  // The size lock is set before the call and is released when the collapse or expand event comes
  // back in RunListener.
  JSHelper().SetProperty("sizeLocked", {v});
  JSHelper().CallMethod(v ? "collapse" : "expand");
}

void TNorvaCustomPanel::BuildConfig() {
  // The header, caption and collapse items belong to the desktop toolkit.
  if (!MobileSession()) BuildDesktopConfig();
  TNorvaCustomContainerPanel::BuildConfig();
  const bool accordion = Parent() && Parent()->EffectiveLayout() == "accordion";
  if (FCollapsible && !accordion && !MobileSession()) {
    // When the server places the children, both listeners are always attached so the new size gets
    // back; otherwise they are attached only for a set handler.
    const bool serverAligned = !ParentAlignsOnClient();
    if (serverAligned || OnCollapse) AttachListener("collapse");
    if (serverAligned || OnExpand) AttachListener("expand");
  }
}

void TNorvaCustomPanel::BuildDesktopConfig() {
  TNorvaJSHelper& h = JSHelper();
  h.SetConfig("bodyBorder", {false});
  if (FShowCaption) h.SetConfig("html", {CaptionHtml()});
  const bool accordion = Parent() && Parent()->EffectiveLayout() == "accordion";
  // In an accordion layout the header settings are left out.
  if (!accordion) {
    if (FTitleVisible || FCollapsible) {
      // Used only when the title is empty; a non-empty title is set further down instead.
      if (FTitle.empty()) h.SetConfig("title", {"&nbsp;"});
      if (FCollapsible) {
        h.SetConfig("expandToolText", {""});
        h.SetConfig("collapseToolText", {""});
        h.SetConfig("collapsible", {true});
        h.SetConfigRaw("collapseDirection", DirectionExpression(FCollapseDirection, FTitlePosition));
      }
      h.SetConfig("headerPosition", {TitlePositionText(FTitlePosition)});
    } else {
      // With neither a title nor a collapse tool wanted, the header is turned off.
      h.SetConfig("header", {false});
    }
  }
  if (!FTitle.empty()) {
    h.SetConfig("title", {FTitle});
    h.SetConfig("titleAlign", {AlignmentCSS(FTitleAlign)});
  }
  if (FCollapsible && FCollapsed) {
    // A browser-aligned parent can create the panel already collapsed; with server alignment the
    // collapse runs after creation, in CreationFollowUp, under a size lock.
    if (ParentAlignsOnClient())
      h.SetConfig("collapsed", {true});
    else
      FCollapseAfterCreation = true;
  }
}

void TNorvaCustomPanel::CreationFollowUp() {
  if (FCollapseAfterCreation) {
    // Cleared first so the deferred collapse runs only once.
    FCollapseAfterCreation = false;
    // Locks the size as SetCollapsed does, until the collapse event reports the new size.
    JSHelper().SetProperty("sizeLocked", {true});
    JSHelper().CallMethod("collapse");
  }
  TNorvaCustomContainerPanel::CreationFollowUp();
}

void TNorvaCustomPanel::ConfigColor(const std::string& css) {
  // The color goes on the panel body rather than its frame.
  JSHelper().SetConfig("bodyStyle", {"background-color:" + css});
}

void TNorvaCustomPanel::SendColor(const std::string& css) {
  JSHelper().CallMethod("setBodyProp", {"background-color", css});
}

TJSValues TNorvaCustomPanel::ListenerParams(const std::string& event) const {
  // The browser reports the panel's size after the change as w and h.
  if (event == "collapse" || event == "expand") return {"w", "%0.getWidth()", "h", "%0.getHeight()"};
  return TNorvaCustomContainerPanel::ListenerParams(event);
}

void TNorvaCustomPanel::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "collapse" && event != "expand") {
    TNorvaCustomContainerPanel::RunListener(event, params);
    return;
  }
  // Releases the size lock set by SetCollapsed or CreationFollowUp.
  JSHelper().SetProperty("sizeLocked", {false});
  const int w = params.GetParam("w").AsInteger(-1);
  const int h = params.GetParam("h").AsInteger(-1);
  // Absent sizes read as -1 and leave the bounds unchanged; for example, w=200 and h=25 make the
  // panel 200 by 25 at its current place.
  if (w >= 0 && h >= 0) SetBounds(Left(), Top(), w, h);
  // Stored directly rather than through SetCollapsed, so nothing is sent back to the browser.
  FCollapsed = event == "collapse";
  TNorvaNotifyEvent& handler = FCollapsed ? OnCollapse : OnExpand;
  if (handler) handler(this);
}

// --- simple panel ---------------------------------------------------------------------------

TNorvaSimplePanel::TNorvaSimplePanel(TNorvaGUIBaseComponent* owner)
    : TNorvaCustomContainerPanel(owner, "Ext.panel.Panel") {}

void TNorvaSimplePanel::BuildConfig() {
  TNorvaCustomContainerPanel::BuildConfig();
  if (!FBorder) JSHelper().SetConfig("border", {false});
}

void TNorvaSimplePanel::ConfigColor(const std::string& css) {
  JSHelper().SetConfig("bodyStyle", {"background-color:" + css});
}

void TNorvaSimplePanel::SendColor(const std::string& css) {
  JSHelper().CallMethod("setBodyProp", {"background-color", css});
}

// --- group box --------------------------------------------------------------------------------

TNorvaGroupBox::TNorvaGroupBox(TNorvaGUIBaseComponent* owner) : TNorvaContainer(owner, "Ext.form.FieldSet", 185, 105) {
  // The group box starts with the absolute layout; a stored Layout property can replace it.
  SetLayout("absolute");
}

void TNorvaGroupBox::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  if (Rendered()) JSHelper().CallMethod("setTitle", {v});
}

void TNorvaGroupBox::BuildConfig() {
  if (!FCaption.empty()) JSHelper().SetConfig("title", {FCaption});
  TNorvaContainer::BuildConfig();
}

// --- registration -------------------------------------------------------------------------------

void RegisterNorvaPanelClasses() {
  // Properties shared by all three classes; each setter maps a stored value onto the container.
  auto containerProperties = [](TNorvaControlClass& cls) {
    AddProperty<TNorvaContainer>(cls, "Layout",
                                 [](TNorvaContainer& c, const TStoredValue& v) { c.SetLayout(v.AsString()); });
    AddProperty<TNorvaContainer>(cls, "AutoScroll",
                                 [](TNorvaContainer& c, const TStoredValue& v) { c.SetAutoScroll(v.AsBoolean()); });
    AddProperty<TNorvaContainer>(cls, "LayoutAttribs.Align", [](TNorvaContainer& c, const TStoredValue& v) {
      c.LayoutAttribs().Align = v.AsString();
    });
    AddProperty<TNorvaContainer>(cls, "LayoutAttribs.Pack", [](TNorvaContainer& c, const TStoredValue& v) {
      c.LayoutAttribs().Pack = v.AsString();
    });
    AddProperty<TNorvaContainer>(cls, "LayoutAttribs.Columns", [](TNorvaContainer& c, const TStoredValue& v) {
      c.LayoutAttribs().Columns = static_cast<int>(v.AsInteger());
    });
    AddProperty<TNorvaContainer>(cls, "AlignmentControl", [](TNorvaContainer& c, const TStoredValue& v) {
      // Any stored text other than norvaAlignmentClient selects server alignment.
      c.SetAlignmentControl(v.AsString() == "norvaAlignmentClient" ? TNorvaAlignmentControl::norvaAlignmentClient
                                                                   : TNorvaAlignmentControl::norvaAlignmentServer);
    });
    AddProperty<TNorvaContainer>(cls, "ParentAlignmentControl", [](TNorvaContainer& c, const TStoredValue& v) {
      c.SetParentAlignmentControl(v.AsBoolean());
    });
  };
  // Each class starts from ControlClassBase, gets a factory and its properties, and is then
  // registered under its name.
  TNorvaControlClass panel = ControlClassBase();
  // The panel class creates a TNorvaPanel, and its own properties are set through the
  // TNorvaCustomPanel interface.
  panel.Create = [](TNorvaGUIBaseComponent* owner) { return new TNorvaPanel(owner); };
  containerProperties(panel);
  AddProperty<TNorvaCustomPanel>(panel, "Caption",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetCaption(v.AsString()); });
  AddProperty<TNorvaCustomPanel>(panel, "Title",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetTitle(v.AsString()); });
  AddProperty<TNorvaCustomPanel>(panel, "ShowCaption",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetShowCaption(v.AsBoolean()); });
  AddProperty<TNorvaCustomPanel>(panel, "TitleVisible",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetTitleVisible(v.AsBoolean()); });
  AddProperty<TNorvaCustomPanel>(panel, "Collapsible",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetCollapsible(v.AsBoolean()); });
  AddProperty<TNorvaCustomPanel>(panel, "Collapsed",
                                 [](TNorvaCustomPanel& p, const TStoredValue& v) { p.SetCollapsed(v.AsBoolean()); });
  // A handler is bound only when the created control is a TNorvaCustomPanel; for other controls it
  // is ignored.
  panel.NotifyEvents["OnCollapse"] = [](TNorvaControl& c, TNorvaNotifyEvent h) {
    if (auto* p = dynamic_cast<TNorvaCustomPanel*>(&c)) p->OnCollapse = std::move(h);
  };
  panel.NotifyEvents["OnExpand"] = [](TNorvaControl& c, TNorvaNotifyEvent h) {
    if (auto* p = dynamic_cast<TNorvaCustomPanel*>(&c)) p->OnExpand = std::move(h);
  };
  RegisterControlClass("TNorvaPanel", std::move(panel));

  TNorvaControlClass simple = ControlClassBase();
  simple.Create = [](TNorvaGUIBaseComponent* owner) { return new TNorvaSimplePanel(owner); };
  containerProperties(simple);
  AddProperty<TNorvaSimplePanel>(simple, "Border",
                                 [](TNorvaSimplePanel& p, const TStoredValue& v) { p.SetBorder(v.AsBoolean()); });
  RegisterControlClass("TNorvaSimplePanel", std::move(simple));

  TNorvaControlClass group = ControlClassBase();
  group.Create = [](TNorvaGUIBaseComponent* owner) { return new TNorvaGroupBox(owner); };
  containerProperties(group);
  AddProperty<TNorvaGroupBox>(group, "Caption",
                              [](TNorvaGroupBox& g, const TStoredValue& v) { g.SetCaption(v.AsString()); });
  RegisterControlClass("TNorvaGroupBox", std::move(group));
}

}  // namespace norva
