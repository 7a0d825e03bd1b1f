/*
 * Renders the same controls with Session.Mobile off and on, and checks which script items each
 * mode writes, both in the first render and in the updates after it. Each case sets the flag, runs
 * the fixture's SetUp again and clears Session.Response before adding controls. This lets one test
 * body cover both modes, with each check seeing only its own output. RenderFields hands the
 * created edit and panel back through reference parameters so the caller can change them after the
 * first render.
 */
#include "controls/button.h"
#include "controls/edit.h"
#include "controls/panels.h"
#include "controls_fixture.h"

namespace norva::testing {
namespace {

// The same controls in a desktop and in a mobile session: the items that
// differ.
class MobileTest : public ControlsTest {
protected:
  std::string RenderFields(bool mobile, TNorvaEdit*& edit, TNorvaCustomContainerPanel*& panel) {
    Session.Mobile = mobile;
    SetUp();
    Session.Response.clear();
    edit = Add<TNorvaEdit>("E");
    edit->SetFieldLabel("Name");
    edit->SetEmptyText("type here");
    edit->SetTabOrder(0);
    panel = Add<TNorvaCustomContainerPanel>("P");
    panel->SetAutoScroll(true);
    return Render();
  }
};

TEST_F(MobileTest, FieldsAndContainersWriteTheirMobileVariants) {
  struct Row {
    bool mobile;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Row rows[] = {
      {false,
       {"emptyText:\"type here\"", "fieldLabel:\"Name\"", ".addToTab(10);", "layout:\"absolute\"", "scrollable:true"},
       {"placeholder", "label:", "labelWidth", "vbox"}},
      {true,
       {"placeholder:\"type here\"", "label:\"Name\"", "layout:\"vbox\""},
       {"emptyText", "fieldLabel", "labelWidth", "addToTab", "scrollable"}},
  };
  for (const Row& r : rows) {
    TNorvaEdit* edit = nullptr;
    TNorvaCustomContainerPanel* panel = nullptr;
    const std::string script = RenderFields(r.mobile, edit, panel);
    // The default label width differs by mode: 30 on mobile, 100 on desktop.
    EXPECT_EQ(edit->FieldLabelWidth(), r.mobile ? 30 : 100);
    for (const std::string& s : r.present) EXPECT_NE(script.find(s), std::string::npos) << s << "\n" << script;
    for (const std::string& s : r.absent) EXPECT_EQ(script.find(s), std::string::npos) << s << "\n" << script;
    // Cleared so the render below contains only the statements produced by the four setter calls.
    Session.Response.clear();

    // After rendering: the setters of each toolkit, and the position's mobile flag.
    edit->SetEmptyText("other");
    edit->SetFieldLabel("Other");
    // On mobile, 50 is written as the string "50%". On desktop no setLabelWidth statement appears
    // at all.
    edit->SetFieldLabelWidth(50);
    // The position statement carries the session's mobile flag: _sps_ with 7, 0, true on mobile
    // and 7, 0, false on desktop.
    edit->SetLeft(7);
    const std::string next = Render();
    const std::string n = edit->MainName();
    if (r.mobile) {
      EXPECT_NE(next.find(n + ".setPlaceholder(\"other\");"), std::string::npos) << next;
      EXPECT_NE(next.find(n + ".setLabel(\"Other\");"), std::string::npos) << next;
      EXPECT_NE(next.find(n + ".setLabelWidth(\"50%\");"), std::string::npos) << next;
      EXPECT_NE(next.find("_sps_(" + n + ",7,0,true,null);"), std::string::npos) << next;
    } else {
      EXPECT_NE(next.find(n + ".setEmptyText(\"other\");"), std::string::npos) << next;
      EXPECT_NE(next.find(n + ".setFieldLabel(\"Other\");"), std::string::npos) << next;
      EXPECT_EQ(next.find("setLabelWidth"), std::string::npos) << next;
      EXPECT_NE(next.find("_sps_(" + n + ",7,0,false,null);"), std::string::npos) << next;
    }
  }
}

// On mobile the label width is a percentage. 45 is written as "45%", while 140 leaves no trace
// anywhere in the script.
TEST_F(MobileTest, MobileLabelWidthIsAPercentage) {
  Session.Mobile = true;
  SetUp();
  Session.Response.clear();
  auto* inRange = Add<TNorvaEdit>("A");
  inRange->SetFieldLabel("a");
  inRange->SetFieldLabelWidth(45);
  auto* outOfRange = Add<TNorvaEdit>("B");
  outOfRange->SetFieldLabel("b");
  outOfRange->SetFieldLabelWidth(140);
  const std::string script = Render();
  EXPECT_NE(script.find("labelWidth:\"45%\""), std::string::npos) << script;
  EXPECT_EQ(script.find("140"), std::string::npos) << script;
}

// An aligned button is docked or stretched only in a mobile session. The desktop script holds none
// of these items, and alNone writes no docked item in either mode.
TEST_F(MobileTest, AlignedControlsDockOrStretch) {
  struct Row {
    TAlign align;
    const char* item;
  };
  const Row rows[] = {{TAlign::alTop, "docked:\"top\""},
                      {TAlign::alBottom, "docked:\"bottom\""},
                      {TAlign::alClient, "flex:1"},
                      {TAlign::alNone, nullptr}};
  for (bool mobile : {false, true}) {
    for (const Row& r : rows) {
      Session.Mobile = mobile;
      SetUp();
      Session.Response.clear();
      auto* button = Add<TNorvaButton>("B");
      button->SetAlign(r.align);
      const std::string script = Render();
      // A row without an item (alNone) checks that "docked:" is absent, so it expects false in
      // both modes.
      const bool expected = mobile && r.item;
      EXPECT_EQ(script.find(r.item ? r.item : "docked:") != std::string::npos, expected)
          << mobile << " " << static_cast<int>(r.align) << "\n"
          << script;
    }
  }
}

}  // namespace
}  // namespace norva::testing
