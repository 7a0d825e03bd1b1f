// A server for the browser tests of the controls: the real server module and
// session layer with a test main form that holds one of each control and
// buttons whose handlers read and change them, and a small modal form.
// Usage: controls_test_server <port> <folder>; prints "READY" once it
// listens and ends on SIGTERM or SIGINT.
#include <memory>
#include <string>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "controls/button.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/controls.h"
#include "controls/edit.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "script/form_loader.h"
#include "server/server_module.h"
#include "server/stored_resource.h"
#include "session/gui_application.h"
#include "session/main_module.h"
#include "server_main.h"

using namespace norva;

namespace {

// Main test form. Every control is a direct child of the form, which the Find below relies on.
// Combo1 starts with one, two and three. Six buttons share ItemsOp. Check1 has both OnClick and
// OnChange. TrigCombo has one trigger with ButtonId 5. IconCombo draws its images from the Icons
// list, whose two images come from a CSS class and a data URL.
constexpr const char* kMainForm = R"(object ControlsForm: TControlsTestForm
  Left = 0
  Top = 0
  ClientHeight = 330
  ClientWidth = 640
  Caption = 'Controls'
  object Edit1: TNorvaEdit
    Left = 10
    Top = 10
    Width = 200
    Text = 'initial'
  end
  object EditUpper: TNorvaEdit
    Left = 10
    Top = 40
    Width = 200
    CharCase = ecUpperCase
  end
  object Memo1: TNorvaMemo
    Left = 10
    Top = 70
    Width = 200
    Height = 100
    Lines.Strings = (
      'first')
  end
  object Combo1: TNorvaComboBox
    Left = 10
    Top = 180
    Width = 200
    Items.Strings = (
      'one'
      'two'
      'three')
    OnSelect = ComboSelect
  end
  object Check1: TNorvaCheckBox
    Left = 10
    Top = 214
    Width = 200
    Caption = '&Check'
    OnClick = CheckClick
    OnChange = CheckChange
  end
  object Out: TNorvaLabel
    Left = 10
    Top = 250
    Width = 600
    Height = 17
    AutoSize = False
    Caption = ''
  end
  object ReadBtn: TNorvaButton
    Left = 230
    Top = 10
    Caption = 'Read'
    OnClick = ReadValues
  end
  object SetBtn: TNorvaButton
    Left = 310
    Top = 10
    Caption = 'Set'
    OnClick = SetValues
  end
  object AppendBtn: TNorvaButton
    Left = 230
    Top = 40
    Caption = 'Append'
    OnClick = AppendLines
  end
  object FullBtn: TNorvaButton
    Left = 310
    Top = 40
    Caption = 'Full'
    OnClick = FullValue
  end
  object AddBtn: TNorvaButton
    Left = 230
    Top = 80
    Caption = 'Add'
    OnClick = ItemsOp
  end
  object InsertBtn: TNorvaButton
    Left = 310
    Top = 80
    Caption = 'Insert'
    OnClick = ItemsOp
  end
  object DeleteBtn: TNorvaButton
    Left = 390
    Top = 80
    Caption = 'Delete'
    OnClick = ItemsOp
  end
  object ExchangeBtn: TNorvaButton
    Left = 230
    Top = 110
    Caption = 'Exchange'
    OnClick = ItemsOp
  end
  object ClearBtn: TNorvaButton
    Left = 310
    Top = 110
    Caption = 'Clear'
    OnClick = ItemsOp
  end
  object AssignBtn: TNorvaButton
    Left = 390
    Top = 110
    Caption = 'Assign'
    OnClick = ItemsOp
  end
  object ModalBtn: TNorvaButton
    Left = 230
    Top = 150
    Caption = 'Modal'
    OnClick = OpenModal
  end
  object FontLabel: TNorvaLabel
    Left = 450
    Top = 10
    Width = 180
    Height = 24
    AutoSize = False
    Caption = 'Styled'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clRed
    Font.Height = -16
    Font.Name = 'Courier New'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object FontBtn: TNorvaButton
    Left = 450
    Top = 40
    Width = 100
    Caption = 'Bigger'
    Font.Height = -13
    Font.Style = [fsItalic]
    ParentFont = False
    OnClick = FontBigger
  end
  object KeyEdit: TNorvaEdit
    Left = 450
    Top = 80
    Width = 180
    OnKeyDown = EditKeyDown
  end
  object TrigCombo: TNorvaComboBox
    Left = 450
    Top = 110
    Width = 180
    OnTriggerEvent = ComboTrigger
    Triggers = <
      item
        ButtonId = 5
        IconCls = 'x-form-search-trigger'
        Hint = 'Search'
      end>
  end
  object IconCombo: TNorvaComboBox
    Left = 450
    Top = 140
    Width = 180
    Images = Icons
    IconItems = <
      item
        Caption = 'Styled'
        ImageIndex = 0
      end
      item
        Caption = 'Pictured'
        ImageIndex = 1
      end>
    OnSelect = IconSelect
  end
  object Icons: TNorvaImageList
    Width = 20
    Height = 20
    Images = <
      item
        CssClass = 'test-icon-a'
      end
      item
        Url = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='
      end>
  end
end
)";

