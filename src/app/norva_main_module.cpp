/*
 * Builds the application's main module from its stored settings, and registers the session-layer
 * classes. RegisterApplicationClasses registers the controls first, then the main form class. It
 * then names and sets the factories for the main module and main form, and installs the factory
 * for each session's application object.
 */
#include "app/norva_main_module.h"

#include "app/main_form.h"
#include "controls/controls.h"
#include "session/gui_session.h"
#include "session/gui_session_application.h"

namespace norva {

TNorvaMainModule::TNorvaMainModule(TNorvaGUISession* session) : TNorvaGUIMainModule(session) {
  // The settings are read from the stored resource "NorvaMainModule".
  LoadStoredSettings("NorvaMainModule");
}

void RegisterApplicationClasses() {
  RegisterNorvaControls();
  RegisterMainForm();
  TNorvaApplicationClasses classes;
  classes.MainModuleClassName = "TNorvaMainModule";
  classes.CreateMainModule = [](TNorvaGUISession& session) -> std::unique_ptr<TNorvaGUIMainModule> {
    return std::make_unique<TNorvaMainModule>(&session);
  };
  classes.MainFormClass = TMainForm::kClassName;
  SetApplicationClasses(std::move(classes));
  // Every new session gets its application object from this factory.
  TNorvaGUISession::ApplicationFactory = [](TNorvaGUISession& session) {
    return std::make_unique<TNorvaGUISessionApplication>(session);
  };
}

}  // namespace norva
