/*
 * Tests the server-side control layer: free helpers that turn colours, border styles and cursor
 * numbers into CSS, and the JavaScript a form of test controls writes into its response. Each
 * ControlTest builds a fresh form, adds controls through the fixture's Add, then calls Render or
 * AfterEvent and reads the finished response with Final. NextResponse starts a new buffer, so
 * later checks see only what later steps sent. The cases cover owner and parent rules, the first
 * rendering and its declaration order, property changes sent as calls, size constraints, tab
 * numbering, error reports, destruction, late children, listeners, and configuration that depends
 * on alignment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "form_fixtures.h"
#include "server/exceptions.h"

namespace norva::testing {
namespace {

// Counts the occurrences of part in text.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping matches count: "aaa" holds "aa"
  // twice.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ControlFreeHelpers, ColoursBordersAndCursors) {
  EXPECT_EQ(ColorToCSS(clNone), "none");
  EXPECT_EQ(ColorToCSS(clTransparent), "rgba(0,0,0,0)");
  // Colours are 0x00BBGGRR, so 0x123456 gives RR=56, GG=34, BB=12 and the CSS text "#563412".
  EXPECT_EQ(ColorToCSS(0x0000FF), "#FF0000");  // 0x00BBGGRR: red
  EXPECT_EQ(ColorToCSS(0x123456), "#563412");
  EXPECT_EQ(ColorToCSS(clWindow), "#FFFFFF");
  EXPECT_EQ(BorderCSS(TNorvaBorderStyle::ubsSolid), "thin solid gray");
  EXPECT_EQ(BorderCSS(TNorvaBorderStyle::ubsFrameRaised), "2px ridge white");
  EXPECT_EQ(BorderCSS(TNorvaBorderStyle::ubsDefault), "");
  // Each pair is a cursor number and the CSS name expected for it; -16 maps to an empty name but
  // still counts as known.
  const std::pair<int, const char*> cursors[] = {{0, "default"}, {-2, "default"},    {-8, "nwse-resize"},
                                                 {-17, "wait"},  {-21, "pointer"},   {-16, ""},
                                                 {-22, "move"},  {-14, "col-resize"}};
  for (const auto& [cursor, css] : cursors) {
    // Preset to "?" so each row also proves that CursorCSS wrote the name, even the empty one.
    std::string name = "?";
    EXPECT_TRUE(CursorCSS(cursor, name)) << cursor;
    EXPECT_EQ(name, css) << cursor;
  }
  std::string name;
  // Numbers outside the table are refused with false.
  EXPECT_FALSE(CursorCSS(-5, name));
  EXPECT_FALSE(CursorCSS(7, name));
}

class ControlTest : public FormTest {
protected:
  void SetUp() override { MakeForm(); }
  // Renders the form in this response and starts the next one.
  void RenderAndNext() {
    Form->Render();
    // The flushed text is discarded, so the caller's checks see only what is sent after rendering.
    Final();
    NextResponse();
  }
};

TEST_F(ControlTest, AControlNeedsAnOwner) {
  try {
    TestButton button(nullptr);
    ADD_FAILURE() << "created without an owner";
  } catch (const ENorvaGUIException& e) {
    // The double space is part of the expected message.
    EXPECT_STREQ(e.what(), "Fatal Error: Control can not be created  with a nil Owner.");
  }
}

// Three refusals follow: the button as its own parent, a label that takes no children, and a panel
// of another form. After the failed calls the button still belongs to the panel it was added to.
TEST_F(ControlTest, ParentRules) {
  auto* button = Add<TestButton>("B", 0, 0);
  auto* label = Add<TestLabel>("L", 0, 0);
  auto expectError = [&](TNorvaControl* parent, const char* text) {
    try {
      button->SetParent(parent);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ENorvaGUIException& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectError(button, "Error: Self can not be parent");
  expectError(label, "TNorvaControl can not accept child controls.");
  // A second form whose JSForm has a different OwnerForm from the button's.
  TNorvaForm other("TOther", Settings);
  expectError(other.JSForm(), "TestButton.SetParent(): Parent.OwnerForm must be same as Self.OwnerForm");
  EXPECT_EQ(button->Parent(), Form->JSForm());
}

TEST_F(ControlTest, ConfigurationOfControlsAndTheirItemsInTheFormPanel) {
  auto* button = Add<TestButton>("Button1", 8, 16);
  // TabOrder 0 and 1 are sent as tabIndex 1 and 2, one higher than the order.
  button->SetTabOrder(0);
  // With an empty Name the label is registered under its main name plus "_C" (see the _cdo_ check
  // below).
  auto* label = Add<TestLabel>("", 8, 50);
  label->SetVisible(false);
  auto* edit = Add<TestEdit>("Edit1", 64, 56);
  edit->SetTabOrder(1);
  edit->SetEnabled(false);
  edit->SetColor(0x0000FF);
  // The single border style becomes a CSS border on the field plus border:false and the two
  // wrapper calls checked below.
  edit->SetBorderStyle(TNorvaBorderStyle::ubsSingle);
  edit->SetHint("tip");
  edit->SetShowHint(true);
  Form->Render();
  const std::string text = Final();
  const std::string panel = Form->JSForm()->PanelName();
  const std::string b = button->MainName(), l = label->MainName(), e = edit->MainName();
  // Children are declared in front of the panel that lists them in its items.
  EXPECT_NE(
      text.find(" " + b + "=new Ext.button.Button({id:\"" + b + "_id\",tabIndex:1,width:75,height:25,x:8,y:16});"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(" " + l + "=new Ext.form.Label({id:\"" + l + "_id\",hidden:true,width:65,height:17,x:8,y:50});"),
            std::string::npos)
      << text;
  // Registration right after each declaration (the declaration itself moved
  // in front of the panel).
  EXPECT_NE(text.find(b + ".nm=\"" + b + "\";_cdo_(\"Button1\"," + b + ",null,MainForm);"), std::string::npos);
  EXPECT_NE(text.find(l + ".nm=\"" + l + "\";_cdo_(\"" + l + "_C\"," + l + ",null,MainForm);"), std::string::npos);
  EXPECT_NE(text.find(" " + e + "=new Ext.form.field.Text({id:\"" + e +
                      "_id\",tabIndex:2,border:false,disabled:true,"
                      "fieldStyle:{border:\"thin solid gray\",\"background-color\":\"#FF0000\",\"background-image\":"
                      "\"none\"},width:121,height:22,x:64,y:56});"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" " + panel + "=new Ext.form.Panel({id:\"" + panel +
                      "_id\",border:false,uActive:false,tabItems:new Ext.util.MixedCollection(),items:[" + b + "," + l +
                      "," + e + "],layout:\"absolute\"});"),
            std::string::npos)
      << text;
  // The edit's declaration comes before the panel's, since the panel's items array names it.
  EXPECT_LT(text.find(" " + e + "=new"), text.find(" " + panel + "=new"));
  // Calls queued right after creation.
  EXPECT_NE(text.find(b + ".addToTab(10);"), std::string::npos);
  EXPECT_NE(text.find(e + ".addToTab(20);"), std::string::npos);
  EXPECT_NE(text.find(e + ".setElProp(\"border\",\"none\",1,\".x-form-text-wrap\");" + e +
                      ".setElProp(\"border\",\"none\",1,\".x-form-trigger-wrap\");"),
            std::string::npos);
  EXPECT_NE(text.find(e + ".setElProp(\"title\",\"tip\",2);"), std::string::npos);
  // The hidden label is hidden through its configuration, so no hide() call is queued for it.
  EXPECT_EQ(Count(text, ".hide()"), 0u);
}

TEST_F(ControlTest, PropertyChangesOfARenderedControlBecomeCalls) {
  auto* button = Add<TestButton>("Button1", 8, 16);
  RenderAndNext();
  const std::string b = button->MainName();
  button->SetVisible(false);
  // Repeating a value sends nothing more: one hide() and one setDisabled(true) appear.
  button->SetVisible(false);
  button->SetEnabled(false);
  button->SetEnabled(false);     // the same value again: nothing
  button->SetHint("not shown");  // ShowHint is false: the title is cleared
  button->SetColor(clBtnFace);   // never sent
  button->SetColor(clNone);      // never sent
  button->SetColor(0x00FF00);
  // Left, width and top are collected and sent after every other call: one _ssz_ with 80 and the
  // unchanged height 25, and one _sps_ with 20 and 30.
  button->SetLeft(20);
  button->SetWidth(80);
  button->SetTop(30);
  button->SetBorderStyle(TNorvaBorderStyle::ubsInset);
  button->SetMargin("2 4");
  button->SetMaskMessage("Busy");  // no mask configured yet: the object first
  button->SetMaskEnabled(true);
  button->ShowMask();
  Form->AfterEvent();
  // Expected order: visibility, enabled state, title, colour, border, margin, mask object then its
  // fields, showMask, then size and position.
  EXPECT_EQ(Final(), b + ".hide();" + b + ".setDisabled(true);" + b + ".setElProp(\"title\",\"\",2);" + b +
                         ".setElProp(\"background-color\",\"#00FF00\",0);" + b +
                         ".setElProp(\"border\",\"thin inset white\",3);" + b + ".setMargin(\"2 4\");" + b +
                         ".norvaMask={ldMask:false,maskMsg:\"Busy\",maskWaitData:false,maskUseMsg:true};" + b +
                         ".norvaMask.maskMsg=\"Busy\";" + b + ".norvaMask.ldMask=true;" + b + ".showMask();_ssz_(" + b +
                         ",80,25);_sps_(" + b + ",20,30,false,null);");
  NextResponse();
  Form->AfterEvent();  // nothing changed since
  // Changes are not sent twice: a second AfterEvent in a new response writes nothing.
  EXPECT_EQ(Final(), "");
}

TEST_F(ControlTest, SizesAreClampedToConstraints) {
  auto* button = Add<TestButton>("Button1", 0, 0);
  button->SetConstraints({0, 100, 10, 0});  // MinWidth 0 (no limit), MaxWidth 100, MinHeight 10
  // The setters clamp at once: 150 drops to MaxWidth 100 and 5 rises to MinHeight 10.
  button->SetWidth(150);
  button->SetHeight(5);
  EXPECT_EQ(button->Width(), 100);
  EXPECT_EQ(button->Height(), 10);
  Form->Render();
  const std::string text = Final();
  const std::string b = button->MainName();
  // Only the non-zero limits appear, in front of the clamped size.
  EXPECT_NE(text.find(b + "_id\",maxWidth:100,minHeight:10,width:100,height:10,x:0,y:0}"), std::string::npos) << text;
}

TEST_F(ControlTest, TabSequenceSkipsControlsThatCannotTakeFocus) {
  // The stored main form of the print client: buttons, a combo, a memo, two
  // edits and a check box take numbers in TabOrder; the labels none.
  struct Row {
    const char* name;
    bool focusable;
    int tabOrder;
    int expected;
  };
  const Row rows[] = {{"NorvaButton4", true, 0, 1},   {"NorvaComboBox1", true, 1, 2},
                      {"NorvaMemo1", true, 2, 3},     {"NorvaEdit_ip", true, 3, 4},
                      {"NorvaEdit_port", true, 4, 5}, {"NorvaLabel1", false, 5, 0},
                      {"NorvaLabel2", false, 6, 0},   {"NorvaLabel3", false, 7, 0},
                      {"NorvaButton8", true, 8, 6},   {"NorvaCheckBox_Preview", true, 9, 7}};
  // Kept in row order by inserting at the front while iterating backwards.
  std::vector<TNorvaControl*> controls;
  // Created in reverse so that creation order cannot stand in for TabOrder.
  for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
    TNorvaControl* c = it->focusable ? static_cast<TNorvaControl*>(Add<TestEdit>(it->name, 0, 0))
                                     : static_cast<TNorvaControl*>(Add<TestLabel>(it->name, 0, 0));
    c->SetTabOrder(it->tabOrder);
    controls.insert(controls.begin(), c);
  }
  Form->Render();
  // Labels get TabIndex 0; focusable controls are numbered from 1 by ascending TabOrder, skipping
  // the labels' orders 5 to 7, so NorvaButton8 with order 8 gets 6.
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(controls[i]->TabIndex(), rows[i].expected) << rows[i].name;
  Final();
  NextResponse();
  // A renumbering after rendering re-sends the changed numbers only.
  controls[0]->SetTabOrder(20);  // NorvaButton4 goes last
  Form->AfterEvent();
  const std::string text = Final();
  // Order 20 is above all others, so NorvaButton4 becomes the seventh focusable control and
  // NorvaCheckBox_Preview drops from 7 to 6.
  EXPECT_EQ(controls[0]->TabIndex(), 7);
  EXPECT_EQ(controls[9]->TabIndex(), 6);
  const std::string first = controls[0]->MainName();
  // The new number goes out with its addToTab value, ten times the index.
  EXPECT_NE(text.find(first + ".tabIndex=7;" + first + ".addToTab(70);"), std::string::npos) << text;
  EXPECT_EQ(Count(text, ".tabIndex="), 7u) << text;  // every focusable control moved up by one
}

TEST_F(ControlTest, ARenderingErrorIsReportedAndTheOtherControlsGoOn) {
  class Faulty : public TestButton {
  public:
    using TestButton::TestButton;

  protected:
    void BuildConfig() override {
      TestButton::BuildConfig();
      throw std::runtime_error("broken");
    }
  };
  std::vector<std::string> reports;
  // ErrorReport receives the component name and the captured exception; rethrowing it here turns
  // it back into a message.
  Form->ErrorReport = [&](const std::string& component, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reports.push_back(component + ": " + e.what());
    }
  };
  // Named and placed on the form panel by hand, with the form as owner.
  auto* bad = new Faulty(Form.get());
  bad->SetName("Bad");
  bad->SetParent(Form->JSForm());
  auto* good = Add<TestButton>("Good", 1, 2);
  Form->Render();
  // Only the faulty control is reported, once, and rendering goes on to the next control.
  EXPECT_EQ(reports, std::vector<std::string>{"Bad: broken"});
  // A control whose configuration threw is still marked rendered.
  EXPECT_TRUE(bad->Rendered());
  EXPECT_TRUE(good->Rendered());
  EXPECT_NE(Final().find("_cdo_(\"Good\""), std::string::npos);
}

TEST_F(ControlTest, DestructionSendsTheClientDestructionOnlyForRenderedControls) {
  NextResponse();
  auto* never = Add<TestButton>("Never", 0, 0);
  // Deleting a control that was never rendered writes nothing to the client.
  delete never;
  EXPECT_EQ(Final(), "");
  NextResponse();
  auto* button = Add<TestButton>("Button1", 0, 0);
  RenderAndNext();
  const std::string b = button->MainName();
  delete button;
  // A rendered control sends destroy() when deleted, and its name leaves the session's references.
  EXPECT_EQ(Final(), b + ".destroy();");
  EXPECT_FALSE(Session.ExistsReference(b));
}

TEST_F(ControlTest, AChildCreatedAfterItsContainerWasRenderedIsAddedToIt) {
  Add<TestButton>("First", 0, 0);
  RenderAndNext();
  // Added after the form was rendered, so AfterEvent declares it with its own configuration and
  // adds it to the panel with add() instead of an items list.
  auto* late = Add<TestButton>("Late", 5, 6);
  Form->AfterEvent();
  const std::string text = Final();
  const std::string l = late->MainName();
  EXPECT_NE(text.find(" " + l + "=new Ext.button.Button({id:\"" + l + "_id\",width:75,height:25,x:5,y:6});"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(Form->JSForm()->PanelName() + ".add(" + l + ");"), std::string::npos) << text;
}

TEST_F(ControlTest, ListenersFollowTheAssignmentOfHandlers) {
  auto* button = Add<TestButton>("Button1", 0, 0);
  int clicks = 0;
  button->SetOnClick([&](TNorvaControl*) { ++clicks; });
  Form->Render();
  const std::string b = button->MainName();
  const std::string panel = Form->JSForm()->PanelName();
  std::string text = Final();
  // Before rendering, assigning a handler adds an Ext.xR call for the click plus an on("click")
  // registration.
  EXPECT_NE(text.find("return Ext.xR(\"this=\"+P0.nm+\"\"+_gv_(" + panel + ")," + b + ",\"click\");"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(b + ".on(\"click\","), std::string::npos);
  NextResponse();
  button->SetOnClick(nullptr);
  text = Final();
  // Clearing the handler after rendering removes the client listener once.
  EXPECT_EQ(Count(text, b + ".un(\"click\","), 1u) << text;
  NextResponse();
  // A mouse-down handler assigned later sends a listener whose function posts X, Y and the button
  // number.
  button->SetOnMouseDown([](TNorvaControl*, int, int, int, int) {});
  text = Final();
  EXPECT_NE(
      text.find("(function(P0,P1,P2,P3){return Ext.xR(\"This=\"+P0.nm+\"&X=\"+P1+\"&Y=\"+P2+\"&B=\"+P3+\"\"+_gv_(" +
                panel + ")," + b + ",\"mousedown\");})"),
      std::string::npos)
      << text;
}

TEST_F(ControlTest, AlignmentLayoutConfigAndMaskDecideWhatIsSent) {
  struct Row {
    const char* name;
    std::function<void(TNorvaControl&)> setup;
    const char* config;  // the configuration after the id
  };
  // alTop keeps only the height, alLeft only the width and alClient neither, and none of the three
  // sends x and y. Layout entries come first in the order flex, margin, width, with the percentage
  // replacing the numeric width. The mask configuration also comes first, carrying its fields and
  // an attributes object with the opacity.
  const Row rows[] = {
      {"plain", [](TNorvaControl&) {}, "width:75,height:25,x:3,y:4"},
      {"top", [](TNorvaControl& c) { c.SetAlign(TAlign::alTop); }, "height:25"},
      {"left", [](TNorvaControl& c) { c.SetAlign(TAlign::alLeft); }, "width:75"},
      {"client", [](TNorvaControl& c) { c.SetAlign(TAlign::alClient); }, ""},
      {"percent",
       [](TNorvaControl& c) {
         c.LayoutConfig().Width = "50%";
         c.LayoutConfig().Margin = "5";
         c.LayoutConfig().Flex = 2;
       },
       "flex:2,margin:\"5\",width:\"50%\",height:25,x:3,y:4"},
      {"rtl", [](TNorvaControl& c) { c.SetRTL(true); }, "rtl:true,width:75,height:25,x:3,y:4"},
      {"mask",
       [](TNorvaControl& c) {
         c.ScreenMask().Enabled = true;
         c.ScreenMask().Message = "Wait";
         c.ScreenMask().Opacity = 0.25;
       },
       "norvaMask:{ldMask:true,maskMsg:\"Wait\",maskWaitData:false,maskUseMsg:true,maskAttribs:{color:\"#CCCCCC\","
       "opacity:0.25}},width:75,height:25,x:3,y:4"},
  };
  std::vector<TNorvaControl*> controls;
  for (const Row& r : rows) {
    TNorvaControl* c = Add<TestButton>(r.name, 3, 4);
    r.setup(*c);
    controls.push_back(c);
  }
  Form->Render();
  const std::string text = Final();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string m = controls[i]->MainName();
    const std::string config = rows[i].config;
    // An empty configuration leaves only the id, with no trailing comma.
    EXPECT_NE(text.find(" " + m + "=new Ext.button.Button({id:\"" + m + "_id\"" + (config.empty() ? "" : ",") + config +
                        "});"),
              std::string::npos)
        << rows[i].name << "\n"
        << text;
  }
}

}  // namespace
}  // namespace norva::testing
