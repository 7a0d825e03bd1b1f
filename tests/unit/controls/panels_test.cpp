/*
 * Checks the panel family (panel, simple panel, group box, plain container) by rendering through
 * its own fixture rather than the shared controls fixture. The session and its binding are
 * members, and SetUp recreates the form for every test. Add creates a control owned by the form
 * and parents it to the JS form unless another parent is given. Render asks the form to render and
 * finalizes Session.Response into script. Next clears that response so later checks see only the
 * statements that follow, which is how the tests separate a first render from the updates sent
 * after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/panels.h"
#include "script/form.h"
#include "script/form_loader.h"
#include "session/current_session_binding.h"
#include "session/ext_thread.h"

namespace norva {
namespace {

class PanelsTest : public ::testing::Test {
protected:
  // Declared before Binding, so the session already exists when Binding is constructed with its
  // address. Members are destroyed in reverse order, so the session also outlives the binding.
  TExtThread Session;
  TCurrentSessionBinding Binding{&Session};
  std::unique_ptr<TNorvaForm> Form;

  void SetUp() override {
    // The form's class name TPanelForm matches the class of the stored resource loaded in the last
    // test.
    Form = std::make_unique<TNorvaForm>("TPanelForm", TNorvaFormSettings{});
    Form->SetName("PanelForm");
    Form->JSForm()->SetName("PanelForm");
  }
  template <class T>
  T* Add(const std::string& name, TNorvaControl* parent = nullptr) {
    auto* c = new T(Form.get());
    c->SetName(name);
    c->SetParent(parent ? parent : Form->JSForm());
    return c;
  }
  std::string Render() {
    Form->Render();
    // FinalizeScript is applied to the whole response gathered since the last Next, not only to
    // this render.
    return Session.FinalizeScript(Session.Response);
  }
  void Next() { Session.Response.clear(); }
};

// With server alignment the layout text is ignored and the class's own "absolute" is written. With
// client alignment the text is trimmed and lower-cased ("  FIT " gives "fit"), an object literal
// is kept as it is, table gains its columns and a full-width style, and Align is folded into the
// type object.
TEST_F(PanelsTest, LayoutConfiguration) {
  struct Row {
    const char* layout;
    bool client;
    std::string align;
    int columns;
    const char* expected;
  };
  const Row rows[] = {
      {"fit", false, "", 0, "\"absolute\""},  // server alignment: the class's own layout
      {"  FIT ", true, "", 0, "\"fit\""},
      {"{type:\"hbox\",align:\"middle\"}", true, "", 0, "{type:\"hbox\",align:\"middle\"}"},
      {"table", true, "", 3, "{type:\"table\",columns:3,tableAttrs:{style:{width:\"100%\"}}}"},
      {"vbox", true, "stretch", 0, "{type:\"vbox\",align:\"stretch\"}"},
      {"", true, "", 0, ""},
  };
  for (const Row& r : rows) {
    auto* panel = Add<TNorvaPanel>("P");
    panel->SetLayout(r.layout);
    panel->SetParentAlignmentControl(false);
    panel->SetAlignmentControl(r.client ? TNorvaAlignmentControl::norvaAlignmentClient
                                        : TNorvaAlignmentControl::norvaAlignmentServer);
    panel->LayoutAttribs().Align = r.align;
    panel->LayoutAttribs().Columns = r.columns;
    EXPECT_EQ(panel->LayoutConfigText(), r.expected) << r.layout;
    // Deleted at the end of each row, so the next row's panel, also named P, is built fresh.
    delete panel;
  }
  // The plain container base has no layout of its own.
  TNorvaContainer bare(Form.get(), "Ext.container.Container", 10, 10);
  EXPECT_EQ(bare.LayoutConfigText(), "");
}

TEST_F(PanelsTest, PanelConfigurationAndItsChildren) {
  auto* panel = Add<TNorvaPanel>("Panel1");
  panel->SetBounds(10, 20, 200, 100);
  panel->SetCaption("Say \"hi\"");
  // The color is read in blue-green-red order: 0xFF0000 becomes #0000FF, while 0x00FF00 later
  // stays #00FF00.
  panel->SetColor(0xFF0000);  // blue, on the body
  auto* inner = Add<TNorvaSimplePanel>("Inner", panel);
  inner->SetBounds(1, 2, 30, 40);
  auto* empty = Add<TNorvaPanel>("Empty");
  empty->SetTitleVisible(true);
  const std::string text = Render();
  const std::string p = panel->MainName(), i = inner->MainName(), e = empty->MainName();
  // The inner simple panel writes no caption HTML, and its bounds become width, height, x and y.
  EXPECT_NE(text.find(" " + i + "=new Ext.panel.Panel({id:\"" + i +
                      "_id\",layout:\"absolute\",border:false,width:30,height:40,x:1,y:2});"),
            std::string::npos)
      << text;
  // The caption goes into an HTML table cell. < and > are written as \x3C and \x3E and the quotes
  // are escaped, and the child's name is listed under items.
  EXPECT_NE(text.find(" " + p + "=new Ext.panel.Panel({id:\"" + p +
                      "_id\",bodyBorder:false,html:\"\\x3Ctable border=\\\"0\\\" width=\\\"100%\\\" "
                      "height=\\\"100%\\\"\\x3E\\x3Ctr\\x3E\\x3Ctd id=\\\"" +
                      p +
                      "_id_td\\\" style=\\\";text-align:center\\\"\\x3ESay \\\"hi\\\""
                      "\\x3C/td\\x3E\\x3C/tr\\x3E\\x3C/table\\x3E\","
                      "header:false,items:[" +
                      i +
                      "],bodyStyle:\"background-color:#0000FF\",layout:\"absolute\",width:200,height:100,x:10,"
                      "y:20});"),
            std::string::npos)
      << text;
  // A child's constructor must come before its parent's, since the parent's items list names it.
  EXPECT_LT(text.find(" " + i + "=new"), text.find(" " + p + "=new"));
  // Empty caption: empty html; a visible title without text shows a blank.
  EXPECT_NE(text.find(" " + e + "=new Ext.panel.Panel({id:\"" + e +
                      "_id\",bodyBorder:false,html:\"\",title:\"&nbsp;\",headerPosition:\"top\",layout:\"absolute\","),
            std::string::npos)
      << text;
  // Cleared so the expected text below is exactly the three updates.
  Next();
  panel->SetCaption("");
  panel->SetAlignment(TAlignment::taLeftJustify);  // no caption cell any more: nothing
  panel->SetColor(0x00FF00);
  panel->SetTitle("T");
  // AfterEvent, not Render, sends the changes: update("") for the empty caption, setBodyProp for
  // the color and setTitle for the title, in that order.
  Form->AfterEvent();
  EXPECT_EQ(Session.FinalizeScript(Session.Response),
            p + ".update(\"\");" + p + ".setBodyProp(\"background-color\",\"#00FF00\");" + p + ".setTitle(\"T\");");
}

// A collapsible panel inside an accordion writes none of the collapse settings. It had no bounds
// set and is written with width 256 and height 128.
TEST_F(PanelsTest, CollapsiblePanels) {
  auto* accordion = Add<TNorvaPanel>("Accordion");
  accordion->SetLayout("accordion");
  accordion->SetParentAlignmentControl(false);
  accordion->SetAlignmentControl(TNorvaAlignmentControl::norvaAlignmentClient);
  auto* inAccordion = Add<TNorvaPanel>("Inner", accordion);
  inAccordion->SetCollapsible(true);
  auto* panel = Add<TNorvaPanel>("Panel1");
  panel->SetCollapsible(true);
  panel->SetCollapsed(true);
  // With the title at the left, the expected config holds headerPosition "left" and
  // collapseDirection RIGHT.
  panel->SetTitlePosition(TTitlePosition::tpLeft);
  std::string text = Render();
  const std::string a = inAccordion->MainName(), p = panel->MainName();
  EXPECT_NE(text.find(" " + a + "=new Ext.panel.Panel({id:\"" + a +
                      "_id\",bodyBorder:false,html:\"\",width:256,height:128});"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" " + p + "=new Ext.panel.Panel({id:\"" + p +
                      "_id\",bodyBorder:false,html:\"\",title:\"&nbsp;\",expandToolText:\"\",collapseToolText:\"\","
                      "collapsible:true,collapseDirection:Ext.Component.DIRECTION_RIGHT,headerPosition:\"left\","),
            std::string::npos)
      << text;
  // Server-aligned parent: collapsed after creation, and both listeners.
  EXPECT_NE(text.find(p + ".sizeLocked=true;" + p + ".collapse();"), std::string::npos) << text;
  // The expand and collapse listeners post the browser's size as w and h.
  EXPECT_NE(text.find("Ext.xR(\"w=\"+P0.getWidth()+\"&h=\"+P0.getHeight()+\"\"+_gv_("), std::string::npos) << text;
  EXPECT_NE(text.find(p + ".on(\"expand\","), std::string::npos) << text;
  Next();
  int expanded = 0;
  panel->OnExpand = [&](TNorvaControl*) { ++expanded; };
  // An expand from the browser with w=210 and h=90 calls OnExpand once and clears Collapsed. It
  // also takes 210 by 90 as the panel's size and sends only sizeLocked=false back.
  panel->ProcessEvent(panel->MainObject(), "expand", TNorvaStrings({"w=210", "h=90"}));
  EXPECT_EQ(expanded, 1);
  EXPECT_FALSE(panel->Collapsed());
  EXPECT_EQ(panel->Width(), 210);
  EXPECT_EQ(panel->Height(), 90);
  EXPECT_EQ(Session.FinalizeScript(Session.Response), p + ".sizeLocked=false;");
}

// The child's bounds 20, 30 are written as x:10, y:15, shifted by 10 and 15 for the group box
// frame.
TEST_F(PanelsTest, GroupBoxOffsetsItsChildrenByItsFrame) {
  auto* group = Add<TNorvaGroupBox>("Group1");
  group->SetCaption("Options");
  auto* child = Add<TNorvaSimplePanel>("Child", group);
  child->SetBounds(20, 30, 50, 50);
  const std::string text = Render();
  const std::string g = group->MainName(), c = child->MainName();
  EXPECT_NE(text.find("_id\",layout:\"absolute\",border:false,width:50,height:50,x:10,y:15});"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" " + g + "=new Ext.form.FieldSet({id:\"" + g + "_id\",title:\"Options\",items:[" + c +
                      "],layout:\"absolute\","),
            std::string::npos)
      << text;
}

// Only RegisterNorvaPanelClasses is called here, and it is enough to load both classes. 'VBox' is
// stored lower-cased, and the group box nested in the text becomes the panel's child, so the form
// itself has one child.
TEST_F(PanelsTest, PanelClassesLoadFromAStoredForm) {
  RegisterNorvaPanelClasses();
  const TStoredObject stored = ParseStoredResource(R"(object PanelForm: TPanelForm
  object Panel1: TNorvaPanel
    Caption = 'x'
    Layout = 'VBox'
    AlignmentControl = norvaAlignmentClient
    ParentAlignmentControl = False
    object Group1: TNorvaGroupBox
      Caption = 'g'
    end
  end
end)");
  LoadStoredForm(*Form, stored, TNorvaHandlerTable{});
  ASSERT_EQ(Form->JSForm()->Children().size(), 1u);
  auto* panel = dynamic_cast<TNorvaPanel*>(Form->JSForm()->Children()[0]);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->Caption(), "x");
  EXPECT_EQ(panel->Layout(), "vbox");
  EXPECT_EQ(panel->LayoutConfigText(), "\"vbox\"");
  ASSERT_EQ(panel->Children().size(), 1u);
  EXPECT_EQ(dynamic_cast<TNorvaGroupBox*>(panel->Children()[0])->Caption(), "g");
}

}  // namespace
}  // namespace norva
