#pragma once
// A form in a bound session, with helpers to render it, to start the next
// request and to send browser events to a control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/form.h"
#include "session/current_session_binding.h"
#include "session/ext_thread.h"

namespace norva::testing {

class ControlsTest : public ::testing::Test {
protected:
  TExtThread Session;
  TCurrentSessionBinding Binding{&Session};
  std::unique_ptr<TNorvaForm> Form;

  void SetUp() override {
    Form = std::make_unique<TNorvaForm>("TTestForm", TNorvaFormSettings{});
    Form->SetName("TestForm");
    Form->JSForm()->SetName("TestForm");
  }
  template <class T>
  T* Add(const std::string& name) {
    auto* c = new T(Form.get());
    c->SetName(name);
    c->SetParent(Form->JSForm());
    return c;
  }
  // The form's update walk and the finalised script of this request.
  std::string Render() {
    Form->Render();
    return Session.FinalizeScript(Session.Response);
  }
  // Renders, then starts a new request with an empty answer.
  void RenderAndNext() {
    Render();
    Session.Response.clear();
  }
  int Send(TNorvaControl* c, const std::string& event, std::vector<std::string> params = {}) {
    return c->ProcessEvent(c->MainObject(), event, TNorvaStrings(std::move(params)));
  }
  // "_fp_" with one posted value of control (name=value, percent-encoded once).
  static std::string Posted(TNorvaControl* c, const std::string& encodedValue) {
    return "_fp_=" + c->MainName() + "%3D" + encodedValue;
  }
};

}  // namespace norva::testing