// Modal test form. OkBtn has ModalResult = 1 and no OnClick handler. OpenModal's callback shows
// whatever result it receives.
constexpr const char* kModalForm = R"(object ModalForm: TModalTestForm
  ClientHeight = 80
  ClientWidth = 200
  Caption = 'Modal'
  object OkBtn: TNorvaButton
    Left = 10
    Top = 10
    Caption = 'OK'
    ModalResult = 1
  end
end
)";

// Unlike a search of all components, this walks only the JS form's direct children, so a control
// inside a container would not be found. A name with the wrong type is skipped, and no match
// throws runtime_error.
template <class T>
T& Find(TNorvaForm& form, const std::string& name) {
  for (TNorvaControl* c : form.JSForm()->Children())
    if (c->Name() == name)
      if (auto* t = dynamic_cast<T*>(c)) return *t;
  throw std::runtime_error("no control " + name);
}

void Show(TNorvaForm& form, const std::string& text) { Find<TNorvaLabel>(form, "Out").SetCaption(text); }

// The sender's name picks one operation on Combo1's items. Starting from one, two, three: Add
// gives one, two, three, added; Insert gives inserted, one, two, three; Delete removes the last
// item; Exchange swaps the first and last, giving three, two, one.
void ItemsOp(TNorvaForm& form, TNorvaControl* sender) {
  TNorvaStringList& items = Find<TNorvaComboBox>(form, "Combo1").Items();
  const std::string op = sender->Name();
  if (op == "AddBtn") items.Add("added");
  if (op == "InsertBtn") items.Insert(0, "inserted");
  if (op == "DeleteBtn") items.Delete(items.Count() - 1);
  if (op == "ExchangeBtn") items.Exchange(0, items.Count() - 1);
  if (op == "ClearBtn") items.Clear();
  // Replaces the combo items with a copy of Memo1's lines, which is just "first" before any memo
  // change.
  if (op == "AssignBtn") items.Assign(Find<TNorvaMemo>(form, "Memo1").Lines());
}

