// A form's own stored items and events: what each puts into the script of the
// form's first showing, and the events they wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixtures.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// Loads MainForm with its own stored items and one TStoredEdit, wiring them through named
// handlers. The tests then inspect the script of the first showing or feed browser events to the
// form's window.
class FormStoredTest : public FormTest {
protected:
  std::vector<std::string> Calls;

  void SetUp() override {
    // The static flag registers TStoredEdit once per test process instead of once per test.
    static bool registered = false;
    if (!registered) {
      TNorvaControlClass edit = FormControlClassBase();
      edit.Create = [](TNorvaGUIBaseComponent* owner) { return new TestEdit(owner); };
      RegisterControlClass("TStoredEdit", std::move(edit));
      registered = true;
    }
    Settings.MainForm = true;
  }
  TNorvaHandlerTable Handlers() {
    TNorvaHandlerTable h;
    // Handlers log into this fixture's Calls. The key handler also logs the sender's class name,
    // which shows whether the JS form was the sender.
    h.Notify["Ready"] = [this](TNorvaForm&, TNorvaControl*) { Calls.push_back("ready"); };
    h.Notify["ScreenResize"] = [this](TNorvaForm&, TNorvaControl*) { Calls.push_back("screen"); };
    h.Key["Key"] = [this](TNorvaForm&, TNorvaControl* s, int& key, int shift) {
      Calls.push_back("key " + std::to_string(key) + " " + std::to_string(shift) + " " + s->ClassName());
    };
    h.KeyPress["Press"] = [this](TNorvaForm&, TNorvaControl*, char& key) {
      Calls.push_back(std::string("press ") + key);
    };
    return h;
  }
  // Loads "object MainForm: TMainForm" with items and one edit, shows it.
  std::string LoadAndShow(const std::string& items) {
    MakeForm();
    LoadStoredForm(*Form,
                   ParseStoredResource("object MainForm: TMainForm\n" + items +
                                       "  object Edit1: TStoredEdit\n    Left = 8\n    Top = 8\n  end\nend\n"),
                   Handlers());
    return Show();
  }
  // Events go to the window object of the JS form, not to its panel.
  void Event(const std::string& name, std::vector<std::string> params = {}) {
    Form->JSForm()->ProcessEvent(Form->JSForm()->Window(), name, TNorvaStrings(std::move(params)));
  }
};

TEST_F(FormStoredTest, StoredItemsOfTheFormReachItsFirstShowing) {
  struct TCase {
    const char* Items;
    std::vector<std::string> Present, Absent;
  };
  // The empty case lists what a form without items must not write. Each later case checks only the
  // strings its items add or suppress. Menu = MainMenu1 loads, and nothing naming it appears in
  // the script.
  const std::vector<TCase> cases = {
      {"", {}, {"rtl:true", "noScrRes", "setIcon(", ".focus(", "postAc", "\"ready\"", "keyprv", "_shmask_("}},
      {"  RTL = True\n", {"rtl:true"}, {}},
      {"  AutoScroll = True\n", {"scrollable:true"}, {}},
      {"  AlignmentControl = norvaAlignmentClient\n  Layout = 'fit'\n", {"layout:\"fit\""}, {"layout:\"absolute\""}},
      {"  ScreenMask.Enabled = True\n  ScreenMask.Message = 'Wait'\n", {", false, true);", "maskMsg:\"Wait\""}, {}},
      {"  MonitorScreenResize = False\n", {".noScrRes=true;"}, {}},
      {"  Icon.Data = {\n    0000010001}\n", {".setIcon(\"data:image/x-icon;base64,AAABAAE=\");"}, {}},
      {"  ActiveControl = Edit1\n", {".postAc=true;", ".focus(false,true);"}, {}},
      {"  OnReady = Ready\n", {",\"ready\",{});"}, {}},
      {"  KeyPreview = True\n  OnKeyDown = Key\n  OnKeyPress = Press\n",
       {".keyprv=true;", ",\"keydown\");", ",\"keypress\");"},
       {}},
      {"  Menu = MainMenu1\n", {}, {"MainMenu1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Items);
    // Starts a fresh response, so each case's script holds only its own showing.
    NextResponse();
    const std::string script = LoadAndShow(c.Items);
    for (const std::string& p : c.Present) EXPECT_NE(script.find(p), std::string::npos) << p << "\n" << script;
    for (const std::string& a : c.Absent) EXPECT_EQ(script.find(a), std::string::npos) << a << "\n" << script;
  }
}

TEST_F(FormStoredTest, StoredFormEventsReachTheirHandlers) {
  LoadAndShow(
      "  MonitorScreenResize = False\n  KeyPreview = True\n  OnReady = Ready\n  OnScreenResize = ScreenResize\n"
      "  OnKeyDown = Key\n  OnKeyUp = Key\n  OnKeyPress = Press\n");
  Event("ready");
  Event("ready");                        // once only
  Event("uresize", {"w=800", "h=600"});  // not monitored
  // ss=9 arrives as shift 1 (binary 1001 masked to 001), and ss=0 arrives as 0.
  Event("keydown", {"key=13", "ss=9"});
  Event("keyup", {"key=27", "ss=0"});
  Event("keypress", {"char=x"});
  EXPECT_EQ(Calls, (std::vector<std::string>{"ready", "key 13 1 TNorvaJSForm", "key 27 0 TNorvaJSForm", "press x"}));

  Calls.clear();
  // Turned on at run time, the same uresize event now reaches OnScreenResize.
  Form->SetMonitorScreenResize(true);
  Event("uresize", {"w=800", "h=600"});
  EXPECT_EQ(Calls, std::vector<std::string>{"screen"});
}

// The browser posts the focused control with the field values; the form
// follows it without sending a focus call back.
TEST_F(FormStoredTest, ActiveControlFollowsThePostedFocus) {
  LoadAndShow("  ActiveControl = Edit1\n");
  auto* edit = dynamic_cast<TestEdit*>(Form->JSForm()->Children().at(0));
  ASSERT_TRUE(edit);
  EXPECT_EQ(Form->ActiveControl(), edit);
  // A second edit is added after the showing, and Render sends it. NextResponse then starts a
  // fresh response, so only the result of the posted values is checked.
  auto* second = Add<TestEdit>("Edit2", 8, 40);
  Form->Render();
  NextResponse();
  // The posted string is URL-encoded: %3D is '=', so this posts _ac_ set to the second edit's main
  // name.
  Form->JSForm()->ApplyPostedValues("_ac_%3D" + second->MainName());
  EXPECT_EQ(Form->ActiveControl(), second);
  EXPECT_EQ(Final().find(".focus("), std::string::npos);
  // Set on the server while the form shows: focused at once.
  Form->SetActiveControl(edit);
  EXPECT_NE(Final().find(edit->MainName() + ".focus(false,true);"), std::string::npos);
  // A freed control is no longer the active one.
  delete edit;
  EXPECT_EQ(Form->ActiveControl(), nullptr);
}

}  // namespace
}  // namespace norva::testing
