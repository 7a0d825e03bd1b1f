// TNorvaMainModule: the print-service application's main module. It adds
// nothing to the framework's main module but its stored settings.
#pragma once

#include "session/main_module.h"

namespace norva {

class TNorvaMainModule : public TNorvaGUIMainModule {
public:
  explicit TNorvaMainModule(TNorvaGUISession* session = nullptr);
};

// Registers the application's classes: the controls its stored form uses,
// and with the session layer the main module class, the main form class
// and the session application.
void RegisterApplicationClasses();

}  // namespace norva
