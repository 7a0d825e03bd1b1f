#pragma once
// Small control classes on top of the control base, as the concrete controls
// build on it: a button (focusable), a label (not focusable) and an edit (a
// form control whose value is its text).
#include <string>

#include "script/container.h"
#include "script/form.h"
#include "script/form_control.h"
#include "script_test_support.h"

namespace norva::testing {

class TestButton : public TNorvaControl {
public:
  explicit TestButton(TNorvaGUIBaseComponent* owner) : TNorvaControl(owner, "Ext.button.Button", 75, 25) {}
  std::string ClassName() const override { return "TestButton"; }
  bool CanFocus() const override { return true; }
};

class TestLabel : public TNorvaControl {
public:
  explicit TestLabel(TNorvaGUIBaseComponent* owner) : TNorvaControl(owner, "Ext.form.Label", 65, 17) {}
  std::string ClassName() const override { return "TestLabel"; }
};

class TestEdit : public TNorvaFormControl {
public:
  explicit TestEdit(TNorvaGUIBaseComponent* owner) : TNorvaFormControl(owner, "Ext.form.field.Text", 121, 22) {}
  std::string ClassName() const override { return "TestEdit"; }
  std::string Text;
  bool FailNext = false;

protected:
  void SetClientValue(int, const std::string& value) override {
    if (FailNext) throw std::runtime_error("rejected");
    Text = value;
  }
};

// A session with a main form "MainForm" (window mode, first form).
class FormTest : public ScriptTest {
protected:
  std::unique_ptr<TNorvaForm> Form;
  TNorvaFormSettings Settings;

  void MakeForm() {
    Form = std::make_unique<TNorvaForm>("TMainForm", Settings);
    Form->SetName("MainForm");
    Form->JSForm()->SetName("MainForm");
  }
  template <class T>
  T* Add(const std::string& name, int left, int top) {
    auto* c = new T(Form.get());
    c->SetName(name);
    c->SetParent(Form->JSForm());
    c->SetBounds(left, top, c->Width(), c->Height());
    return c;
  }
  std::string Show() {
    Form->Show();
    return Final();
  }
};

}  // namespace norva::testing
