/*
 * Checks that a stored form text becomes a live form. Control classes, a form class with named
 * handlers and the embedded resource TLoaderForm.dfm are registered once per suite, and
 * CreateNorvaForm looks up the class and the resource by class name. The loader builds the control
 * tree from the nested objects and sets properties through each class's setters. It resolves event
 * entries such as OnClick = Button1Click against the form class's handler table. Handlers append
 * to one shared call list that each test clears first, and load errors are checked by their
 * message prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixtures.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// The handlers of the form class TLoaderForm record what they receive.
std::vector<std::string>& Calls() {
  // Function-local static, so every handler lambda, none of which captures anything, reaches the
  // same list.
  static std::vector<std::string> calls;
  return calls;
}

class LoaderTest : public ScriptTest {
protected:
  // Runs once for the whole suite, so the class and resource registrations stay in place for each
  // test.
  static void SetUpTestSuite() {
    TNorvaControlClass button = ControlClassBase();
    button.Create = [](TNorvaGUIBaseComponent* owner) { return new TestButton(owner); };
    RegisterControlClass("TTestButton", std::move(button));
    TNorvaControlClass edit = FormControlClassBase();
    edit.Create = [](TNorvaGUIBaseComponent* owner) { return new TestEdit(owner); };
    // Gives TTestEdit a settable Text property; the error test shows a property without such a
    // setter, Colour, being rejected.
    AddProperty<TestEdit>(edit, "Text", [](TestEdit& e, const TStoredValue& v) { e.Text = v.AsString(); });
    RegisterControlClass("TTestEdit", std::move(edit));
    TNorvaControlClass panel = ControlClassBase();
    // The panel is a container and may hold Edit1; the error test shows a plain TTestButton
    // refusing a child.
    panel.Create = [](TNorvaGUIBaseComponent* owner) { return new TNorvaCustomContainerPanel(owner); };
    RegisterControlClass("TTestPanel", std::move(panel));

    TNorvaFormClass form;
    form.ClassName = "TLoaderForm";
    form.MainFormClass = true;
    // Handlers are keyed by the names the stored text uses. Notify handlers get the form and the
    // sender; Ajax handlers also get the event name and its parameters.
    form.Handlers.Notify["Button1Click"] = [](TNorvaForm& f, TNorvaControl* sender) {
      Calls().push_back(f.Name() + " click " + sender->Name());
    };
    form.Handlers.Notify["FormShow"] = [](TNorvaForm& f, TNorvaControl*) { Calls().push_back(f.Name() + " show"); };
    form.Handlers.Ajax["FormAjax"] = [](TNorvaForm&, TNorvaControl*, const std::string& e, const TNorvaStrings& p) {
      Calls().push_back("ajax " + e + " " + p.Values("RES"));
    };
    RegisterNorvaFormClass(form);
    RegisterEmbeddedResource("TLoaderForm.dfm", R"(object LoaderForm: TLoaderForm
  Left = 0
  Top = 0
  Caption = 'Loader'
  ClientWidth = 400
  ClientHeight = 300
  PixelsPerInch = 96
  OnShow = FormShow
  OnAjaxEvent = FormAjax
  object Button1: TTestButton
    Left = 10
    Top = 20
    Width = 137
    Height = 41
    TabOrder = 1
    OnClick = Button1Click
  end
  object Panel1: TTestPanel
    Left = 100
    Top = 100
    object Edit1: TTestEdit
      Left = 5
      Top = 6
      Text = '127.0.0.1'
      TabOrder = 0
      ClientEvents.ExtEvents.Strings = (
        'OnFocus=function(){}')
    end
  end
end
)");
  }
  // The shared list outlives each test, so it is emptied here.
  void SetUp() override { Calls().clear(); }

  // Loads a stored form text into a fresh form and returns the error text.
  std::string LoadError(const std::string& text) {
    TNorvaForm form("TBroken", TNorvaFormSettings{});
    try {
      LoadStoredForm(form, ParseStoredResource(text), TNorvaHandlerTable{});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "loaded";
  }
};

TEST_F(LoaderTest, AStoredFormCreatesItsControlsAndWiresItsHandlers) {
  std::unique_ptr<TNorvaForm> form = CreateNorvaForm("TLoaderForm", TNorvaFormSettings{});
  // Top-level stored objects become children of the JS form in stored order: Button1, then Panel1.
  ASSERT_EQ(form->JSForm()->Children().size(), 2u);
  auto* button = dynamic_cast<TestButton*>(form->JSForm()->Children()[0]);
  auto* panel = dynamic_cast<TNorvaContainer*>(form->JSForm()->Children()[1]);
  ASSERT_TRUE(button && panel);
  ASSERT_EQ(panel->Children().size(), 1u);
  auto* edit = dynamic_cast<TestEdit*>(panel->Children()[0]);
  ASSERT_TRUE(edit);
  EXPECT_EQ(form->Name(), "LoaderForm");
  EXPECT_EQ(form->Caption(), "Loader");
  EXPECT_EQ(form->ClientWidth(), 400);
  EXPECT_EQ(button->Name(), "Button1");
  EXPECT_EQ(button->Width(), 137);
  EXPECT_EQ(button->Top(), 20);
  EXPECT_EQ(edit->Text, "127.0.0.1");
  // Though nested under the panel, the edit is owned by the form.
  EXPECT_EQ(edit->Owner(), form.get());
  EXPECT_EQ(edit->ClientEvents().ExtEvents, std::vector<std::string>{"OnFocus=function(){}"});

  form->Show();
  const std::string text = Final();
  // Show runs the OnShow handler, FormShow, exactly once.
  EXPECT_EQ(Calls(), std::vector<std::string>{"LoaderForm show"});
  // Tab numbers: the panel (TabOrder -1, no number of its own) sorts before
  // the button, and its edit is numbered right after it.
  EXPECT_EQ(edit->TabIndex(), 1);
  EXPECT_EQ(button->TabIndex(), 2);
  // The stored OnFocus entry of ExtEvents is written as a client handler for the focus event of
  // Edit1.
  EXPECT_NE(text.find("_coe_(LoaderForm,\"Edit1\",null,\"focus\",function(){});"), std::string::npos) << text;

  button->ProcessEvent(button->MainObject(), "click", TNorvaStrings());
  // A callback event on the panel reaches FormAjax through OnAjaxEvent, which reads RES from the
  // parameters: RES=ok gives "ok".
  form->JSForm()->ProcessEvent(form->JSForm()->Panel(), "mycallback", TNorvaStrings({"RES=ok"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"LoaderForm show", "LoaderForm click Button1", "ajax mycallback ok"}));
  EXPECT_NE(FindFormClass("TLoaderForm"), nullptr);
}

TEST_F(LoaderTest, ErrorsNameTheFormTheObjectAndTheItem) {
  // OnClick exists on a button, so an unknown handler is reported as not found, while OnChange is
  // no property of TTestButton at all. The last row fails at F.B because a plain control refuses a
  // child.
  const std::pair<std::string, std::string> rows[] = {
      {"object F: TBroken\n object X: TNoSuchClass\n end\nend", "Error reading F.X: Class TNoSuchClass not found"},
      {"object F: TBroken\n object B: TTestButton\n Colour = 5\n end\nend",
       "Error reading F.B.Colour: Property Colour does not exist"},
      {"object F: TBroken\n object B: TTestButton\n OnClick = Missing\n end\nend",
       "Error reading F.B.OnClick: Handler Missing not found"},
      {"object F: TBroken\n object B: TTestButton\n OnChange = Missing\n end\nend",
       "Error reading F.B.OnChange: Property OnChange does not exist"},
      {"object F: TBroken\n object B: TTestButton\n Width = 'wide'\n end\nend", "Error reading F.B.Width: "},
      {"object F: TBroken\n OnShow = Nothing\nend", "Error reading F.OnShow: Handler Nothing not found"},
      {"object F: TBroken\n Shape = 1\nend", "Error reading F.Shape: Property Shape does not exist"},
      {"object F: TBroken\n object B: TTestButton\n object C: TTestButton\n end\n end\nend",
       "Error reading F.B: TNorvaControl can not accept child controls."},
  };
  // Only the prefix is compared, because the Width row fixes just the start of its message. Each
  // message names the path form.object.property that failed.
  for (const auto& [text, message] : rows) {
    const std::string error = LoadError(text);
    EXPECT_EQ(error.substr(0, message.size()), message) << text;
  }
}

// Registering a form class alone is not enough: CreateNorvaForm also needs the embedded resource
// named after the class, and throws without it.
TEST_F(LoaderTest, AFormClassWithoutItsResourceIsRefused) {
  TNorvaFormClass lonely;
  lonely.ClassName = "TLonelyForm";
  RegisterNorvaFormClass(lonely);
  try {
    CreateNorvaForm("TLonelyForm", TNorvaFormSettings{});
    // Reached only if CreateNorvaForm did not throw.
    ADD_FAILURE() << "created without a resource";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Resource TLonelyForm not found");
  }
}

}  // namespace
}  // namespace norva::testing
