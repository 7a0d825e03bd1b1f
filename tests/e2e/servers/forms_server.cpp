// A server for the browser tests of forms: the real server module and session
// layer in blocking mode (synchronous operations) with a test main form that
// holds a panel and a group box with captions, a message box with a
// callback, a blocking modal form, a button that answers while that modal
// form is open, and a monitored key (F2) that the form's OnKeyDown notes. Usage: forms_test_server <port> <folder>;
// prints "READY" once it listens and ends on SIGTERM or SIGINT.
#include <memory>
#include <string>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "controls/button.h"
#include "controls/controls.h"
#include "controls/label.h"
#include "script/form_loader.h"
#include "server/server_module.h"
#include "server/stored_resource.h"
#include "session/gui_application.h"
#include "session/main_module.h"
#include "server_main.h"

using namespace norva;

namespace {

constexpr const char* kMainForm = R"(object FormsForm: TFormsTestForm
  Left = 0
  Top = 0
  ClientHeight = 300
  ClientWidth = 600
  Caption = 'Forms'
  ActiveControl = Name1
  OnReady = FormReady
  OnScreenResize = ScreenResize
  MonitoredKeys.Enabled = True
  MonitoredKeys.Keys = <
    item
      KeyStart = 113
      KeyEnd = 113
    end>
  object Panel1: TNorvaPanel
    Left = 10
    Top = 10
    Width = 200
    Height = 60
    Caption = 'Panel caption'
  end
  object Group1: TNorvaGroupBox
    Left = 10
    Top = 80
    Width = 200
    Height = 80
    Caption = 'Group caption'
  end
  object Out: TNorvaLabel
    Left = 10
    Top = 250
    Width = 500
    Height = 17
    AutoSize = False
    Caption = ''
  end
  object MsgBtn: TNorvaButton
    Left = 230
    Top = 10
    Caption = 'Message'
    OnClick = AskQuestion
  end
  object ModalBtn: TNorvaButton
    Left = 230
    Top = 50
    Caption = 'Modal'
    OnClick = OpenModal
  end
  object PingBtn: TNorvaButton
    Left = 230
    Top = 90
    Caption = 'Ping'
    OnClick = Ping
  end
  object Name1: TNorvaEdit
    Left = 230
    Top = 130
    Text = ''
  end
  object ReadyOut: TNorvaLabel
    Left = 10
    Top = 180
    Caption = ''
  end
  object ScreenOut: TNorvaLabel
    Left = 10
    Top = 200
    Caption = ''
  end
  object ActiveOut: TNorvaLabel
    Left = 300
    Top = 200
    Caption = ''
  end
  object Born: TNorvaLabel
    Left = 10
    Top = 220
    Caption = 'stored'
  end
end
)";

constexpr const char* kModalForm = R"(object BlockingForm: TBlockingTestForm
  ClientHeight = 80
  ClientWidth = 200
  Caption = 'Blocking'
  object YesBtn: TNorvaButton
    Left = 10
    Top = 10
    Caption = 'Yes'
    ModalResult = 6
  end
end
)";

TNorvaLabel& Label(TNorvaForm& form, const std::string& name) {
  for (TNorvaControl* c : form.JSForm()->Children())
    if (auto* label = dynamic_cast<TNorvaLabel*>(c); label && c->Name() == name) return *label;
  throw std::runtime_error("no label " + name);
}
TNorvaLabel& Out(TNorvaForm& form) { return Label(form, "Out"); }