TNorvaHandlerTable MainHandlers() {
  TNorvaHandlerTable h;
  h.Notify["ReadValues"] = [](TNorvaForm& f, TNorvaControl*) {
    // Reads each control's server-side state as one line, in the form
    // edit=…;upper=…;combo=text@index;check=0|1;memo=line count.
    Show(f, "edit=" + Find<TNorvaEdit>(f, "Edit1").Text() + ";upper=" + Find<TNorvaEdit>(f, "EditUpper").Text() +
                ";combo=" + Find<TNorvaComboBox>(f, "Combo1").Text() + "@" +
                std::to_string(Find<TNorvaComboBox>(f, "Combo1").ItemIndex()) +
                ";check=" + (Find<TNorvaCheckBox>(f, "Check1").Checked() ? "1" : "0") +
                ";memo=" + std::to_string(Find<TNorvaMemo>(f, "Memo1").Lines().Count()));
  };
  h.Notify["SetValues"] = [](TNorvaForm& f, TNorvaControl*) {
    Find<TNorvaEdit>(f, "Edit1").SetText("from server");
    // Lowercase text goes into the upper-case edit. A later ReadValues shows what the server then
    // holds.
    Find<TNorvaEdit>(f, "EditUpper").SetText("lower text");
    Find<TNorvaCheckBox>(f, "Check1").SetChecked(true);
    // Index 1 is "two" while the items are still in their initial order.
    Find<TNorvaComboBox>(f, "Combo1").SetItemIndex(1);
  };
  h.Notify["AppendLines"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaMemo& memo = Find<TNorvaMemo>(f, "Memo1");
    memo.Lines().Add("line A");
    memo.Lines().Add("line B");
  };
  // Sets the whole text at once, with a trailing newline, where AppendLines adds to Lines() one
  // line at a time.
  h.Notify["FullValue"] = [](TNorvaForm& f, TNorvaControl*) { Find<TNorvaMemo>(f, "Memo1").SetText("full\nvalue\n"); };
  h.Notify["ItemsOp"] = ItemsOp;
  h.Notify["ComboSelect"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaComboBox& combo = Find<TNorvaComboBox>(f, "Combo1");
    Show(f, "selected=" + combo.Text() + "@" + std::to_string(combo.ItemIndex()));
  };
  // Each writes the order it ran in and the state it saw.
  h.Notify["CheckClick"] = [](TNorvaForm& f, TNorvaControl*) {
    // CheckClick replaces Out and CheckChange appends to it. Click first followed by change reads
    // "click:true,change:true". If the change runs first, its part is overwritten.
    Show(f, std::string("click:") + (Find<TNorvaCheckBox>(f, "Check1").Checked() ? "true" : "false"));
  };
  h.Notify["CheckChange"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaLabel& out = Find<TNorvaLabel>(f, "Out");
    out.SetCaption(out.Caption() + ",change:" + (Find<TNorvaCheckBox>(f, "Check1").Checked() ? "true" : "false"));
  };
  h.Notify["FontBigger"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaLabel& label = Find<TNorvaLabel>(f, "FontLabel");
    // Copies the current font, changes the copy and assigns it back. Style becomes fsItalic alone,
    // so the fsBold set in the form is dropped.
    TNorvaFont font = *label.Font();
    font.Size = 20;
    font.Style = fsItalic;
    label.SetFont(font);
  };
  h.Key["EditKeyDown"] = [](TNorvaForm& f, TNorvaControl*, int& key, int shift) {
    // Key is passed by reference but left unchanged. The handler only reports the key code and
    // shift state it was given.
    Show(f, "key=" + std::to_string(key) + " shift=" + std::to_string(shift));
  };
  h.Trigger["ComboTrigger"] = [](TNorvaForm& f, TNorvaControl* sender, int id) {
    // Reports the trigger id the handler receives and the sender's name. The form's only trigger
    // has ButtonId 5.
    Show(f, "trigger=" + std::to_string(id) + " from " + sender->Name());
  };
  h.Notify["IconSelect"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaComboBox& combo = Find<TNorvaComboBox>(f, "IconCombo");
    Show(f, "icon item " + combo.Text() + "@" + std::to_string(combo.ItemIndex()));
  };
  h.Notify["OpenModal"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    auto* modal = app ? dynamic_cast<TNorvaForm*>(app->CreateForm("TModalTestForm")) : nullptr;
    if (!modal) throw std::runtime_error("no modal form");
    // A pointer to the main form is captured because the callback runs after this handler has
    // returned. The main form must still exist when the modal closes.
    TNorvaForm* main = &f;
    modal->ShowModal([main](TNorvaForm*, int result) { Show(*main, "modal result " + std::to_string(result)); });
  };
  return h;
}

void RegisterTestForms() {
  // Resource names are the class name plus ".form", matching the ClassName given to each form
  // class.
  RegisterEmbeddedResource("TControlsTestForm.form", kMainForm);
  RegisterEmbeddedResource("TModalTestForm.form", kModalForm);
  TNorvaFormClass main;
  main.ClassName = "TControlsTestForm";
  main.MainFormClass = true;
  main.Create = [](const TNorvaFormSettings& s) { return new TNorvaForm("TControlsTestForm", s); };
  main.Handlers = MainHandlers();
  RegisterNorvaFormClass(std::move(main));
  TNorvaFormClass modal;
  modal.ClassName = "TModalTestForm";
  modal.Create = [](const TNorvaFormSettings& s) { return new TNorvaForm("TModalTestForm", s); };
  // The modal class registers no handlers, because its one button closes it through ModalResult.
  RegisterNorvaFormClass(std::move(modal));
}

}  // namespace

int main(int argc, char** argv) {
  // Too few arguments makes HasArguments fail, and the program exits with 2.
  if (!testing::HasArguments(argc, 2, "controls_test_server <port> <folder>")) return 2;
  RegisterAppResources();
  RegisterApplicationClasses();
  RegisterNorvaControls();
  RegisterTestForms();
  // The default application classes are copied, and only the main form class is changed.
  TNorvaApplicationClasses classes = ApplicationClasses();
  classes.MainFormClass = "TControlsTestForm";
  SetApplicationClasses(classes);

  // The module's program file lives under the given folder, so each run keeps its files there.
  return testing::RunTestServer("controls_test_server",
                                testing::TestServerStartup(argv[1], std::string(argv[2]) + "/controlsserver"),
                                testing::TReadyLine::Ready);
}
