#include "controls/button.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/controls.h"
#include "controls/edit.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

template <class T>
T* Find(TNorvaForm& form, const std::string& name) {
  for (TNorvaControl* c : form.JSForm()->Children())
    if (c->Name() == name) return dynamic_cast<T*>(c);
  return nullptr;
}

class StoredControlsTest : public ControlsTest {};

TEST_F(StoredControlsTest, EveryClassLoadsItsPublishedPropertiesAndEvents) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object NorvaButton4: TNorvaButton
    Left = 208
    Top = 79
    Width = 137
    Height = 41
    Caption = '&Get printers'
    ModalResult = 1
    Default = True
    Scale = bbsLarge
    IconAlign = iaTop
    IconCls = 'icon-x'
    Anchors = [akLeft, akTop]
    ParentFont = False
    TabOrder = 0
    OnClick = ButtonClick
  end
  object NorvaComboBox1: TNorvaComboBox
    Left = 208
    Top = 51
    Items.Strings = (
      'ceshi1'
      'ceshi2'
      'time3')
    ItemIndex = 1
    Style = csDropDownList
    AnyMatch = True
    FieldLabel = 'Printer'
    FieldLabelAlign = laTop
    OnSelect = Changed
    OnChange = Changed
  end
  object NorvaMemo1: TNorvaMemo
    Lines.Strings = (
      'NorvaMemo1')
    WordWrap = False
    ScrollBars = ssVertical
    OnChange = Changed
  end
  object NorvaEdit_ip: TNorvaEdit
    Text = '127.0.0.1'
    CharCase = ecUpperCase
    MaxLength = 15
    PasswordChar = '*'
    CharEOL = #13
    EmptyText = 'address'
    InputMask.Mask = '999.999.999.999'
    OnChangeValue = Changed
  end
  object NorvaLabel1: TNorvaLabel
    Caption = 'IP'
    Alignment = taRightJustify
    TextConversion = txtHTML
    AutoSize = False
    Transparent = False
  end
  object NorvaCheckBox_Preview: TNorvaCheckBox
    Caption = 'Preview'
    Checked = True
    OnClick = Changed
  end
end)");
  std::vector<std::string> log;
  TNorvaHandlerTable handlers;
  handlers.Notify["ButtonClick"] = [&](TNorvaForm&, TNorvaControl* s) { log.push_back("click " + s->Name()); };
  handlers.Notify["Changed"] = [&](TNorvaForm&, TNorvaControl* s) { log.push_back("changed " + s->Name()); };
  LoadStoredForm(*Form, stored, handlers);

  auto* button = Find<TNorvaButton>(*Form, "NorvaButton4");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->Caption(), "&Get printers");
  EXPECT_EQ(button->Height(), 41);
  EXPECT_EQ(button->ModalResult(), 1);
  EXPECT_TRUE(button->Default());
  EXPECT_EQ(button->Scale(), TNorvaButtonScale::bbsLarge);
  EXPECT_EQ(button->IconAlign(), TNorvaIconAlign::iaTop);
  EXPECT_EQ(button->IconCls(), "icon-x");

  auto* combo = Find<TNorvaComboBox>(*Form, "NorvaComboBox1");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->Items().ToVector(), (std::vector<std::string>{"ceshi1", "ceshi2", "time3"}));
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), "ceshi2");
  EXPECT_EQ(combo->Style(), TNorvaComboStyle::csDropDownList);
  EXPECT_TRUE(combo->AnyMatch());
  EXPECT_EQ(combo->FieldLabel(), "Printer");
  EXPECT_EQ(combo->FieldLabelAlign(), TNorvaLabelAlign::laTop);

  auto* memo = Find<TNorvaMemo>(*Form, "NorvaMemo1");
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->Lines().ToVector(), std::vector<std::string>{"NorvaMemo1"});
  EXPECT_FALSE(memo->WordWrap());
  EXPECT_EQ(memo->ScrollBars(), TNorvaScrollStyle::ssVertical);

  auto* edit = Find<TNorvaEdit>(*Form, "NorvaEdit_ip");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->Text(), "127.0.0.1");
  EXPECT_EQ(edit->CharCase(), TNorvaEditCharCase::ecUpperCase);
  EXPECT_EQ(edit->MaxLength(), 15);
  EXPECT_EQ(edit->PasswordChar(), '*');
  EXPECT_EQ(edit->CharEOL(), '\r');
  EXPECT_EQ(edit->EmptyText(), "address");
  EXPECT_EQ(edit->InputMask().Mask, "999.999.999.999");

  auto* label = Find<TNorvaLabel>(*Form, "NorvaLabel1");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->Caption(), "IP");
  EXPECT_EQ(label->Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(label->TextConversion(), TNorvaTextConversion::txtHTML);
  EXPECT_FALSE(label->AutoSize());
  EXPECT_FALSE(label->Transparent());

  auto* box = Find<TNorvaCheckBox>(*Form, "NorvaCheckBox_Preview");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(box->Caption(), "Preview");

  // The events are wired to the named handlers.
  Form->Render();
  Session.Response.clear();
  Send(button, "click");
  Send(combo, "select");
  Send(memo, "change");
  edit->SetText("x");
  Send(box, "change", {"newValue=false"});
  EXPECT_EQ(log, (std::vector<std::string>{"click NorvaButton4", "changed NorvaComboBox1", "changed NorvaMemo1",
                                           "changed NorvaEdit_ip", "changed NorvaCheckBox_Preview"}));
  EXPECT_EQ(Form->ModalResult(), 1);
}

TEST_F(StoredControlsTest, UnknownValuesStopLoading) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object B: TNorvaButton
    Scale = bbsHuge
  end
end)");
  EXPECT_THROW(LoadStoredForm(*Form, stored, TNorvaHandlerTable{}), std::exception);
}

}  // namespace
}  // namespace norva::testing