TNorvaHandlerTable MainHandlers() {
  TNorvaHandlerTable h;
  h.Notify["AskQuestion"] = [](TNorvaForm& f, TNorvaControl*) {
    TMsgDlgButtons buttons;
    buttons.Yes = buttons.No = true;
    f.MessageDlg("Proceed?", TMsgDlgType::mtConfirmation, buttons, [](TNorvaForm* sender, int result) {
      Out(*sender).SetCaption("message result " + std::to_string(result));
    });
  };
  // Blocks this handler's thread until the modal form closes; the browser's
  // other events are answered meanwhile.
  h.Notify["OpenModal"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    auto* modal = app ? dynamic_cast<TNorvaForm*>(app->CreateForm("TBlockingTestForm")) : nullptr;
    if (!modal) throw std::runtime_error("no modal form");
    Out(f).SetCaption("modal open");
    const int result = modal->ShowModal();
    Out(f).SetCaption("modal result " + std::to_string(result));
  };
  // Appends: a second "ready" would show twice.
  h.Notify["FormReady"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaLabel& out = Label(f, "ReadyOut");
    out.SetCaption(out.Caption() + "ready");
  };
  // The viewport size the session keeps, as the browser reported it.
  h.Notify["ScreenResize"] = [](TNorvaForm& f, TNorvaControl*) {
    const TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    if (!app) return;
    Label(f, "ScreenOut")
        .SetCaption(std::to_string(app->BrowserFacts().ScreenWidth) + "x" +
                    std::to_string(app->BrowserFacts().ScreenHeight));
  };
  h.Notify["Ping"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaLabel& out = Out(f);
    out.SetCaption(out.Caption() + " ping");
    // The focused control as the browser posted it with the click.
    TNorvaControl* active = f.ActiveControl();
    Label(f, "ActiveOut").SetCaption(active ? active->Name() : "none");
  };
  return h;
}

void RegisterTestForms() {
  RegisterEmbeddedResource("TFormsTestForm.form", kMainForm);
  RegisterEmbeddedResource("TBlockingTestForm.form", kModalForm);
  TNorvaFormClass main;
  main.ClassName = "TFormsTestForm";
  main.MainFormClass = true;
  main.Create = [](const TNorvaFormSettings& s) {
    auto* form = new TNorvaForm("TFormsTestForm", s);
    // The form's monitored key (F2) comes back as the form's key down.
    form->OnKeyDown = [](TNorvaForm* sender, int& key, int shift) {
      TNorvaLabel& out = Out(*sender);
      out.SetCaption(out.Caption() + "[" + std::to_string(key) + "/" + std::to_string(shift) + "]");
    };
    return form;
  };
  main.Handlers = MainHandlers();
  RegisterNorvaFormClass(std::move(main));
  TNorvaFormClass modal;
  modal.ClassName = "TBlockingTestForm";
  modal.Create = [](const TNorvaFormSettings& s) { return new TNorvaForm("TBlockingTestForm", s); };
  RegisterNorvaFormClass(std::move(modal));
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing::HasArguments(argc, 2, "forms_test_server <port> <folder>")) return 2;
  RegisterAppResources();
  RegisterApplicationClasses();
  RegisterTestForms();
  TNorvaApplicationClasses classes = ApplicationClasses();
  classes.MainFormClass = "TFormsTestForm";
  // The application's main module in blocking mode.
  classes.CreateMainModule = [create = classes.CreateMainModule](TNorvaGUISession& session) {
    std::unique_ptr<TNorvaGUIMainModule> module = create(session);
    module->SetEnableSynchronousOperations(true);
    // Each new control passes here before it is rendered: the label Born
    // shows what the handler set, not its stored caption.
    module->OnNewComponent = [](TNorvaGUIBaseComponent* component) {
      if (auto* label = dynamic_cast<TNorvaLabel*>(component); label && label->Name() == "Born")
        label->SetCaption("announced");
    };
    return module;
  };
  SetApplicationClasses(classes);

  TNorvaModuleStartup startup = testing::TestServerStartup(argv[1], std::string(argv[2]) + "/formsserver");
  startup.OnCreate = [](TNorvaGUIServerModule& m) {
    m.SetOptions({TNorvaServerOption::soLogSessionCreate, TNorvaServerOption::soLogSessionTerminate});
  };
  return testing::RunTestServer("forms_test_server", std::move(startup), testing::TReadyLine::Ready);
}
