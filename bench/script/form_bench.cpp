// Generation benchmark: declares a form with 10 controls (declaration, config
// entries, one server listener each) and finalises its script; prints the time
// per form. Each form uses a fresh session, so registry growth is not measured.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "script/ext_component.h"
#include "script/ext_container.h"
#include "script/js_helper.h"
#include "script/js_object_list.h"
#include "session/current_session_binding.h"
#include "session/ext_thread.h"

using namespace norva;

namespace {

class Control : public INorvaJSController {
public:
  explicit Control(std::string name) : FName(std::move(name)), Helper(this), Objects(&Helper) {
    Objects.SetMainClass("Ext.button.Button");
  }
  TExtObject* DefaultObject() override { return Objects.Get<TExtComponent>("@"); }
  std::string ComponentName() const override { return FName; }
  std::string ComponentClassName() const override { return "TNorvaButton"; }
  void* OwnerComponent() override { return this; }
  TExtObject::THandleEventIntercept EventIntercept() override { return {}; }
  bool HelperEnabled() const override { return true; }
  std::string ExtraEventParams(const std::string&, TExtObject*) override { return std::string(); }
  std::string ListenerPrologue(const std::string&, TExtObject*) override { return std::string(); }
  std::vector<std::string> StableIdNames() override { return {"MainForm", FName}; }

  std::string FName;
  TNorvaJSHelper Helper;
  TJSObjectList Objects;
};

size_t BuildForm() {
  TExtThread session;
  TCurrentSessionBinding bind(&session);
  auto* form = TExtObject::JSCreate<TExtContainer>("Ext.window.Window");
  form->SetLayout("lyAbsolute");
  std::vector<std::unique_ptr<Control>> controls;
  for (int i = 0; i < 10; ++i) {
    auto control = std::make_unique<Control>("Button" + std::to_string(i + 1));
    TNorvaJSHelper& h = control->Helper;
    control->DefaultObject()->AddTo(form->Items());
    h.SetConfig("text", {"Button " + std::to_string(i + 1)});
    h.SetConfigPairs({"x", 10 * i, "y", 20, "width", 75, "height", 25, "hidden", false});
    h.AddServerEvent(
        "click", {"this", "%0.nm"},
        TNorvaEventHandler{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, control.get(), "Click"});
    h.FlushPending();
    controls.push_back(std::move(control));
  }
  const std::string text = session.FinalizeScript(session.Response);
  controls.clear();
  return text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int forms = argc > 1 ? std::atoi(argv[1]) : 20000;
  size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) bytes += BuildForm();  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < forms; ++i) bytes += BuildForm();
  const auto end = std::chrono::steady_clock::now();
  const double us = std::chrono::duration<double, std::micro>(end - start).count() / forms;
  std::printf("forms: %d, script bytes per form: %zu, time per form: %.2f us\n", forms, bytes / (forms + 1000), us);
  return 0;
}
